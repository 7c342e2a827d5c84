#include "native/lending/weekly_schedule.h"

#include <algorithm>

#include "native/lending/local_time.h"

namespace vediz::lending {
namespace {

using std::chrono::days;
using std::chrono::local_days;
using std::chrono::minutes;

struct Span {
  TimePoint begin;
  TimePoint end;
};

// A window lasts at most a day, so the windows that started two days back are the oldest that
// can still matter, and two weeks ahead always holds the next start of any window there is.
constexpr days days_back{2};
constexpr days days_ahead{15};
// A span running this far past `now` covers the whole week: it never ends.
constexpr days endless{8};

bool starts_on(const WeeklyWindow& window, local_days day) {
  const auto iso = std::chrono::weekday{day}.iso_encoding();  // Monday 1 ... Sunday 7
  return static_cast<unsigned>(window.day) + 1 == iso;
}

std::vector<Span> spans_around(const std::vector<WeeklyWindow>& windows, local_days today) {
  std::vector<Span> spans;
  for (local_days day = today - days_back; day <= today + days_ahead; day += days{1}) {
    for (const auto& window : windows) {
      if (!starts_on(window, day)) {
        continue;
      }
      const local_days end_day = window.end.minutes <= window.start.minutes ? day + days{1} : day;
      const Span span{instant_of_wall_clock(day + minutes{window.start.minutes}),
                      instant_of_wall_clock(end_day + minutes{window.end.minutes})};
      // A window lying wholly in an hour the clock skips does not happen that day.
      if (span.end > span.begin) {
        spans.push_back(span);
      }
    }
  }
  return spans;
}

std::vector<Span> merged(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> result;
  for (const auto& span : spans) {
    if (!result.empty() && span.begin <= result.back().end) {
      result.back().end = std::max(result.back().end, span.end);
    } else {
      result.push_back(span);
    }
  }
  return result;
}

}  // namespace

ScheduleAnswer schedule_at(const std::vector<WeeklyWindow>& windows, TimePoint now) {
  const local_days today = std::chrono::floor<days>(to_local(now));
  for (const auto& span : merged(spans_around(windows, today))) {
    if (now < span.begin) {
      return {false, span.begin};
    }
    if (now < span.end) {
      if (span.end - now > endless) {
        return {true, std::nullopt};
      }
      return {true, span.end};
    }
  }
  return {false, std::nullopt};
}

}  // namespace vediz::lending
