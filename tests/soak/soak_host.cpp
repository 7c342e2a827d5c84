/*
 * Starts the host program with pipes on its standard input and output and talks to it in lines of
 * JSON. Commands go out with rising ids. Output is collected in a buffer from which whole lines
 * are taken one at a time, so replies and events arrive mixed, in the order the host wrote them,
 * and the caller has to sort them.
 */
#include "tests/soak/soak_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/child_exit.h"

extern char** environ;

namespace vediz::soak {

using namespace std::chrono_literals;

SoakHost::SoakHost(const std::filesystem::path& program,
                   const std::map<std::string, std::string>& environment) {
  ::signal(SIGPIPE, SIG_IGN);
  int input[2];
  int output[2];
  // Close-on-exec keeps the original pipe ends out of the host; the copies made by dup2 lose the
  // flag and stay open. If the host inherited the write end of its own input, closing ours would
  // not give it an end of file.
  if (::pipe2(input, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // An inherited variable that the caller also sets is left out, so the name does not appear
    // twice.
    if (!environment.contains(text.substr(0, text.find('=')))) {
      entries.push_back(text);
    }
  }
  for (const auto& [name, value] : environment) {
    entries.push_back(name + "=" + value);
  }
  // These pointers refer to the strings' own buffers, so entries must be complete first: growing
  // it later could move them.
  std::vector<char*> envp;
  for (auto& entry : entries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  // Standard error stays ours, so a sanitizer report from the host shows in the run's output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  const int error = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  input_fd_ = input[1];
  output_fd_ = output[0];
  if (error != 0) {
    // A throwing constructor gets no destructor call, so the descriptors must be closed here.
    pid_ = -1;
    ::close(input_fd_);
    ::close(output_fd_);
    throw std::runtime_error("cannot start " + path);
  }
}

SoakHost::~SoakHost() {
  if (input_fd_ >= 0) {
    ::close(input_fd_);
  }
  if (pid_ > 0) {
    // Only reached when a run failed part-way: do not wait on a host that may never end.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(output_fd_);
}

int SoakHost::send(const std::string& command, nlohmann::json arguments) {
  const int id = next_id_++;
  const std::string text =
      nlohmann::json{{"id", id}, {"cmd", command}, {"args", std::move(arguments)}}.dump() + "\n";
  if (::write(input_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to native-host");
  }
  return id;
}

std::optional<nlohmann::json> SoakHost::next_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Buffered lines are looked at before the clock, so one already received is returned even
    // after the deadline.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      auto line = nlohmann::json::parse(std::string_view(pending_).substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (line.is_discarded()) {
        throw std::runtime_error("native-host wrote a line that is not JSON");
      }
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      return std::nullopt;
    }
    pollfd watched{output_fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      throw std::runtime_error("poll failed");
    }
    // Timeout or interrupting signal: the loop works out the remaining time again and ends there
    // if none is left.
    if (ready <= 0) {
      continue;
    }
    char buffer[65536];
    const ssize_t count = ::read(output_fd_, buffer, sizeof buffer);
    if (count == 0) {
      throw std::runtime_error("native-host closed its output");
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("cannot read from native-host");
    }
    // One read may bring part of a line or several lines; the loop's start sorts that out.
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

int SoakHost::close_and_wait(std::chrono::milliseconds timeout) {
  return testing::close_input_and_wait(input_fd_, pid_, timeout);
}

}  // namespace vediz::soak
