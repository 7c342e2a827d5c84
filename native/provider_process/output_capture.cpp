#include "native/provider_process/output_capture.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "native/platform/error.h"
#include "native/provider_process/line_reader.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/log_sanitizer.h"
#include "native/provider_process/state_line.h"

namespace vediz::provider_process {
namespace {

void record_runtime_state(const ProviderHost& host, ProviderProcessState& state, std::uint32_t pid,
                          ProviderRuntimeSnapshot snapshot) {
  auto record = state.supervisor.lock();
  // A late line of an agent that is no longer the current one changes nothing.
  if (!record || (*record)->pid != pid) {
    return;
  }
  (*record)->runtime = snapshot;
  // Sent under the lock so the page never sees runtime states out of order with the record.
  host.report_event(RuntimeStateEvent{pid, std::move(snapshot)});
}

std::optional<std::int32_t> exit_code_of(const Result<platform::ExitStatus>& status) {
  if (!status) {
    return std::nullopt;
  }
  return status->code;  // a signal death reads as 128 + the signal, as from a shell
}

}  // namespace

void handle_agent_line(const ProviderHost& host, ProviderProcessState& state,
                       std::string_view stream, std::uint32_t pid, std::string line) {
  if (stream == stdout_stream) {
    if (auto snapshot = parse_state_line(line)) {
      record_runtime_state(host, state, pid, std::move(*snapshot));
      return;
    }
  }
  host.observe_agent_line(line);
  ++state.activity.log_lines;
  switch (classify_task_line(line)) {
    case TaskLine::taken:
      ++state.activity.tasks_taken;
      break;
    case TaskLine::settled:
      ++state.activity.tasks_settled;
      break;
    case TaskLine::none:
      break;
  }
  publish_log_line(host, state, stream, sanitize_log_line(std::move(line)));
}

void read_agent_output(std::string_view stream, platform::PipeReader reader, std::uint32_t pid,
                       const ProviderHost& host, ProviderProcessState& state) {
  LineSplitter splitter(
      [&](std::string line) { handle_agent_line(host, state, stream, pid, std::move(line)); });
  std::array<char, output_read_buffer_size> buffer;
  for (;;) {
    auto count = reader.read(buffer);
    if (!count) {
      return;  // a failed read ends this stream's capture only
    }
    if (*count == 0) {
      break;
    }
    splitter.feed(std::string_view(buffer.data(), *count));
  }
  splitter.finish();
}

void watch_agent_exit(platform::ChildProcess agent, std::thread stdout_reader,
                      std::thread stderr_reader, const ProviderHost& host,
                      ProviderProcessState& state) {
  const auto exit_code = exit_code_of(agent.wait());
  // Every line the readers took in is published before exited goes out.
  if (stdout_reader.joinable()) {
    stdout_reader.join();
  }
  if (stderr_reader.joinable()) {
    stderr_reader.join();
  }
  if (auto record = state.supervisor.lock()) {
    const bool stop_requested = (*record)->status == status_stopping;
    (*record)->status = stop_requested || exit_code == 0 ? status_stopped : status_crashed;
    (*record)->pid.reset();
    (*record)->active_control_path.reset();
    (*record)->last_exit_code = exit_code;
  }
  host.report_event(ExitedEvent{exit_code});
}

Result<std::thread> start_system_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    return Failure{platform::os_error_text(error.code())};
  }
}

// What the command thread hands to the waiting threads: the agent, or nothing when the launch
// was given up.
struct AgentSupervision::Handover {
  std::mutex mutex;
  std::condition_variable settled_changed;
  bool settled = false;
  bool handed_over = false;
  std::optional<platform::ChildProcess> agent;  // until the watcher takes it
  std::uint32_t pid = 0;
  platform::PipeReader stdout_pipe;
  platform::PipeReader stderr_pipe;
  std::thread stdout_reader;
  std::thread stderr_reader;

  // Blocks until the command thread decides; false when the launch was given up.
  bool wait_for_agent(std::unique_lock<std::mutex>& lock) {
    settled_changed.wait(lock, [this] { return settled; });
    return handed_over;
  }
};

Result<AgentSupervision> AgentSupervision::prepare(ProviderHost& host, ProviderProcessState& state,
                                                   const ThreadStarter& start_thread) {
  AgentSupervision supervision(std::make_shared<Handover>());
  auto handover = supervision.handover_;
  auto shared_host = host.shared_from_this();
  auto shared_state = state.shared_from_this();

  const auto reader_body = [&](std::string_view stream) -> std::function<void()> {
    return [stream, handover, shared_host, shared_state] {
      platform::PipeReader pipe;
      std::uint32_t pid = 0;
      {
        std::unique_lock lock(handover->mutex);
        if (!handover->wait_for_agent(lock)) {
          return;
        }
        pipe = std::move(stream == stdout_stream ? handover->stdout_pipe : handover->stderr_pipe);
        pid = handover->pid;
      }
      try {
        read_agent_output(stream, std::move(pipe), pid, *shared_host, *shared_state);
      } catch (...) {
        // A reader that fails ends; the watcher passes over it.
      }
    };
  };
  // A failure returns `supervision`, whose destructor ends and joins the readers made so far.
  auto stdout_reader = start_thread(reader_body(stdout_stream));
  if (!stdout_reader) {
    return stdout_reader.failure();
  }
  supervision.stdout_reader_ = std::move(stdout_reader.value());
  auto stderr_reader = start_thread(reader_body(stderr_stream));
  if (!stderr_reader) {
    return stderr_reader.failure();
  }
  supervision.stderr_reader_ = std::move(stderr_reader.value());
  auto watcher = start_thread([handover, shared_host, shared_state] {
    std::unique_lock lock(handover->mutex);
    if (!handover->wait_for_agent(lock)) {
      return;  // the command thread joins the readers itself
    }
    auto agent = std::move(*handover->agent);
    handover->agent.reset();
    auto out_reader = std::move(handover->stdout_reader);
    auto err_reader = std::move(handover->stderr_reader);
    lock.unlock();
    watch_agent_exit(std::move(agent), std::move(out_reader), std::move(err_reader), *shared_host,
                     *shared_state);
  });
  if (!watcher) {
    return watcher.failure();
  }
  // Nobody joins the watcher: it owns the readers once the agent is handed over and ends after
  // the exited event.
  watcher->detach();
  return supervision;
}

AgentSupervision::~AgentSupervision() {
  if (handover_) {
    release();
  }
}

void AgentSupervision::release() {
  {
    std::lock_guard lock(handover_->mutex);
    if (handover_->settled) {
      return;
    }
    handover_->settled = true;
  }
  handover_->settled_changed.notify_all();
  for (auto* reader : {&stdout_reader_, &stderr_reader_}) {
    if (reader->joinable()) {
      reader->join();
    }
  }
}

void AgentSupervision::hand_over(platform::ChildProcess agent) {
  {
    std::lock_guard lock(handover_->mutex);
    handover_->pid = agent.pid();
    handover_->stdout_pipe = agent.take_stdout();
    handover_->stderr_pipe = agent.take_stderr();
    handover_->agent.emplace(std::move(agent));
    handover_->handed_over = true;
    handover_->stdout_reader = std::move(stdout_reader_);
    handover_->stderr_reader = std::move(stderr_reader_);
    handover_->settled = true;
  }
  handover_->settled_changed.notify_all();
}

}  // namespace vediz::provider_process
