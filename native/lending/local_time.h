#pragma once

#include <chrono>

#include "native/lending/lending_rules.h"

namespace vediz::lending {

// Wall-clock time in the process's time zone, as the C library converts it (the TZ variable on
// POSIX systems). The only place the lending rules ask the system about time zones.
using LocalSeconds = std::chrono::local_seconds;

LocalSeconds to_local(TimePoint instant);

// The instant a wall-clock time stands for. A time the clock skips (moving forward) stands for
// the first instant after the skip; a time the clock shows twice (moving back) stands for its
// first occurrence.
TimePoint instant_of_wall_clock(LocalSeconds wall);

}  // namespace vediz::lending
