#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::gateway {

// The platform's verdict on a desktop version, passed to the page unchanged.
struct DesktopVersionCheckPayload {
  std::string component;
  std::string current_version;
  std::string minimum_version;
  std::string min_provider_version;
  bool upgrade_required = false;
  bool force_upgrade = false;
  std::string download_url;
};

// Reads {"data": {...}} with all seven snake_case payload members, each exactly once and of its
// type; any deviation fails with "error decoding response body".
Result<DesktopVersionCheckPayload> parse_version_check_body(std::string_view body);

// The payload under the page's camelCase names, in the order the page's record declares them.
nlohmann::ordered_json payload_json(const DesktopVersionCheckPayload& payload);

}  // namespace vediz::gateway
