#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "native/lending/lending_status.h"
#include "native/platform/result.h"
#include "native/provider_process/agent_activity.h"
#include "native/provider_process/process_state.h"

namespace vediz::server {

enum class AgentState { stopped, starting, running, stopping };

inline constexpr std::array<AgentState, 4> all_agent_states = {
    AgentState::stopped, AgentState::starting, AgentState::running, AgentState::stopping};
inline constexpr std::array<lending::ReasonCode, 9> all_reason_codes = {
    lending::ReasonCode::rules_file,
    lending::ReasonCode::pause_now,
    lending::ReasonCode::schedule_empty,
    lending::ReasonCode::schedule_outside,
    lending::ReasonCode::idle_input,
    lending::ReasonCode::programs,
    lending::ReasonCode::full_screen,
    lending::ReasonCode::battery,
    lending::ReasonCode::gpu};
inline constexpr std::array<lending::LendingPhase, 3> all_lending_phases = {
    lending::LendingPhase::not_lending, lending::LendingPhase::lending,
    lending::LendingPhase::paused};

std::string_view agent_state_name(AgentState state);

// Starting until the agent says it is ready (or degraded, or reporting), stopping from the
// moment a stop is under way, stopped when no agent runs.
AgentState agent_state_of(const provider_process::SupervisorRecord& record);

// Everything the health check and the metrics tell about a running server.
struct ServerStatus {
  std::string version;
  std::string target;
  bool managed_profile = false;
  lending::LendingStatus lending;
  AgentState agent = AgentState::stopped;
  std::chrono::seconds agent_state_for{0};  // since the agent last changed state
  provider_process::AgentActivityCounts activity;
  std::size_t tabs = 0;  // pages connected to the bridge
};

// One line of JSON, no free text of the agent's in it.
std::string status_json(const ServerStatus& status);
Result<ServerStatus> parse_status_json(std::string_view text);

// How long lending may want an agent that does not run before the check fails: an agent that
// ended is normally started again, or a restart is planned, within a second or two.
inline constexpr std::chrono::seconds agent_settling_time{30};

enum class Probe {
  alive,  // the server works and lending is not stuck
  ready,  // ... and an agent that should run is ready for tasks
};

struct HealthVerdict {
  bool healthy = false;
  std::string line;
};

HealthVerdict judge_health(const ServerStatus& status, Probe probe);

}  // namespace vediz::server
