#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tools/agent-sim/agent_output.h"
#include "tools/agent-sim/lingering_child.h"

namespace agent_sim {
namespace {

// The child learns that the agent is gone when the pipe's only writer, the agent, closes it by
// ending; no polling of the parent id is needed and it works for a killed agent too.
[[noreturn]] void linger_after_parent(int parent_alive_reader, std::chrono::milliseconds linger) {
  char ignored = 0;
  ssize_t result = 0;
  do {
    result = ::read(parent_alive_reader, &ignored, 1);
  } while (result < 0 && errno == EINTR);
  std::this_thread::sleep_for(linger);
  AgentOutput output(LogLevel::info, std::nullopt);
  output.log({.level = LogLevel::info,
              .event = "agent.child.exit",
              .message = "lingering child closes the shared output",
              .fields = {{"lingerMs", linger.count()}}});
  ::_exit(0);
}

}  // namespace

std::variant<std::uint32_t, std::string> start_lingering_child(std::chrono::milliseconds linger) {
  int parent_alive[2];
  if (::pipe2(parent_alive, O_CLOEXEC) != 0) {
    return std::string(std::strerror(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const std::string error = std::strerror(errno);
    ::close(parent_alive[0]);
    ::close(parent_alive[1]);
    return error;
  }
  if (child == 0) {
    ::close(parent_alive[1]);
    linger_after_parent(parent_alive[0], linger);
  }
  // The write end stays open for the rest of the agent's life; its closing at exit is the
  // signal the child waits for.
  ::close(parent_alive[0]);
  return static_cast<std::uint32_t>(child);
}

// The child is forked, so no command starts it.
std::optional<int> run_as_lingering_child(const std::string&, const std::vector<std::string>&) {
  return std::nullopt;
}

}  // namespace agent_sim
