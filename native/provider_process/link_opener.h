#pragma once

#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::provider_process {

inline constexpr std::string_view external_url_not_allowed_text = "external URL is not allowed";

// Only the downloads page may be opened.
Result<void> check_external_url(const std::string& url);

// Opens the downloads page in the user's browser. Any other address is refused: the page must
// not be able to make the application open arbitrary targets.
Result<void> open_external_url(const std::string& url);

}  // namespace vediz::provider_process
