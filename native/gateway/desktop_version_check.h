#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::gateway {

struct DesktopVersionCheckRequest {
  std::string provider_base_url;
  std::string desktop_version;
};

inline constexpr std::string_view desktop_version_check_path = "/provider/v1/desktop/version/check";

// The request body: the version exactly as given, blanks included.
std::string version_check_request_body(std::string_view desktop_version);

// POST the version to the platform's provider API and return its verdict under the page's
// camelCase names. Blocks for the whole transfer, so the command table runs it off the thread
// that serves commands.
Result<nlohmann::ordered_json> check_desktop_version(const DesktopVersionCheckRequest& request);

}  // namespace vediz::gateway
