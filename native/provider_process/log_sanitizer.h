#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vediz::provider_process {

inline constexpr std::size_t log_line_byte_cap = 16384;

// Redacts inline base64 images and caps the line's length, so a single agent line can neither
// flood the page with image data nor grow without bound. Takes the line by value: a line that
// needs neither comes back without a copy.
std::string sanitize_log_line(std::string line);

}  // namespace vediz::provider_process
