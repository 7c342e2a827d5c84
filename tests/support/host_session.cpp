/*
 * Starts the host as a child with pipes on its standard input and output, and speaks JSON lines
 * with it. Requests are written by the calling thread with rising ids; a reader thread parses each
 * output line into one shared list, guarded by a mutex, and wakes the waiting calls. Those calls
 * search the list without removing anything, so replies and events can be picked up in any order.
 * The end of the host's output sets a closed flag that ends waits early.
 */
#include "tests/support/host_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/child_exit.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace vediz::testing {

// Ignoring SIGPIPE for the whole test process turns a write to a host that has ended into an error
// that send_raw throws, where the signal would end the tests.
HostSession::HostSession(const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& program_path, bool unset_empty) {
  ::signal(SIGPIPE, SIG_IGN);
  int input[2];
  int output[2];
  // Close-on-exec keeps the child from inheriting our pipe ends; holding the write end of its own
  // input, it would not see that input end. The dup2 copies made below do not carry the flag.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    if (!environment.contains(text.substr(0, text.find('=')))) {
      entries.push_back(text);
    }
  }
  for (const auto& [name, value] : environment) {
    // With unset_empty, a name given as "" was skipped above and is not added here, so it is gone
    // from the child's environment.
    if (!(unset_empty && value.empty())) {
      entries.push_back(std::string(name).append("=").append(value));
    }
  }
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (auto& entry : entries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string program =
      (program_path.empty() ? bin_folder() / "native-host" : program_path).string();
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (error != 0) {
    throw std::runtime_error("cannot start native-host");
  }
  pid_ = pid;
  stdin_fd_ = input[1];
  stdout_fd_ = output[0];
  reader_ = std::thread([this] { read_output(); });
}

// After close_and_wait both handles are -1 and only the thread and the output are left to clean
// up. The reader is joined before its descriptor is closed, since it still reads from it.
HostSession::~HostSession() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
  }
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  ::close(stdout_fd_);
}

void HostSession::read_output() {
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(stdout_fd_, buffer, sizeof buffer);
    if (count <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      // A line that is not JSON becomes a discarded value instead of an exception; it stays in the
      // list, and the searches pass over it because it is not an object.
      auto json = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(json));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void HostSession::send_raw(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(stdin_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to native-host");
  }
}

int HostSession::send(const std::string& command, nlohmann::json arguments) {
  const int id = next_id_++;
  send_raw(nlohmann::json{{"id", id}, {"cmd", command}, {"args", std::move(arguments)}}.dump());
  return id;
}

nlohmann::json HostSession::reply(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  nlohmann::json found;
  // Each wake looks only at the lines that came since the last one: a flood of events must not
  // make every wake rescan all of them.
  std::size_t unseen = 0;
  const bool arrived = changed_.wait_for(lock, timeout, [&] {
    for (; unseen < lines_.size(); ++unseen) {
      const auto& line = lines_[unseen];
      if (line.is_object() && line.contains("ok") && line["id"].is_number_integer() &&
          line["id"] == id) {
        found = line;
        return true;
      }
    }
    return closed_;
  });
  // The wait also succeeds when the output ended, so an empty result is what tells that case from
  // a reply.
  if (!arrived || found.is_null()) {
    throw std::runtime_error("no reply to request " + std::to_string(id));
  }
  return found;
}

nlohmann::json HostSession::call(const std::string& command, nlohmann::json arguments) {
  return reply(send(command, std::move(arguments)));
}

// Each call searches from the first line received, so an event that came before the call, or was
// returned by an earlier one, can match.
nlohmann::json HostSession::wait_for_event(
    const std::function<bool(const nlohmann::json&)>& matches, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  nlohmann::json found;
  std::size_t unseen = 0;
  const bool arrived = changed_.wait_for(lock, timeout, [&] {
    for (; unseen < lines_.size(); ++unseen) {
      const auto& line = lines_[unseen];
      if (line.is_object() && line.contains("event") && matches(line["payload"])) {
        found = line["payload"];
        return true;
      }
    }
    return closed_;
  });
  if (!arrived || found.is_null()) {
    throw std::runtime_error("expected event did not arrive");
  }
  return found;
}

std::vector<nlohmann::json> HostSession::events() const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> payloads;
  for (const auto& line : lines_) {
    if (line.is_object() && line.contains("event")) {
      payloads.push_back(line["payload"]);
    }
  }
  return payloads;
}

std::vector<nlohmann::json> HostSession::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int HostSession::close_and_wait(std::chrono::milliseconds timeout) {
  return close_input_and_wait(stdin_fd_, pid_, timeout);
}

}  // namespace vediz::testing
