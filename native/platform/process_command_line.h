#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vediz::platform {

// Windows hands a child one command-line string, which the child's runtime splits back into
// arguments. These build that string so the child sees exactly the given arguments, by the rules
// the Microsoft C runtime and CommandLineToArgvW split by: an argument with a space, tab, line
// feed or vertical tab, or an empty one, is wrapped in double quotes; a double quote is escaped
// with a backslash; backslashes are doubled only where a double quote follows them. Pure text
// work on UTF-8, so the same rules are checked on every platform.
std::string quote_windows_argument(std::string_view argument);

// The program followed by each argument, quoted, separated by single spaces.
std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

}  // namespace vediz::platform
