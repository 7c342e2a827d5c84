#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace vediz::provider_process {

// Counts since this process started, bumped by the agent's threads without a lock.
struct AgentActivity {
  std::atomic<std::uint64_t> starts{0};
  std::atomic<std::uint64_t> tasks_taken{0};
  std::atomic<std::uint64_t> tasks_settled{0};
  std::atomic<std::uint64_t> log_lines{0};
  // Lines no page saw: the oldest of those held back while no page looked.
  std::atomic<std::uint64_t> dropped_lines{0};
};

struct AgentActivityCounts {
  std::uint64_t starts = 0;
  std::uint64_t tasks_taken = 0;
  std::uint64_t tasks_settled = 0;
  std::uint64_t log_lines = 0;
  std::uint64_t dropped_lines = 0;
};

AgentActivityCounts counts_of(const AgentActivity& activity);

enum class TaskLine { none, taken, settled };

// Whether an agent's log line says it took a task or settled one, in the agent's two
// vocabularies: "task.accepted" / "task.settled" events, and a lease's "request started" /
// "state -> ... (request settled:" lines. Letters in any case.
TaskLine classify_task_line(std::string_view line);

}  // namespace vediz::provider_process
