// Feeds arbitrary bytes to the version check body reader; a payload it accepts must come back
// unchanged when written in the wire form again, and must serialise as JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "native/gateway/version_check_body.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::string wire_body(const vediz::gateway::DesktopVersionCheckPayload& payload) {
  const nlohmann::ordered_json data{{"component", payload.component},
                                    {"current_version", payload.current_version},
                                    {"minimum_version", payload.minimum_version},
                                    {"min_provider_version", payload.min_provider_version},
                                    {"upgrade_required", payload.upgrade_required},
                                    {"force_upgrade", payload.force_upgrade},
                                    {"download_url", payload.download_url}};
  return nlohmann::ordered_json{{"data", data}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto payload = vediz::gateway::parse_version_check_body(body);
  if (!payload) {
    require(payload.error() == "error decoding response body");
    return 0;
  }
  static_cast<void>(vediz::gateway::payload_json(*payload).dump());
  const auto again = vediz::gateway::parse_version_check_body(wire_body(*payload));
  require(again.ok());
  require(payload_json(*again) == payload_json(*payload));
  return 0;
}
