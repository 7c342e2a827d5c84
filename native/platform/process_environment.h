#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vediz::platform {

// Orders two environment variable names as Windows does: without regard to case and without
// regard to locale; negative, zero or positive like a three-way comparison.
using VariableNameOrder = int (*)(std::u16string_view, std::u16string_view);

// Case-insensitive for the ASCII letters only; Windows passes its own full-Unicode ordinal
// comparison.
int ascii_name_order(std::u16string_view left, std::u16string_view right);

// The environment block a Windows child is created with: `inherited` (the application's own
// "NAME=value" entries) with `overrides` applied on top, where an override replaces every entry
// whose name differs from its own only in case. Entries are sorted by name without regard to
// case, as Windows expects, each ends with a NUL, and one more NUL ends the block. Of overrides
// whose names differ only in case, the first in the map's order counts. A name or value is cut
// at an embedded NUL, as a POSIX child would see it, so no text can add entries of its own.
std::u16string windows_environment_block(const std::vector<std::u16string>& inherited,
                                         const std::map<std::string, std::string>& overrides,
                                         VariableNameOrder order = ascii_name_order);

}  // namespace vediz::platform
