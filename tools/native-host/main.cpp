// The headless host: the application's command table on JSON lines, for scripts and tests.
// One request per input line, one reply or event per output line (see README).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_protocol.h"
#include "host_streams.h"
#include "native/commands/app_handle.h"
#include "native/commands/dispatch.h"
#include "native/commands/unattended_lending.h"
#include "native/platform/environment.h"
#include "output_queue.h"

namespace {

using vediz::native_host::event_line;
using vediz::native_host::HostRequest;
using vediz::native_host::OutputQueue;
using vediz::native_host::parse_request_line;
using vediz::native_host::reply_line;

// How much of the event stream may wait for a reader that stopped reading before events are
// dropped: some thirty thousand lines of a flooding agent.
constexpr std::size_t waiting_event_bytes_limit = std::size_t{4} << 20;

// The only thread that writes to standard output: it may wait on the reader, nobody else does.
// A reader that has gone away is nobody to report a failed write to; the end of input ends the
// host.
void write_lines(OutputQueue& output) {
  for (auto lines = output.take_lines(); !lines.empty(); lines = output.take_lines()) {
    for (const auto& line : lines) {
      std::fwrite(line.data(), 1, line.size(), stdout);  // NOLINT(cert-err33-c): see above
      std::fputc('\n', stdout);                          // NOLINT(cert-err33-c): see above
    }
    std::fflush(stdout);  // NOLINT(cert-err33-c): see above
  }
}

struct LendingTestTiming {
  std::optional<std::chrono::seconds> clock_offset;
  std::optional<std::chrono::seconds> resume_hold;
  std::optional<vediz::lending::RestartTiming> restarts;
};

std::optional<std::chrono::seconds> whole_seconds(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used == text.size()) {
      return std::chrono::seconds{value};
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// "first,longest,steady,window": the crash restarts' first and longest wait, the run that starts
// the waits over and the window of the crash limit, in seconds.
std::optional<vediz::lending::RestartTiming> restart_timing(const std::string& text) {
  std::vector<std::chrono::seconds> values;
  std::size_t begin = 0;
  for (;;) {
    const auto end = text.find(',', begin);
    const auto value = whole_seconds(text.substr(begin, end - begin));
    if (!value) {
      return std::nullopt;
    }
    values.push_back(*value);
    if (end == std::string::npos) {
      break;
    }
    begin = end + 1;
  }
  if (values.size() != 4) {
    return std::nullopt;
  }
  vediz::lending::RestartTiming timing;
  timing.first_wait = values[0];
  timing.longest_wait = values[1];
  timing.steady_run = values[2];
  timing.crash_window = values[3];
  return timing;
}

// Tests see a schedule end, a resume or a crash loop in seconds: the host is a test tool, the
// app and the server read no such setting. Nothing when a setting does not read.
std::optional<LendingTestTiming> read_lending_test_timing() {
  LendingTestTiming timing;
  for (auto [name, value] : {std::pair{"VEDIZ_LENDING_CLOCK_OFFSET_SECONDS", &timing.clock_offset},
                             std::pair{"VEDIZ_LENDING_RESUME_HOLD_SECONDS", &timing.resume_hold}}) {
    const auto text = vediz::platform::environment_variable(name);
    if (!text) {
      continue;
    }
    *value = whole_seconds(*text);
    if (!*value) {
      std::cerr << "native-host: " << name << " is not a whole number of seconds" << std::endl;
      return std::nullopt;
    }
  }
  if (const auto text = vediz::platform::environment_variable("VEDIZ_LENDING_RESTART_SECONDS")) {
    timing.restarts = restart_timing(*text);
    if (!timing.restarts) {
      std::cerr << "native-host: VEDIZ_LENDING_RESTART_SECONDS is not four whole numbers of "
                   "seconds (first,longest,steady,window)"
                << std::endl;
      return std::nullopt;
    }
  }
  return timing;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): only allocation can throw, and ends the host as is
int main(int argc, char** argv) {
  // One argument: resume lending as the app does at start (the host otherwise starts nothing by
  // itself, so scripts and tests that want it say so).
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool resume_lending = arguments == std::vector<std::string>{"--resume-lending"};
  if (!arguments.empty() && !resume_lending) {
    std::cerr << "usage: native-host [--resume-lending]" << std::endl;
    return 2;
  }
  const auto timing = read_lending_test_timing();
  if (!timing) {
    return EXIT_FAILURE;
  }
  vediz::native_host::prepare_host_streams();
  auto output = std::make_shared<OutputQueue>(waiting_event_bytes_limit);
  std::thread writer(write_lines, std::ref(*output));
  auto app = std::make_shared<vediz::commands::AppHandle>(
      [output](std::string_view channel, const std::string& payload) {
        output->post_event(event_line(channel, payload));
      });
  if (timing->clock_offset || timing->resume_hold || timing->restarts) {
    app->use_lending_test_timing(timing->clock_offset.value_or(std::chrono::seconds{0}),
                                 timing->resume_hold.value_or(vediz::lending::resume_hold),
                                 timing->restarts.value_or(vediz::lending::RestartTiming{}));
  }
  auto state = std::make_shared<vediz::provider_process::ProviderProcessState>();
  if (resume_lending) {
    vediz::commands::resume_lending_at_start(*app, *state);
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    }
    auto parsed = parse_request_line(line);
    if (auto* error = std::get_if<std::string>(&parsed)) {
      output->post_reply(std::move(*error));
      continue;
    }
    auto& request = std::get<HostRequest>(parsed);
    const auto id = request.id;
    vediz::commands::CommandCall call{request.command, std::move(request.arguments),
                                      [output, id](const vediz::commands::CommandReply& reply) {
                                        output->post_reply(reply_line(id, reply));
                                      }};
    if (!vediz::commands::dispatch_command(*app, *state, std::move(call))) {
      output->post_reply(reply_line(
          id, vediz::commands::CommandReply(
                  vediz::Failure{vediz::native_host::unknown_command_text(request.command)})));
    }
  }

  // End of input: answer what is still running, then leave without touching any agent. Agent
  // watchers may still be waiting; they end with the process.
  app->tasks().wait_until_idle();
  output->close();
  writer.join();
  std::_Exit(EXIT_SUCCESS);
}
