#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::platform {

// Full path of the running program file.
Result<std::filesystem::path> current_executable_path();

// The user's home folder: $HOME when it is absolute, else the account's entry in the user
// database; nothing when neither gives an absolute folder.
std::optional<std::filesystem::path> home_folder();

// The per-user folders applications keep their files in, or nothing when the system does not
// tell. Each is read anew on every call and is always absolute: relative values are passed over.
// Callers join their application identifier to them.
//
// Settings: $XDG_CONFIG_HOME, else the home folder joined with .config.
std::optional<std::filesystem::path> user_config_folder();
// Data kept for the user: $XDG_DATA_HOME, else the home folder joined with .local/share.
std::optional<std::filesystem::path> user_data_folder();
// Data that can be rebuilt: $XDG_CACHE_HOME, else the home folder joined with .cache.
std::optional<std::filesystem::path> user_cache_folder();
// Locks, sockets and pipes that live as long as the user's session: $XDG_RUNTIME_DIR; nothing
// when it is not set, and callers fall back to `temporary_folder`.
std::optional<std::filesystem::path> user_runtime_folder();

// The folder for temporary files shared by every user: $TMPDIR when absolute, else /tmp.
std::filesystem::path temporary_folder();

// Paths from and to the UTF-8 text used above this layer. On Windows a path made straight from a
// narrow string would be read in the ANSI code page, and a user folder named in another script
// would come out garbled or throw; these go through UTF-16. On POSIX the bytes pass unchanged.
std::filesystem::path path_from_text(std::string_view text);
std::string path_text(const std::filesystem::path& path);

// The file name of a program on this system ("name" here, "name.exe" on Windows).
std::string program_file_name(const std::string& stem);

}  // namespace vediz::platform
