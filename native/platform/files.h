#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::platform {

// Creates the folder and every missing ancestor; an existing folder is no error.
Result<void> create_directories(const std::filesystem::path& folder);

// Creates the file or replaces its whole content. On Windows the new content goes to a file
// beside it that then takes its place, so a reader sees the old content or the new, never a part;
// while another program holds the file without letting it be replaced, that step is tried again
// for about a second before its error is returned.
Result<void> write_file_replacing(const std::filesystem::path& file, std::string_view content);

// The whole content of the file, or nothing when there is no file. On Windows the file stays
// open to others for reading, writing, replacing and removal meanwhile.
Result<std::optional<std::string>> read_file(const std::filesystem::path& file);

// Whether anything can be found at the path (its attributes can be read).
bool path_exists(const std::filesystem::path& path);

}  // namespace vediz::platform
