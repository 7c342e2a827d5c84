#include "native/provider_process/state_line.h"

#include <array>
#include <nlohmann/json.hpp>

namespace vediz::provider_process {
namespace {

constexpr std::array<std::string_view, 8> known_statuses = {"booting",  "registering", "connecting",
                                                            "ready",    "degraded",    "reporting",
                                                            "stopping", "stopped"};

// Absent and null are the same; any other type rejects the line.
bool read_optional_text(const nlohmann::json& object, const char* key,
                        std::optional<std::string>& target) {
  const auto member = object.find(key);
  if (member == object.end() || member->is_null()) {
    return true;
  }
  if (!member->is_string()) {
    return false;
  }
  target = member->get<std::string>();
  return true;
}

}  // namespace

std::optional<ProviderRuntimeSnapshot> parse_state_line(std::string_view line) {
  if (!line.starts_with(state_line_prefix)) {
    return std::nullopt;
  }
  const auto json = nlohmann::json::parse(line.substr(state_line_prefix.size()), nullptr,
                                          /*allow_exceptions=*/false);
  if (!json.is_object()) {
    return std::nullopt;  // also covers text that did not parse (a discarded value)
  }
  const auto status = json.find("status");
  const auto accepting = json.find("acceptingRequests");
  if (status == json.end() || !status->is_string() || accepting == json.end() ||
      !accepting->is_boolean()) {
    return std::nullopt;
  }
  ProviderRuntimeSnapshot snapshot;
  snapshot.status = status->get<std::string>();
  snapshot.accepting_requests = accepting->get<bool>();
  if (std::find(known_statuses.begin(), known_statuses.end(), snapshot.status) ==
      known_statuses.end()) {
    return std::nullopt;
  }
  if (!read_optional_text(json, "nodeId", snapshot.node_id) ||
      !read_optional_text(json, "stopReason", snapshot.stop_reason) ||
      !read_optional_text(json, "lastError", snapshot.last_error)) {
    return std::nullopt;
  }
  return snapshot;
}

}  // namespace vediz::provider_process
