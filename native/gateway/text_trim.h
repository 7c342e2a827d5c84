#pragma once

#include <string>
#include <string_view>

namespace vediz::gateway {

// Cuts Unicode white space (the White_Space property, not only ASCII blanks) from both ends of
// UTF-8 text. Bytes that are not well-formed UTF-8 count as text and stop the cut.
std::string_view trim_white_space(std::string_view text);

// Lower-cases the ASCII letters and leaves every other byte as it is.
std::string ascii_lowercase(std::string_view text);

}  // namespace vediz::gateway
