#pragma once

#include <filesystem>
#include <optional>

namespace vediz::server {

// Where the running server keeps its sign-in address for `quillon-server url`: the user's
// runtime folder, else the user's data folder (never a folder other users can write to).
std::optional<std::filesystem::path> sign_in_file();

}  // namespace vediz::server
