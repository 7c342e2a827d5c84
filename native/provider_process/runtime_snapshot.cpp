/*
 * Writes the agent's runtime snapshot as compact JSON text, and builds the JSON value from that
 * same text.
 */
#include "native/provider_process/runtime_snapshot.h"

#include "native/provider_process/json_text.h"

namespace vediz::provider_process {

void append_json(std::string& out, const ProviderRuntimeSnapshot& snapshot) {
  out += "{\"status\":";
  append_json_string(out, snapshot.status);
  out += ",\"acceptingRequests\":";
  out += snapshot.accepting_requests ? "true" : "false";
  // The leading comma is always right, because status and acceptingRequests have already been
  // written.
  const auto append_optional = [&out](std::string_view key,
                                      const std::optional<std::string>& value) {
    if (value) {
      out += ",\"";
      out += key;
      out += "\":";
      append_json_string(out, *value);
    }
  };
  append_optional("nodeId", snapshot.node_id);
  append_optional("stopReason", snapshot.stop_reason);
  append_optional("lastError", snapshot.last_error);
  out += '}';
}

// Parsing append_json's output keeps both forms in step, and ordered_json preserves its member
// order.
nlohmann::ordered_json to_json(const ProviderRuntimeSnapshot& snapshot) {
  std::string text;
  append_json(text, snapshot);
  return nlohmann::ordered_json::parse(text);
}

}  // namespace vediz::provider_process
