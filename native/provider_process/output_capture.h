#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "native/platform/pipe.h"
#include "native/platform/process.h"
#include "native/platform/result.h"
#include "native/provider_process/process_state.h"
#include "native/provider_process/provider_host.h"

namespace vediz::provider_process {

// Handles one complete output line: a state line of the current agent updates the record and
// becomes a runtimeState event; anything else is sanitised and goes through the log gate.
void handle_agent_line(const ProviderHost& host, ProviderProcessState& state,
                       std::string_view stream, std::uint32_t pid, std::string line);

// Reader thread body: splits the pipe into lines until the stream ends.
void read_agent_output(std::string_view stream, platform::PipeReader reader, std::uint32_t pid,
                       const ProviderHost& host, ProviderProcessState& state);

// Exit watcher body: waits for the agent and both readers, settles the record, sends exited.
void watch_agent_exit(platform::ChildProcess agent, std::thread stdout_reader,
                      std::thread stderr_reader, const ProviderHost& host,
                      ProviderProcessState& state);

// Starts one thread running `body`, or gives the operating system's reason why it cannot.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()> body)>;
Result<std::thread> start_system_thread(std::function<void()> body);

// The stdout reader, the stderr reader and the exit watcher of one agent, started before the
// agent itself: a thread the system cannot give then fails the launch while nothing runs yet,
// instead of leaving an agent that nobody watches and a record stuck at "running". The threads
// wait until the agent is handed over, or end without touching anything when it never is. No
// thread object is ever dropped while it can still be joined.
class AgentSupervision {
 public:
  // Starts the three threads in that order; on a failure the ones already started are ended
  // and joined before the failure text is returned. The threads keep the application handle and
  // the state alive until the agent's exited event is out.
  static Result<AgentSupervision> prepare(ProviderHost& host, ProviderProcessState& state,
                                          const ThreadStarter& start_thread);

  AgentSupervision(AgentSupervision&&) noexcept = default;
  AgentSupervision& operator=(AgentSupervision&&) = delete;
  AgentSupervision(const AgentSupervision&) = delete;
  AgentSupervision& operator=(const AgentSupervision&) = delete;
  // Without a hand-over the threads are released and joined here.
  ~AgentSupervision();

  // The readers start on the agent's pipes; the watcher takes the agent and both readers.
  void hand_over(platform::ChildProcess agent);

 private:
  struct Handover;
  explicit AgentSupervision(std::shared_ptr<Handover> handover) : handover_(std::move(handover)) {}
  void release();

  std::shared_ptr<Handover> handover_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

}  // namespace vediz::provider_process
