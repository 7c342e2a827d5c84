#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vediz::platform {

// The value of an environment variable of this process; nothing when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// Splits a search-path value (such as PATH) into its entries by this system's rules. On POSIX
// the separator is ":" and quotes have no meaning; empty entries are kept for the caller.
std::vector<std::string> split_search_path(std::string_view value);

// Joins entries into one search-path value. On POSIX an entry holding ":" cannot be expressed,
// so it is left out rather than turned into two wrong entries.
std::string join_search_path(const std::vector<std::string>& entries);

}  // namespace vediz::platform
