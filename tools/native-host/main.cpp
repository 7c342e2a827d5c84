// The headless host: the application's command table on JSON lines, for scripts and tests.
// One request per input line, one reply or event per output line (see README).

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "host_protocol.h"
#include "native/main/app_handle.h"
#include "native/main/dispatch.h"

namespace {

using vediz::native_host::event_line;
using vediz::native_host::HostRequest;
using vediz::native_host::parse_request_line;
using vediz::native_host::reply_line;

// Replies come from the command thread and from task threads, events from agent threads; each
// line goes out whole and at once.
class LineWriter {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main() {
  auto writer = std::make_shared<LineWriter>();
  auto app = std::make_shared<vediz::main::AppHandle>(
      [writer](std::string_view channel, std::string payload) {
        writer->write(event_line(channel, payload));
      });
  auto state = std::make_shared<vediz::provider_process::ProviderProcessState>();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    }
    auto parsed = parse_request_line(line);
    if (auto* error = std::get_if<std::string>(&parsed)) {
      writer->write(*error);
      continue;
    }
    auto& request = std::get<HostRequest>(parsed);
    const auto id = request.id;
    vediz::main::CommandCall call{
        request.command, std::move(request.arguments),
        [writer, id](vediz::main::CommandReply reply) { writer->write(reply_line(id, reply)); }};
    if (!vediz::main::dispatch_command(*app, *state, std::move(call))) {
      writer->write(reply_line(
          id, vediz::main::CommandReply(
                  vediz::Failure{vediz::native_host::unknown_command_text(request.command)})));
    }
  }

  // End of input: answer what is still running, then leave without touching any agent. Agent
  // watchers may still be waiting; they end with the process.
  app->tasks().wait_until_idle();
  std::fflush(stdout);
  std::_Exit(EXIT_SUCCESS);
}
