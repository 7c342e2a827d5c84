#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vediz::lending {

// Instants are whole seconds of UTC; the rules never need finer steps than a second.
using TimePoint = std::chrono::sys_seconds;

enum class Weekday { monday, tuesday, wednesday, thursday, friday, saturday, sunday };
inline constexpr int weekday_count = 7;

// A wall-clock time of day as the user set it, in minutes after midnight (0..1439).
struct WallClockTime {
  int minutes = 0;
  friend bool operator==(const WallClockTime&, const WallClockTime&) = default;
};

// A weekly lending window starting on `day` at `start`. An `end` at or before `start` lies on the
// next day, so `start` == `end` is a whole day of 24 wall-clock hours: a window is never empty.
struct WeeklyWindow {
  Weekday day = Weekday::monday;
  WallClockTime start;
  WallClockTime end;
  friend bool operator==(const WeeklyWindow&, const WeeklyWindow&) = default;
};

struct ScheduleRule {
  bool enabled = false;
  std::vector<WeeklyWindow> windows;
  friend bool operator==(const ScheduleRule&, const ScheduleRule&) = default;
};

inline constexpr int idle_minutes_min = 1;
inline constexpr int idle_minutes_max = 120;

struct IdleRule {
  bool enabled = false;
  int minutes = 3;
  friend bool operator==(const IdleRule&, const IdleRule&) = default;
};

// Listed programs (the sources match names the way their system spells them) and, under the same
// switch, any program in full screen when `not_while_full_screen` is set.
struct ProgramRule {
  bool enabled = false;
  std::vector<std::string> names;
  bool not_while_full_screen = false;
  friend bool operator==(const ProgramRule&, const ProgramRule&) = default;
};

struct BatteryRule {
  bool enabled = false;
  friend bool operator==(const BatteryRule&, const BatteryRule&) = default;
};

inline constexpr int gpu_temperature_min = 40;
inline constexpr int gpu_temperature_max = 110;
inline constexpr int gpu_power_percent_min = 10;
inline constexpr int gpu_power_percent_max = 100;
// A GPU that reached a ceiling counts as too hot or too hungry until it is this far below.
inline constexpr int gpu_temperature_margin = 5;
inline constexpr int gpu_power_percent_margin = 10;

// 95 % of the power limit: a card lent at full load sits at its limit, so the default lets
// lending run and only trips when the limit itself is exceeded or close to being reached by
// something else sharing the card.
struct GpuRule {
  bool enabled = false;
  int temperature_celsius = 83;
  int power_percent = 95;
  friend bool operator==(const GpuRule&, const GpuRule&) = default;
};

enum class PauseMode { none, until, indefinite };

// "Pause now": none, until a time point (ends by itself), or until the user resumes.
struct PauseNow {
  PauseMode mode = PauseMode::none;
  TimePoint until{};  // only for PauseMode::until
  friend bool operator==(const PauseNow&, const PauseNow&) = default;
};

// Every rule is off by default: lending with default rules is lending with no rules at all.
struct LendingRules {
  ScheduleRule schedule;
  IdleRule idle;
  ProgramRule programs;
  BatteryRule battery;
  GpuRule gpu;
  PauseNow pause;
  friend bool operator==(const LendingRules&, const LendingRules&) = default;
};

// Whether the pause still holds at `now`; a pause until a time point is over once it is reached.
bool pause_holds(const PauseNow& pause, TimePoint now);

// The stable English names the rules file uses for weekdays ("monday" ... "sunday").
std::string_view weekday_name(Weekday day);
std::optional<Weekday> weekday_from_name(std::string_view name);

// "HH:MM" with two digits each, 00:00 to 23:59.
std::optional<WallClockTime> parse_wall_clock_time(std::string_view text);
std::string format_wall_clock_time(WallClockTime time);

}  // namespace vediz::lending
