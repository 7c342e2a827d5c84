#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vediz::platform {

// Windows search paths (PATH and its kind), kept apart from the system calls so the rules hold
// and can be checked on every build host.
//
// Entries are separated by ";"; text inside double quotes belongs to one entry, with the quotes
// removed, and an unclosed quote runs to the end of the value. Empty entries are kept for the
// caller.
std::vector<std::string> split_semicolon_search_path(std::string_view value);

// Entries joined with ";", an entry holding ";" wrapped in double quotes. An entry holding a
// double quote is left out: no quoting can carry it through a split (which removes every quote),
// and an unpaired one would swallow the entries after it. No folder name can hold that character
// on Windows, so nothing usable is lost.
std::string join_semicolon_search_path(const std::vector<std::string>& entries);

}  // namespace vediz::platform
