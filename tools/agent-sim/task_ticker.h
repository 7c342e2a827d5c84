#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace agent_sim {

struct TaskEvent {
  enum class Kind { accepted, settled };
  Kind kind;
  std::string task_id;
};

// The rhythm of simulated work: one task at a time, accepted every interval and settled half an
// interval later. A zero interval means no tasks.
class TaskTicker {
 public:
  using Clock = std::chrono::steady_clock;

  TaskTicker(std::chrono::milliseconds interval, Clock::time_point start);

  // The task events that fell due up to `now`, oldest first.
  std::vector<TaskEvent> advance(Clock::time_point now);

 private:
  std::chrono::milliseconds interval_;
  Clock::time_point next_accept_;
  std::optional<Clock::time_point> settle_at_;
  std::uint64_t tasks_started_ = 0;
  std::string current_task_;
};

}  // namespace agent_sim
