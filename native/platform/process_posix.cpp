#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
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
  // NOLINTNEXTLINE(cert-err33-c): fails only for a signal number that does not exist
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
    entries.push_back(std::string(name).append("=").append(value));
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

// The spawn set-up calls report failure through their result, never through errno.
Result<void> checked(int error) {
  if (error != 0) {
    return Failure{os_error_text(error)};
  }
  return {};
}

class SpawnSetup {
 public:
  SpawnSetup() = default;
  ~SpawnSetup() {
    if (actions_ready_) {
      ::posix_spawn_file_actions_destroy(&actions_);
    }
    if (attributes_ready_) {
      ::posix_spawnattr_destroy(&attributes_);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  Result<void> init() {
    if (auto done = checked(::posix_spawn_file_actions_init(&actions_)); !done) {
      return done;
    }
    actions_ready_ = true;
    if (auto done = checked(::posix_spawnattr_init(&attributes_)); !done) {
      return done;
    }
    attributes_ready_ = true;
    return {};
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;

 private:
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
};

// Shells report a signal death as 128 + the signal number.
constexpr std::int32_t signal_exit_code_base = 128;

Result<ExitStatus> wait_for_pid(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) {
      if (WIFEXITED(status)) {
        return ExitStatus{WEXITSTATUS(status), std::nullopt};
      }
      if (WIFSIGNALED(status)) {
        return ExitStatus{signal_exit_code_base + WTERMSIG(status), WTERMSIG(status)};
      }
      continue;  // stopped or continued: the child has not ended yet
    }
    if (errno != EINTR) {
      return Failure{last_os_error_text()};
    }
  }
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, NativeProcess{})),
      held_in_parent_job_(other.held_in_parent_job_),
      waited_(other.waited_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

std::uint32_t ChildProcess::pid() const {
  return static_cast<std::uint32_t>(process_.pid);
}

ChildProcess::~ChildProcess() {
  if (process_.pid != 0 && !waited_) {
    // Nobody asked for the exit status; collect it in the background so no zombie is left,
    // without waiting for or ending the child here.
    try {
      std::thread([pid = process_.pid] { (void)wait_for_pid(pid); }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the child stays a zombie until the application ends, which is
      // better than ending the application here.
    }
  }
}

Result<ExitStatus> ChildProcess::wait() {
  auto status = wait_for_pid(process_.pid);
  waited_ = true;
  return status;
}

Result<ChildProcess> spawn_process(const ProcessSpec& spec) {
  ignore_broken_pipe_signal_once();

  SpawnSetup setup;
  if (auto ready = setup.init(); !ready) {
    return ready.failure();
  }
  auto* actions = &setup.actions_;
  auto* attributes = &setup.attributes_;

  OwnedFd null_input;
  if (spec.input == InputMode::empty) {
    auto device = open_null_device(O_RDONLY);
    if (!device) {
      return device.failure();
    }
    null_input = std::move(device.value());
    if (auto added =
            checked(::posix_spawn_file_actions_adddup2(actions, null_input.get(), STDIN_FILENO));
        !added) {
      return added.failure();
    }
  }

  PipePair out_pipe;
  PipePair err_pipe;
  OwnedFd null_output;
  int child_stdout = -1;
  int child_stderr = -1;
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
    child_stdout = out_pipe.write_end.get();
    child_stderr = err_pipe.write_end.get();
  } else if (spec.output == OutputMode::discard) {
    auto device = open_null_device(O_WRONLY);
    if (!device) {
      return device.failure();
    }
    null_output = std::move(device.value());
    child_stdout = null_output.get();
    child_stderr = null_output.get();
  }
  if (child_stdout >= 0) {
    if (auto added =
            checked(::posix_spawn_file_actions_adddup2(actions, child_stdout, STDOUT_FILENO));
        !added) {
      return added.failure();
    }
    if (auto added =
            checked(::posix_spawn_file_actions_adddup2(actions, child_stderr, STDERR_FILENO));
        !added) {
      return added.failure();
    }
  }
  // The child gets its three standard streams and nothing else: not the descriptors the
  // application inherited from whoever started it, nor those a library opened without
  // close-on-exec. The agent outlives the application and would otherwise keep them open.
  if (auto added = checked(::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1));
      !added) {
    return added.failure();
  }

  if (spec.working_directory) {
    if (auto added = checked(
            ::posix_spawn_file_actions_addchdir_np(actions, spec.working_directory->c_str()));
        !added) {
      return added.failure();
    }
  }

  short flags = POSIX_SPAWN_SETSIGMASK;
  sigset_t blocked;
  sigemptyset(&blocked);
  if (spec.hold_termination_signals) {
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
  }
  if (auto set = checked(::posix_spawnattr_setsigmask(attributes, &blocked)); !set) {
    return set.failure();
  }
  if (spec.outlive_parent) {
    // Keeps the application's ignored SIGPIPE and leaves its session.
    flags |= POSIX_SPAWN_SETSID;
  } else {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (auto set = checked(::posix_spawnattr_setsigdefault(attributes, &defaults)); !set) {
      return set.failure();
    }
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  if (auto set = checked(::posix_spawnattr_setflags(attributes, flags)); !set) {
    return set.failure();
  }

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
  return ChildProcess(NativeProcess{pid}, PipeReader(out_pipe.read_end.release()),
                      PipeReader(err_pipe.read_end.release()));
}

}  // namespace vediz::platform
