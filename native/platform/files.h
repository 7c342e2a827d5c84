#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::platform {

// Creates the folder and every missing ancestor; an existing folder is no error.
Result<void> create_directories(const std::filesystem::path& folder);

// Creates the file or replaces its whole content. The new content goes to a file beside it,
// written and flushed, that then takes its place in one step, so a reader sees the old content
// or the new, never a part, and a failure (a full disk, a crash) leaves the old content and no
// file beside it. On POSIX the replacement keeps the replaced file's permission bits (a new file
// gets 0644 less the umask) and a symbolic link at the path is replaced, not followed; the folder
// is flushed after the rename. On Windows, while another program holds the file without letting
// it be replaced, that step is tried again for about a second before its error is returned.
Result<void> write_file_replacing(const std::filesystem::path& file, std::string_view content);

// Gives the file a new name on the same volume, never replacing a file that already has it: that
// is an error.
Result<void> rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to);

// The whole content of the file, or nothing when there is no file. On Windows the file stays
// open to others for reading, writing, replacing and removal meanwhile.
Result<std::optional<std::string>> read_file(const std::filesystem::path& file);

// Whether anything can be found at the path (its attributes can be read).
bool path_exists(const std::filesystem::path& path);

}  // namespace vediz::platform
