#pragma once

#include <optional>
#include <vector>

#include "native/lending/lending_rules.h"

namespace vediz::lending {

struct ScheduleAnswer {
  bool inside = false;
  // When `inside` next flips; nothing when it never does (no window at all, or windows that
  // together cover the whole week).
  std::optional<TimePoint> next_change;
};

// Whether `now` lies inside one of the weekly windows, read on the local wall clock, and when
// that answer next changes. Boundaries are the wall-clock times the user set, converted on the
// day they fall on (see instant_of_wall_clock for skipped and repeated hours); overlapping or
// touching windows count as one.
ScheduleAnswer schedule_at(const std::vector<WeeklyWindow>& windows, TimePoint now);

}  // namespace vediz::lending
