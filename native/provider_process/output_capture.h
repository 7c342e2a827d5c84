#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "native/main/app_handle.h"
#include "native/platform/pipe.h"
#include "native/platform/process.h"
#include "native/provider_process/process_state.h"

namespace vediz::provider_process {

// Handles one complete output line: a state line of the current agent updates the record and
// becomes a runtimeState event; anything else is sanitised and goes through the log gate.
void handle_agent_line(const main::AppHandle& app, ProviderProcessState& state,
                       std::string_view stream, std::uint32_t pid, std::string line);

// Reader thread body: splits the pipe into lines until the stream ends.
void read_agent_output(std::string_view stream, platform::PipeReader reader, std::uint32_t pid,
                       const main::AppHandle& app, ProviderProcessState& state);

// Exit watcher body: waits for the agent and both readers, settles the record, sends exited.
void watch_agent_exit(platform::ChildProcess agent, std::thread stdout_reader,
                      std::thread stderr_reader, const main::AppHandle& app,
                      ProviderProcessState& state);

// Starts the stdout reader, the stderr reader and the exit watcher for a freshly started agent.
// They keep the application handle and the state alive until the agent's exited event is out.
void start_agent_supervision(main::AppHandle& app, ProviderProcessState& state,
                             platform::ChildProcess agent);

}  // namespace vediz::provider_process
