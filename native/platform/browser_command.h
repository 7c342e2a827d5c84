#pragma once

#include <string>
#include <vector>

#include "native/platform/result.h"

namespace vediz::platform {

// The arguments after "cmd" that open `url` in the default browser: /C start "" <url>. The empty
// argument is the window title start expects in front of its target.
//
// cmd reads the whole command line itself, not by the quoting rules other programs follow, so a
// URL holding any of its special characters (& | < > ^ % ! ( ), quotes, white space or control
// characters) could run or expand something other than the address. Such a URL is refused, not
// escaped: no escaping is right for both cmd and start at once.
Result<std::vector<std::string>> browser_start_arguments(const std::string& url);

}  // namespace vediz::platform
