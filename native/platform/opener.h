#pragma once

#include <string>

#include "native/platform/result.h"

namespace vediz::platform {

// Asks the desktop to open a web address in the user's default browser. Returns once the
// opener program has been started; what the browser does afterwards is not observed.
Result<void> open_in_default_browser(const std::string& url);

}  // namespace vediz::platform
