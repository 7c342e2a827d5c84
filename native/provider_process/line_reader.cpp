/*
 * Turns chunks cut at arbitrary points into whole lines: feed() parks an unfinished tail in
 * pending_ and finish() flushes it at the end.
 */
#include "native/provider_process/line_reader.h"

#include "native/provider_process/utf8_text.h"

namespace vediz::provider_process {

void LineSplitter::feed(std::string_view bytes) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      pending_.append(bytes, start);
      return;
    }
    if (pending_.empty()) {
      emit(std::string(bytes.substr(start, end - start)), /*ended_by_line_feed=*/true);
    } else {
      // After "ab" and then "c\nd", "abc" is emitted and "d" stays pending.
      pending_.append(bytes, start, end - start);
      emit(std::move(pending_), /*ended_by_line_feed=*/true);
      // A moved-from string has an unspecified value, so only the clear guarantees that the next
      // line starts empty.
      pending_.clear();
    }
    start = end + 1;
  }
}

void LineSplitter::finish() {
  if (!pending_.empty()) {
    emit(std::move(pending_), /*ended_by_line_feed=*/false);
    pending_.clear();
  }
}

void LineSplitter::emit(std::string line, bool ended_by_line_feed) {
  if (ended_by_line_feed && !line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  // Repair waits for the whole line, since one chunk may end in the middle of a character.
  repair_utf8(line);
  handler_(std::move(line));
}

}  // namespace vediz::provider_process
