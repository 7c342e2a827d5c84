#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/agent-sim/usage.h"

namespace agent_sim {

// The flags of `start` (and `preflight start`) as the desktop passes them. An empty text value
// counts as not given.
struct StartFlags {
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::optional<std::string> api_format;
  std::optional<std::string> base_url;
  std::optional<std::string> runtime_model_id;
  std::optional<std::string> runtime_api_key;
  std::optional<std::string> node_name;
  std::optional<std::string> provider_base_url;
  std::optional<std::string> relay_ws_url;
  std::optional<std::string> state_path;
  std::optional<std::string> log_level;
  bool p2p_enabled = false;
  std::optional<unsigned> max_p2p_connections;
  std::optional<unsigned> max_total_concurrency;
  std::optional<std::string> supervisor_control_path;
};

// Checks the syntax only: unknown flags, missing or malformed values, repeated flags, stray
// arguments. Error texts never repeat a value, since a value may be a key.
std::variant<StartFlags, UsageError> parse_start_flags(const std::vector<std::string>& arguments);

// The required flags that were not given, in the order the usage text lists them.
std::vector<std::string> missing_required_flags(const StartFlags& flags);

// What `start` accepts: the syntax of parse_start_flags and every required flag present.
std::variant<StartFlags, UsageError> parse_start_command(const std::vector<std::string>& arguments);

}  // namespace agent_sim
