#pragma once

#include <string>
#include <system_error>

namespace vediz::platform {

// "<system message> (os error <code>)", the one form in which operating-system errors reach the
// page.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

// The text of the calling thread's last operating-system error.
std::string last_os_error_text();

}  // namespace vediz::platform
