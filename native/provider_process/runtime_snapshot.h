#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vediz::provider_process {

// What the agent reports about itself on its state lines.
struct ProviderRuntimeSnapshot {
  std::string status;
  bool accepting_requests = false;
  std::optional<std::string> node_id;
  std::optional<std::string> stop_reason;
  std::optional<std::string> last_error;

  bool operator==(const ProviderRuntimeSnapshot&) const = default;
};

// Members in their fixed order; absent optional members are left out, never written as null.
void append_json(std::string& out, const ProviderRuntimeSnapshot& snapshot);
nlohmann::ordered_json to_json(const ProviderRuntimeSnapshot& snapshot);

}  // namespace vediz::provider_process
