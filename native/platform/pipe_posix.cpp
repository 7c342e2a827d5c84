/*
 * Reads and closes a pipe end through POSIX calls; a move leaves no_native_pipe in the source, so
 * its destructor closes nothing.
 */
#include <unistd.h>

#include <cerrno>

#include "native/platform/error.h"
#include "native/platform/pipe.h"

namespace vediz::platform {

PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(other.handle_) {
  other.handle_ = no_native_pipe;
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    // Closed first, since overwriting the handle would leak the descriptor held so far.
    close();
    handle_ = other.handle_;
    other.handle_ = no_native_pipe;
  }
  return *this;
}

PipeReader::~PipeReader() {
  close();
}

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(handle_, buffer.data(), buffer.size());
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    // EINTR means a signal arrived before any data, so the read is tried again.
    if (errno != EINTR) {
      return Failure{last_os_error_text()};
    }
  }
}

void PipeReader::close() {
  if (handle_ != no_native_pipe) {
    ::close(handle_);
    handle_ = no_native_pipe;
  }
}

}  // namespace vediz::platform
