#pragma once

#include <filesystem>
#include <string>

#include "native/platform/result.h"
#include "native/provider_process/process_state.h"
#include "native/provider_process/provider_host.h"

namespace vediz::provider_process {

struct ProviderStopRequest {
  std::string control_path;
  std::string reason;
};

// The compact stop command the agent watches its control file for.
std::string stop_command_text(const std::string& reason);

// Writes the stop command, replacing whatever the control file held.
Result<void> write_stop_request(const std::filesystem::path& control_path,
                                const std::string& reason);

// Asks the agent to stop through the control file the page names. The agent is never ended by
// force; the exit watcher records the end.
Result<ProviderProcessSnapshot> provider_stop(const ProviderHost& host, ProviderProcessState& state,
                                              const ProviderStopRequest& request);

// For quitting the application: true when a stop request was written to the running agent's
// control file, false when no agent was active.
Result<bool> request_stop_for_exit(ProviderProcessState& state, const std::string& reason);

}  // namespace vediz::provider_process
