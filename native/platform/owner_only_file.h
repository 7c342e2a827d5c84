#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::platform {

// Files only the user running this program may read or change, for secrets kept where no
// protected store exists (a server without a desktop keyring, a sign-in address).

// Creates the file or replaces its whole content, mode 0600. Missing parent folders are created
// with mode 0700; existing ones are left as they are. The content goes to a new file beside it
// first, reaches the disk, and then takes the old file's place, so a reader or a crash sees the
// old content or the new, never a part.
Result<void> write_owner_only_file(const std::filesystem::path& file, std::string_view bytes);

// The whole content, or nothing when there is no file. A symbolic link, anything but a regular
// file, a file of another user, or one that group or others may read or write is refused: its
// content may have been seen or planted by someone else.
Result<std::optional<std::string>> read_owner_only_file(const std::filesystem::path& file);

// Removes the file; no file is no error.
Result<void> remove_owner_only_file(const std::filesystem::path& file);

}  // namespace vediz::platform
