#include "native/lending/local_time.h"

#include <algorithm>
#include <ctime>

namespace vediz::lending {
namespace {

using std::chrono::days;
using std::chrono::seconds;

std::tm broken_down_local(std::time_t instant) {
  std::tm fields{};
#ifdef _WIN32
  localtime_s(&fields, &instant);
#else
  localtime_r(&instant, &fields);
#endif
  return fields;
}

seconds utc_offset_at(TimePoint instant) {
  return to_local(instant).time_since_epoch() - instant.time_since_epoch();
}

}  // namespace

LocalSeconds to_local(TimePoint instant) {
  const auto fields =
      broken_down_local(static_cast<std::time_t>(instant.time_since_epoch().count()));
  const std::chrono::year_month_day date{
      std::chrono::year{fields.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(fields.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
  return std::chrono::local_days{date} + std::chrono::hours{fields.tm_hour} +
         std::chrono::minutes{fields.tm_min} + seconds{fields.tm_sec};
}

TimePoint instant_of_wall_clock(LocalSeconds wall) {
  // Offsets change at most once around any wall-clock time, so the offsets a day before and a
  // day after are the only ones the time can have been shown with.
  const TimePoint as_if_utc{wall.time_since_epoch()};
  const TimePoint earlier_offset_guess = as_if_utc - utc_offset_at(as_if_utc - days{1});
  const TimePoint later_offset_guess = as_if_utc - utc_offset_at(as_if_utc + days{1});
  const TimePoint first = std::min(earlier_offset_guess, later_offset_guess);
  const TimePoint last = std::max(earlier_offset_guess, later_offset_guess);
  if (to_local(first) == wall) {
    return first;
  }
  if (to_local(last) == wall) {
    return last;
  }
  // Skipped: the first instant whose wall clock has passed the time lies between the guesses.
  TimePoint low = first;
  TimePoint high = last;
  if (to_local(low) >= wall || to_local(high) < wall) {
    return last;
  }
  while (high - low > seconds{1}) {
    const TimePoint middle = low + (high - low) / 2;
    if (to_local(middle) >= wall) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return high;
}

}  // namespace vediz::lending
