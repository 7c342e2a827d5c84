#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "native/platform/result.h"

namespace vediz::platform {

// Full path of the running program file.
Result<std::filesystem::path> current_executable_path();

// The user's home folder: $HOME when it is absolute, else the account's entry in the user
// database; nothing when neither gives an absolute folder.
std::optional<std::filesystem::path> home_folder();

// The per-user folder applications keep their settings in ($XDG_CONFIG_HOME, else
// $HOME/.config, else the account's home folder from the user database joined with .config),
// or nothing when the system does not tell. Relative values are passed over, so the folder is
// always absolute. Read anew on every call.
std::optional<std::filesystem::path> user_config_folder();

// The file name of a program on this system ("name" here, "name.exe" on Windows).
std::string program_file_name(const std::string& stem);

}  // namespace vediz::platform
