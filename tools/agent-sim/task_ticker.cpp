/*
 * Turns the clock into task events by comparing the `now` of each call with two due times.
 */
#include "tools/agent-sim/task_ticker.h"

#include <cstdio>

namespace agent_sim {
namespace {

std::string task_id(std::uint64_t number) {
  char text[32];
  // NOLINTNEXTLINE(cert-err33-c): "task-" and at most twenty digits fit
  std::snprintf(text, sizeof text, "task-%06llu", static_cast<unsigned long long>(number));
  return text;
}

}  // namespace

TaskTicker::TaskTicker(std::chrono::milliseconds interval, Clock::time_point start)
    : interval_(interval), next_accept_(start + interval) {}

std::vector<TaskEvent> TaskTicker::advance(Clock::time_point now) {
  std::vector<TaskEvent> events;
  if (interval_.count() == 0) {
    return events;
  }
  // Settling first lets one late call end the running task and accept the next.
  if (settle_at_ && now >= *settle_at_) {
    events.push_back({TaskEvent::Kind::settled, current_task_});
    settle_at_.reset();
  }
  if (!settle_at_ && now >= next_accept_) {
    current_task_ = task_id(++tasks_started_);
    events.push_back({TaskEvent::Kind::accepted, current_task_});
    // Counted from `now`, so missed tasks are not made up: with a 1000 ms interval, acceptance at
    // 1300 settles from 1800.
    settle_at_ = now + interval_ / 2;
    next_accept_ = now + interval_;
  }
  return events;
}

}  // namespace agent_sim
