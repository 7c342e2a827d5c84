#pragma once

#include <filesystem>
#include <optional>

#include "native/platform/result.h"

namespace vediz::platform {

// Full path of the running program file.
Result<std::filesystem::path> current_executable_path();

// The per-user folder applications keep their settings in ($XDG_CONFIG_HOME, else
// $HOME/.config), or nothing when the system does not tell. Read anew on every call.
std::optional<std::filesystem::path> user_config_folder();

// True when a path names a program with an absolute location on this system.
bool is_absolute_path(const std::filesystem::path& path);

}  // namespace vediz::platform
