#pragma once

#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::platform {

// Whole writes and reads on an open descriptor, going on after interrupted calls. A failure is
// the system's text alone; callers say which file it was.
Result<void> write_all(int fd, std::string_view bytes);
Result<std::string> read_to_end(int fd);

}  // namespace vediz::platform
