/*
 * Counts an agent's crashes and answers each with a growing wait or with giving up, working from
 * the times the caller passes in.
 */
#include "native/lending/crash_restarts.h"

#include <algorithm>

namespace vediz::lending {

CrashRestarts::CrashRestarts(RestartTiming timing)
    : timing_(timing), next_wait_(timing.first_wait) {}

void CrashRestarts::agent_started(TimePoint now) {
  started_at_ = now;
}

CrashVerdict CrashRestarts::agent_crashed(TimePoint now) {
  if (started_at_ && now - *started_at_ >= timing_.steady_run) {
    next_wait_ = timing_.first_wait;
    attempts_ = 0;
  }
  // Without a new start, a second crash cannot count as the end of a steady run.
  started_at_.reset();
  crashes_.push_back(now);
  while (!crashes_.empty() && now - crashes_.front() >= timing_.crash_window) {
    crashes_.pop_front();
  }
  if (static_cast<int>(crashes_.size()) >= timing_.crash_limit) {
    clear();
    return GiveUp{};
  }
  const RestartAfter verdict{next_wait_, ++attempts_};
  // With the default timing and short runs the waits go 5, 10, 20, 40 seconds; a fifth crash
  // within 15 minutes gives up instead.
  next_wait_ = std::min(next_wait_ * 2, timing_.longest_wait);
  return verdict;
}

void CrashRestarts::clear() {
  started_at_.reset();
  crashes_.clear();
  next_wait_ = timing_.first_wait;
  attempts_ = 0;
}

}  // namespace vediz::lending
