#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "native/platform/error.h"
#include "native/platform/process.h"

extern char** environ;

namespace vediz::platform {
namespace {

// A broken pipe must be an error the writer sees, as it is on Windows, not a signal that ends
// the application (our host writes to pipes and sockets, and so does the agent).
void ignore_broken_pipe_signal_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct PipePair {
  OwnedFd read_end;
  OwnedFd write_end;
};

Result<PipePair> open_pipe() {
  int fds[2];
  // Close-on-exec from the start, so no other child ever inherits either end and the reader
  // sees end of stream as soon as this child (and its own children) are gone.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Failure{last_os_error_text()};
  }
  return PipePair{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

Result<OwnedFd> open_null_device(int flags) {
  const int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) {
    return Failure{last_os_error_text()};
  }
  return OwnedFd(fd);
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (!overrides.contains(std::string(name))) {
      entries.emplace_back(text);
    }
  }
  for (const auto& [name, value] : overrides) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

ExitStatus decode_wait_status(int status) {
  if (WIFEXITED(status)) {
    return ExitStatus{WEXITSTATUS(status), std::nullopt};
  }
  if (WIFSIGNALED(status)) {
    return ExitStatus{std::nullopt, WTERMSIG(status)};
  }
  return ExitStatus{};
}

Result<ExitStatus> wait_for_pid(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) {
      return decode_wait_status(status);
    }
    if (errno != EINTR) {
      return Failure{last_os_error_text()};
    }
  }
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      waited_(other.waited_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess::~ChildProcess() {
  if (pid_ != 0 && !waited_) {
    // Nobody asked for the exit status; collect it in the background so no zombie is left,
    // without waiting for or ending the child here.
    std::thread([pid = static_cast<pid_t>(pid_)] { (void)wait_for_pid(pid); }).detach();
  }
}

Result<ExitStatus> ChildProcess::wait() {
  auto status = wait_for_pid(static_cast<pid_t>(pid_));
  waited_ = true;
  return status;
}

Result<ChildProcess> spawn_process(const ProcessSpec& spec) {
  ignore_broken_pipe_signal_once();

  SpawnSetup setup;
  auto* actions = &setup.actions_;
  auto* attributes = &setup.attributes_;

  OwnedFd null_input;
  if (spec.input == InputMode::empty) {
    auto device = open_null_device(O_RDONLY);
    if (!device) {
      return device.failure();
    }
    null_input = std::move(device.value());
    ::posix_spawn_file_actions_adddup2(actions, null_input.get(), STDIN_FILENO);
  }

  PipePair out_pipe;
  PipePair err_pipe;
  OwnedFd null_output;
  if (spec.output == OutputMode::pipe) {
    auto out = open_pipe();
    if (!out) {
      return out.failure();
    }
    auto err = open_pipe();
    if (!err) {
      return err.failure();
    }
    out_pipe = std::move(out.value());
    err_pipe = std::move(err.value());
    ::posix_spawn_file_actions_adddup2(actions, out_pipe.write_end.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions, err_pipe.write_end.get(), STDERR_FILENO);
  } else if (spec.output == OutputMode::discard) {
    auto device = open_null_device(O_WRONLY);
    if (!device) {
      return device.failure();
    }
    null_output = std::move(device.value());
    ::posix_spawn_file_actions_adddup2(actions, null_output.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions, null_output.get(), STDERR_FILENO);
  }

  if (spec.working_directory) {
    ::posix_spawn_file_actions_addchdir_np(actions, spec.working_directory->c_str());
  }

  short flags = POSIX_SPAWN_SETSIGMASK;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::posix_spawnattr_setsigmask(attributes, &no_signals);
  if (spec.outlive_parent) {
    // Keeps the application's ignored SIGPIPE and leaves its session.
    flags |= POSIX_SPAWN_SETSID;
  } else {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(attributes, &defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  ::posix_spawnattr_setflags(attributes, flags);

  std::vector<std::string> argument_texts;
  argument_texts.reserve(spec.arguments.size() + 1);
  argument_texts.push_back(spec.program.string());
  argument_texts.insert(argument_texts.end(), spec.arguments.begin(), spec.arguments.end());
  auto argv = pointers_to(argument_texts);
  auto environment_texts = merged_environment(spec.environment_overrides);
  auto envp = pointers_to(environment_texts);

  pid_t pid = 0;
  const bool search_path = !spec.program.has_parent_path();
  const int error = search_path ? ::posix_spawnp(&pid, argument_texts[0].c_str(), actions,
                                                 attributes, argv.data(), envp.data())
                                : ::posix_spawn(&pid, argument_texts[0].c_str(), actions,
                                                attributes, argv.data(), envp.data());
  if (error != 0) {
    return Failure{os_error_text(error)};
  }
  return ChildProcess(static_cast<std::uint32_t>(pid), PipeReader(out_pipe.read_end.release()),
                      PipeReader(err_pipe.read_end.release()));
}

Result<CapturedRun> run_and_capture(ProcessSpec spec) {
  spec.output = OutputMode::pipe;
  auto child = spawn_process(spec);
  if (!child) {
    return child.failure();
  }
  PipeReader out = child->take_stdout();
  PipeReader err = child->take_stderr();
  CapturedRun run;
  std::array<char, 8192> buffer;

  while (out.is_open() || err.is_open()) {
    std::array<pollfd, 2> watched{pollfd{out.native_handle(), POLLIN, 0},
                                  pollfd{err.native_handle(), POLLIN, 0}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failure{last_os_error_text()};
    }
    const auto drain = [&](pollfd& entry, PipeReader& reader, std::string& sink) -> Result<void> {
      if (!reader.is_open() || entry.revents == 0) {
        return {};
      }
      auto count = reader.read(buffer);
      if (!count) {
        return count.failure();
      }
      if (*count == 0) {
        reader.close();
      } else {
        sink.append(buffer.data(), *count);
      }
      return {};
    };
    if (auto drained = drain(watched[0], out, run.stdout_bytes); !drained) {
      return drained.failure();
    }
    if (auto drained = drain(watched[1], err, run.stderr_bytes); !drained) {
      return drained.failure();
    }
  }

  auto status = child->wait();
  if (!status) {
    return status.failure();
  }
  run.status = *status;
  return run;
}

}  // namespace vediz::platform
