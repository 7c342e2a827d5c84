#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vediz::platform {

// The value of an environment variable of this process as UTF-8; nothing when it is not set.
// On Windows each ill-formed part of the UTF-16 value becomes U+FFFD; on POSIX the bytes come as
// they are.
std::optional<std::string> environment_variable(const std::string& name);

// Whether the process's standard output is a terminal (a person reads it), not a pipe, a file or
// a log collector.
bool standard_output_is_terminal();

// The value only when it is well-formed Unicode text; nothing when it is not set or is not.
std::optional<std::string> unicode_environment_variable(const std::string& name);

// Splits a search-path value (such as PATH) into its entries by this system's rules. On POSIX
// the separator is ":" and quotes have no meaning; on Windows see semicolon_search_path.h. Empty
// entries are kept for the caller.
std::vector<std::string> split_search_path(std::string_view value);

// Joins entries into one search-path value. An entry the system's form cannot express (one
// holding ":" on POSIX, a double quote on Windows) is left out rather than turned into wrong
// entries.
std::string join_search_path(const std::vector<std::string>& entries);

}  // namespace vediz::platform
