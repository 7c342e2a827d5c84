#include "output_queue.h"

#include <utility>

namespace vediz::native_host {

std::string dropped_events_line(std::uint64_t count) {
  return std::string(R"({"event":")") + dropped_events_channel + R"(","payload":{"dropped":)" +
         std::to_string(count) + "}}";
}

OutputQueue::OutputQueue(std::size_t event_bytes_limit) : event_bytes_limit_(event_bytes_limit) {}

void OutputQueue::post_reply(std::string line) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back({std::move(line), false});
  }
  changed_.notify_one();
}

void OutputQueue::post_event(std::string line) {
  {
    std::lock_guard lock(mutex_);
    // A single line larger than the limit still goes out when nothing else is waiting.
    if (waiting_event_bytes_ > 0 && line.size() > event_bytes_limit_ - waiting_event_bytes_) {
      ++dropped_;
      return;
    }
    waiting_event_bytes_ += line.size();
    waiting_.push_back({std::move(line), true});
  }
  changed_.notify_one();
}

std::vector<std::string> OutputQueue::take_lines() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !waiting_.empty() || closed_; });
  std::vector<std::string> lines;
  lines.reserve(waiting_.size());
  for (auto& waiting : waiting_) {
    lines.push_back(std::move(waiting.line));
  }
  waiting_.clear();
  waiting_event_bytes_ = 0;
  // The lines just taken came before the first dropped event, and everything posted from now
  // on comes after the last one: the count goes between them.
  if (dropped_ > 0) {
    std::string notice = dropped_events_line(dropped_);
    dropped_ = 0;
    waiting_event_bytes_ = notice.size();
    waiting_.push_back({std::move(notice), true});
  }
  return lines;
}

void OutputQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace vediz::native_host
