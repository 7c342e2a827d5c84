#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include "native/platform/pipe.h"
#include "native/platform/result.h"

namespace vediz::platform {

enum class InputMode { inherit, empty };
enum class OutputMode { inherit, pipe, discard };

struct ProcessSpec {
  // An absolute path, or a bare program name looked up in the application's PATH (on Windows its
  // absolute entries only, as NAME.com or NAME.exe when the name has no extension).
  std::filesystem::path program;
  // The command line after the program name; each element reaches the child as one argument.
  std::vector<std::string> arguments;
  // Applied on top of the application's own environment, replacing same-named variables.
  std::map<std::string, std::string> environment_overrides;
  std::optional<std::filesystem::path> working_directory;
  // The child gets these three streams and no other descriptor of the application.
  InputMode input = InputMode::inherit;
  OutputMode output = OutputMode::inherit;  // standard output and standard error alike
  // The child outlives the application: it leaves the application's session or console process
  // group (no terminal signal, hang-up or Ctrl+C reaches it) and a write to a pipe whose reader is
  // gone fails instead of killing it. On Windows it also leaves the job object the application
  // runs in (Task Scheduler, launchers and remote tools start programs in jobs that end every
  // member when they close) wherever that job lets it.
  bool outlive_parent = false;
  // POSIX: the child starts with SIGTERM, SIGINT and SIGHUP blocked, so a signal sent to every
  // process of a job at once (a batch scheduler's preemption) leaves its stop to the application,
  // which asks it another way; SIGKILL still ends it. Nothing on Windows, which has no such
  // signals.
  bool hold_termination_signals = false;
};

// How a child ended. On POSIX a signal death reads as 128 + the signal number, as a shell reports
// it (SIGKILL gives 137), so every caller sees a code and a non-zero one for a killed child. On
// Windows the code is the process's 32-bit exit code read as signed (0xC0000005 is negative).
struct ExitStatus {
  std::int32_t code = 0;
  std::optional<int> signal;  // the signal that ended the child, if one did
};

// What the operating system identifies a started child by. On Windows the process handle keeps
// the child's exit code readable after it ends, which its id alone does not.
#ifdef _WIN32
struct NativeProcess {
  void* handle = nullptr;  // a HANDLE
  std::uint32_t id = 0;
};
#else
struct NativeProcess {
  pid_t pid = 0;
};
#endif

// A started child. Dropping it never waits for or ends the child.
class ChildProcess {
 public:
  ChildProcess(NativeProcess process, PipeReader stdout_reader, PipeReader stderr_reader,
               bool held_in_parent_job = false)
      : process_(process),
        held_in_parent_job_(held_in_parent_job),
        stdout_(std::move(stdout_reader)),
        stderr_(std::move(stderr_reader)) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The child's process id, for showing; the child itself is reached through its native handle.
  std::uint32_t pid() const;
  // A child meant to outlive the application that stayed in the application's job object because
  // the job lets no child leave: whoever owns the job may end it together with the application.
  // Never on POSIX.
  bool held_in_parent_job() const { return held_in_parent_job_; }
  PipeReader take_stdout() { return std::move(stdout_); }
  PipeReader take_stderr() { return std::move(stderr_); }

  // Blocks without a time limit until the child has ended.
  Result<ExitStatus> wait();

 private:
  NativeProcess process_;
  bool held_in_parent_job_ = false;
  bool waited_ = false;
  PipeReader stdout_;
  PipeReader stderr_;
};

Result<ChildProcess> spawn_process(const ProcessSpec& spec);

struct CapturedRun {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Starts the program with both outputs piped, drains them together (so a chatty child never
// blocks on a full pipe) and waits for it to end. Nothing is bounded.
Result<CapturedRun> run_and_capture(ProcessSpec spec);

}  // namespace vediz::platform
