#pragma once

#include <cstddef>
#include <span>

#include "native/platform/result.h"

namespace vediz::platform {

// The operating system's own handle of a pipe end: a descriptor on POSIX, a HANDLE on Windows
// (spelled as its underlying pointer type so this header needs no windows.h).
#ifdef _WIN32
using NativePipe = void*;
inline constexpr NativePipe no_native_pipe = nullptr;
#else
using NativePipe = int;
inline constexpr NativePipe no_native_pipe = -1;
#endif

// The read end of a child's output pipe. Move-only; closing happens at destruction or close().
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(NativePipe handle) : handle_(handle) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  bool is_open() const { return handle_ != no_native_pipe; }

  // Reads up to buffer.size() bytes; 0 means end of stream. Blocks until data or end.
  Result<std::size_t> read(std::span<char> buffer);
  void close();

  NativePipe native_handle() const { return handle_; }

 private:
  NativePipe handle_ = no_native_pipe;
};

}  // namespace vediz::platform
