#include <windows.h>

#include <algorithm>
#include <limits>

#include "native/platform/error.h"
#include "native/platform/pipe.h"

namespace vediz::platform {

PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(other.handle_) {
  other.handle_ = no_native_pipe;
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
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
  const auto wanted =
      static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  if (wanted == 0) {
    return std::size_t{0};
  }
  DWORD count = 0;
  // A writer's zero-byte write completes a read with nothing in it; only a broken pipe is the
  // end of the stream.
  while (::ReadFile(handle_, buffer.data(), wanted, &count, nullptr)) {
    if (count > 0) {
      return static_cast<std::size_t>(count);
    }
  }
  const DWORD error = ::GetLastError();
  // Every writer has closed its end: the end of the stream, not a failure.
  if (error == ERROR_BROKEN_PIPE) {
    return std::size_t{0};
  }
  return Failure{os_error_text(static_cast<int>(error))};
}

void PipeReader::close() {
  if (handle_ != no_native_pipe) {
    ::CloseHandle(handle_);
    handle_ = no_native_pipe;
  }
}

}  // namespace vediz::platform
