#pragma once

#include <cstddef>
#include <span>

#include "native/platform/result.h"

namespace vediz::platform {

// The read end of a child's output pipe. Move-only; closing happens at destruction or close().
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(int handle) : handle_(handle) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  bool is_open() const { return handle_ >= 0; }

  // Reads up to buffer.size() bytes; 0 means end of stream. Blocks until data or end.
  Result<std::size_t> read(std::span<char> buffer);
  void close();

  int native_handle() const { return handle_; }

 private:
  int handle_ = -1;
};

}  // namespace vediz::platform
