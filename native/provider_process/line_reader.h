#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vediz::provider_process {

inline constexpr std::size_t output_read_buffer_size = 8192;

// Splits a byte stream into lines at each line feed, dropping the line feed and one carriage
// return before it. Every line handed on is valid UTF-8: ill-formed bytes become U+FFFD, so a
// stray byte from the agent costs one character, not the rest of its output.
class LineSplitter {
 public:
  using LineHandler = std::function<void(std::string line)>;

  explicit LineSplitter(LineHandler handler) : handler_(std::move(handler)) {}

  void feed(std::string_view bytes);
  // End of stream: a last line without a line feed is still a line.
  void finish();

 private:
  void emit(std::string line, bool ended_by_line_feed);

  LineHandler handler_;
  std::string pending_;
};

}  // namespace vediz::provider_process
