#include "native/provider_process/state_line.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vediz::provider_process {
namespace {

constexpr std::array<std::string_view, 8> known_statuses = {"booting",  "registering", "connecting",
                                                            "ready",    "degraded",    "reporting",
                                                            "stopping", "stopped"};

constexpr std::string_view json_white_space = " \t\n\r";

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
  const auto text = line.substr(state_line_prefix.size());
  // Only JSON white space may surround the object. The parser would pass over a leading
  // byte-order mark and take a NUL byte for the end of its input (ignoring whatever follows);
  // neither belongs in JSON text, so either makes the line ordinary output.
  const auto start = text.find_first_not_of(json_white_space);
  if (start == std::string_view::npos || text[start] != '{' ||
      text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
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
