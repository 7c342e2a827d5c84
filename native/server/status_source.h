#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "native/commands/app_handle.h"
#include "native/provider_process/process_state.h"
#include "native/server/connection_hub.h"
#include "native/server/server_status.h"

namespace vediz::server {

// Gathers the running server's status from the parts that own each piece. Called from the I/O
// thread for each health check and scrape; reads no sensor.
class StatusSource {
 public:
  StatusSource(commands::AppHandle& app, provider_process::ProviderProcessState& state,
               const ConnectionHub& hub);

  ServerStatus status();

 private:
  commands::AppHandle& app_;
  provider_process::ProviderProcessState& state_;
  const ConnectionHub& hub_;
  std::mutex mutex_;  // the agent's last state and since when
  std::optional<AgentState> last_state_;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace vediz::server
