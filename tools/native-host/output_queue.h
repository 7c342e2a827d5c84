#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vediz::native_host {

// The channel of the line that says how many events a slow reader missed.
inline constexpr const char* dropped_events_channel = "native-host-events-dropped";

// {"event":"native-host-events-dropped","payload":{"dropped":<count>}}
std::string dropped_events_line(std::uint64_t count);

// The host's output lines on their way to one writer thread, so that nobody who posts a line
// ever waits for the reader of the output: not the command thread, not an agent reader holding
// the supervisor's lock. Replies are always kept (every call is answered); events beyond
// `event_bytes_limit` waiting are dropped and counted, and once lines are taken again one
// line in their place says how many.
class OutputQueue {
 public:
  explicit OutputQueue(std::size_t event_bytes_limit);

  void post_reply(std::string line);
  void post_event(std::string line);

  // Blocks until lines are waiting and takes them all, in order; empty once closed and drained.
  std::vector<std::string> take_lines();

  // No more lines will come; take_lines hands out what is left, then returns empty.
  void close();

 private:
  struct Waiting {
    std::string line;
    bool is_event = false;
  };

  const std::size_t event_bytes_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> waiting_;
  std::size_t waiting_event_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace vediz::native_host
