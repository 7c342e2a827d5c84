#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "native/platform/result.h"
#include "native/provider_process/agent_activity.h"
#include "native/provider_process/poisonable.h"
#include "native/provider_process/runtime_snapshot.h"

namespace vediz::provider_process {

inline constexpr std::string_view status_running = "running";
inline constexpr std::string_view status_stopping = "stopping";
inline constexpr std::string_view status_stopped = "stopped";
inline constexpr std::string_view status_crashed = "crashed";

// Everything known about the one supervised agent.
struct SupervisorRecord {
  std::string status;  // empty until the first start
  std::optional<std::string> active_control_path;
  std::optional<ProviderRuntimeSnapshot> runtime;
  std::optional<std::uint32_t> pid;
  std::optional<std::int32_t> last_exit_code;

  // The word replies show: "idle" before the first start.
  std::string shown_status() const { return status.empty() ? "idle" : status; }

  // "starting" is never written here, but a launch is refused under it all the same.
  bool refuses_launch() const {
    return status == "starting" || status == status_stopping || status == status_running;
  }
};

struct HeldLogLine {
  std::string_view stream;
  std::string line;
};

// The gate between agent log lines and the page while the window is hidden.
struct LogStreamBuffer {
  std::deque<HeldLogLine> held;
  std::uint64_t omitted = 0;
  bool visible = true;
};

// Shared by commands, window hooks and agent threads (which keep it alive while they run).
// The two locks are never held together.
struct ProviderProcessState : std::enable_shared_from_this<ProviderProcessState> {
  Poisonable<SupervisorRecord> supervisor;
  Poisonable<LogStreamBuffer> log_stream;
  AgentActivity activity;
};

struct ProviderProcessSnapshot {
  std::string status;
  std::optional<std::uint32_t> pid;
  std::optional<std::int32_t> last_exit_code;
  std::optional<std::string> stop_reason;
  std::optional<ProviderRuntimeSnapshot> runtime;
};

nlohmann::ordered_json to_json(const ProviderProcessSnapshot& snapshot);

// The poll view of the record: "idle" before any start, and the agent's own "stopping" or
// "stopped" while it still runs.
ProviderProcessSnapshot snapshot_of(const SupervisorRecord& record);

Result<ProviderProcessSnapshot> provider_process_snapshot(ProviderProcessState& state);

}  // namespace vediz::provider_process
