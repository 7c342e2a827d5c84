#include "native/provider_process/output_capture.h"

#include <array>

#include "native/provider_process/line_reader.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/log_sanitizer.h"
#include "native/provider_process/state_line.h"

namespace vediz::provider_process {
namespace {

void record_runtime_state(const main::AppHandle& app, ProviderProcessState& state,
                          std::uint32_t pid, ProviderRuntimeSnapshot snapshot) {
  auto record = state.supervisor.lock();
  // A late line of an agent that is no longer the current one changes nothing.
  if (!record || (*record)->pid != pid) {
    return;
  }
  (*record)->runtime = snapshot;
  // Sent under the lock so the page never sees runtime states out of order with the record.
  main::emit_provider_event(app, RuntimeStateEvent{pid, std::move(snapshot)});
}

std::optional<std::int32_t> exit_code_of(const Result<platform::ExitStatus>& status) {
  if (!status) {
    return std::nullopt;
  }
  return status->code;
}

}  // namespace

void handle_agent_line(const main::AppHandle& app, ProviderProcessState& state,
                       std::string_view stream, std::uint32_t pid, std::string line) {
  if (stream == stdout_stream) {
    if (auto snapshot = parse_state_line(line)) {
      record_runtime_state(app, state, pid, std::move(*snapshot));
      return;
    }
  }
  publish_log_line(app, state, stream, sanitize_log_line(std::move(line)));
}

void read_agent_output(std::string_view stream, platform::PipeReader reader, std::uint32_t pid,
                       const main::AppHandle& app, ProviderProcessState& state) {
  LineSplitter splitter(
      [&](std::string line) { handle_agent_line(app, state, stream, pid, std::move(line)); });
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
                      std::thread stderr_reader, const main::AppHandle& app,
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
  main::emit_provider_event(app, ExitedEvent{exit_code});
}

void start_agent_supervision(main::AppHandle& app, ProviderProcessState& state,
                             platform::ChildProcess agent) {
  const std::uint32_t pid = agent.pid();
  auto shared_app = app.shared_from_this();
  auto shared_state = state.shared_from_this();
  const auto reader_for = [&](std::string_view stream, platform::PipeReader pipe) {
    return std::thread([stream, pid, shared_app, shared_state, pipe = std::move(pipe)]() mutable {
      try {
        read_agent_output(stream, std::move(pipe), pid, *shared_app, *shared_state);
      } catch (...) {
        // A reader that fails ends; the watcher passes over it.
      }
    });
  };
  std::thread stdout_reader = reader_for(stdout_stream, agent.take_stdout());
  std::thread stderr_reader = reader_for(stderr_stream, agent.take_stderr());
  std::thread([agent = std::move(agent), stdout_reader = std::move(stdout_reader),
               stderr_reader = std::move(stderr_reader), shared_app, shared_state]() mutable {
    watch_agent_exit(std::move(agent), std::move(stdout_reader), std::move(stderr_reader),
                     *shared_app, *shared_state);
  }).detach();
}

}  // namespace vediz::provider_process
