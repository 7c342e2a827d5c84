#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <variant>

#include "native/lending/lending_rules.h"

namespace vediz::lending {

// How an agent that keeps ending on its own is started again: the wait doubles from the first
// to the longest; a run that lasted the steady time starts the waits over; so many ends within
// the window mean a retry will not mend it.
struct RestartTiming {
  std::chrono::seconds first_wait{5};
  std::chrono::seconds longest_wait{std::chrono::minutes{5}};
  std::chrono::seconds steady_run{std::chrono::minutes{10}};
  int crash_limit = 5;
  std::chrono::seconds crash_window{std::chrono::minutes{15}};
};

struct RestartAfter {
  std::chrono::seconds wait;
  int attempt;  // 1 for the first restart since the waits last started over
};
struct GiveUp {};
using CrashVerdict = std::variant<RestartAfter, GiveUp>;

// The agent's own ends and what to do about each. Pure: every call carries its time.
class CrashRestarts {
 public:
  explicit CrashRestarts(RestartTiming timing = {});

  void agent_started(TimePoint now);
  CrashVerdict agent_crashed(TimePoint now);
  // The user started or stopped lending: earlier crashes count no more.
  void clear();

 private:
  RestartTiming timing_;
  std::optional<TimePoint> started_at_;
  std::deque<TimePoint> crashes_;
  std::chrono::seconds next_wait_;
  int attempts_ = 0;
};

}  // namespace vediz::lending
