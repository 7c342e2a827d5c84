#pragma once

// What the headless host's tests send and look for: the agent stand-in's start and stop
// requests, and matchers of the events the host prints.

#include <nlohmann/json.hpp>
#include <string>

namespace vediz::testing {

// A start of the agent stand-in with its files in the data folder; `env` chooses its scenario
// (no pause between start-up phases unless it says otherwise).
inline nlohmann::json agent_start_request(nlohmann::json env = {{"AGENT_SIM_SCENARIO", "normal"}}) {
  if (!env.contains("AGENT_SIM_STEP_MS")) {
    env["AGENT_SIM_STEP_MS"] = "0";
  }
  return {
      {"request",
       {{"args",
         {"start", "--api-key", "vdz-test-key", "--model", "qwen3.8:27b", "--api-format", "unsloth",
          "--state-path", "state.json", "--supervisor-control-path", "control.json"}},
        {"env", env},
        {"cwd", nullptr},
        {"controlPath", "control.json"}}}};
}

inline nlohmann::json gui_stop_request() {
  return {{"request", {{"controlPath", "control.json"}, {"reason", "gui_stop"}}}};
}

inline auto event_type(const std::string& type) {
  return [type](const nlohmann::json& event) { return event["type"] == type; };
}

inline auto lending_phase(const std::string& phase) {
  return [phase](const nlohmann::json& event) {
    return event["type"] == "lending" && event["phase"] == phase;
  };
}

inline auto system_line(const std::string& line) {
  return [line](const nlohmann::json& event) {
    return event["type"] == "log" && event["stream"] == "system" && event["line"] == line;
  };
}

}  // namespace vediz::testing
