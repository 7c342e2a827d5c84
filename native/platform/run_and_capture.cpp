#include <array>
#include <system_error>
#include <thread>
#include <utility>

#include "native/platform/error.h"
#include "native/platform/process.h"

namespace vediz::platform {
namespace {

// Reads the pipe to its end. On a read error the pipe is closed at once, so a child still
// writing to it gets a failed write instead of blocking on a full pipe.
Result<void> read_to_end(PipeReader& reader, std::string& sink) {
  std::array<char, 8192> buffer;
  while (reader.is_open()) {
    auto count = reader.read(buffer);
    if (!count) {
      reader.close();
      return count.failure();
    }
    if (*count == 0) {
      reader.close();
    } else {
      sink.append(buffer.data(), *count);
    }
  }
  return {};
}

}  // namespace

Result<CapturedRun> run_and_capture(ProcessSpec spec) {
  spec.output = OutputMode::pipe;
  auto child = spawn_process(spec);
  if (!child) {
    return child.failure();
  }
  CapturedRun run;
  // Each stream on its own thread, so a child filling one pipe while nobody reads it never
  // blocks; pipes have no portable way to wait on both at once.
  PipeReader err = child->take_stderr();
  Result<void> err_drained;
  std::thread err_thread;
  try {
    err_thread = std::thread([&] { err_drained = read_to_end(err, run.stderr_bytes); });
  } catch (const std::system_error& error) {
    return Failure{os_error_text(error.code())};
  }
  PipeReader out = child->take_stdout();
  auto out_drained = read_to_end(out, run.stdout_bytes);
  err_thread.join();

  auto status = child->wait();
  if (!out_drained) {
    return out_drained.failure();
  }
  if (!err_drained) {
    return err_drained.failure();
  }
  if (!status) {
    return status.failure();
  }
  run.status = *status;
  return run;
}

}  // namespace vediz::platform
