#pragma once

#include <string>
#include <string_view>

namespace vediz::provider_process {

bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD, one replacement per maximal ill-formed
// subpart, so valid text around it survives untouched.
void repair_utf8(std::string& bytes);
std::string to_valid_utf8(std::string_view bytes);

// Trims the code points `is_blank` names from both ends of valid UTF-8.
std::string_view trim_code_points(std::string_view text, bool (*is_blank)(char32_t));

// Trims Unicode white space (the White_Space property) from both ends of valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vediz::provider_process
