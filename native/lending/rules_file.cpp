/*
 * Turns the rules file's JSON text into LendingRules and back, and formats the UTC instants used
 * in it and in the names of files set aside. Reading goes from the root record to one reader per
 * section, and the first failure ends it and is returned to the caller, so no partly read rules
 * come out. Writing builds the same members from the rules. The two directions have to change
 * together, because the readers refuse members that are unknown or absent.
 */
#include "native/lending/rules_file.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "native/lending/strict_json.h"

namespace vediz::lending {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::string_view invalid_prefix = "出借规则无效";

// `target` is the name of the variable the first line declares, not an expression.
#define VEDIZ_TRY_RULE(target, expression)                                              \
  auto target = (expression); /* NOLINT(bugprone-macro-parentheses): a declared name */ \
  if (!(target)) {                                                                      \
    return (target).failure();                                                          \
  }

// The refused text is quoted through a JSON dump, so quotes and control characters in it show up
// escaped in the message.
Result<WallClockTime> read_wall_clock(const StrictRecord& record, std::string_view name) {
  VEDIZ_TRY_RULE(text, record.text(name));
  const auto time = parse_wall_clock_time(*text);
  if (!time) {
    return record.invalid(
        name, "应为 00:00 到 23:59 之间的“HH:MM”时间，实为 " + nlohmann::json(*text).dump());
  }
  return *time;
}

Result<WeeklyWindow> read_window(const StrictRecord& record) {
  // `members` is declared only because the macro needs a name; the call matters for its early
  // return, before any value is read.
  VEDIZ_TRY_RULE(members, record.check_members({"day", "start", "end"}));
  VEDIZ_TRY_RULE(day_name, record.text("day"));
  const auto day = weekday_from_name(*day_name);
  if (!day) {
    return record.invalid("day",
                          "应为 monday、tuesday、wednesday、thursday、friday、saturday、"
                          "sunday 之一，实为 " +
                              nlohmann::json(*day_name).dump());
  }
  VEDIZ_TRY_RULE(start, read_wall_clock(record, "start"));
  VEDIZ_TRY_RULE(end, read_wall_clock(record, "end"));
  // Start and end are checked one by one and not against each other; what a window means whose end
  // is not later than its start is left to the schedule code.
  return WeeklyWindow{*day, *start, *end};
}

Result<ScheduleRule> read_schedule(const StrictRecord& record) {
  VEDIZ_TRY_RULE(members, record.check_members({"enabled", "windows"}));
  VEDIZ_TRY_RULE(enabled, record.boolean("enabled"));
  VEDIZ_TRY_RULE(window_records, record.record_list("windows"));
  ScheduleRule rule{*enabled, {}};
  for (const auto& window_record : *window_records) {
    VEDIZ_TRY_RULE(window, read_window(window_record));
    // Windows keep the file's order, and repeated or overlapping ones are taken as they come.
    rule.windows.push_back(*window);
  }
  return rule;
}

Result<IdleRule> read_idle(const StrictRecord& record) {
  VEDIZ_TRY_RULE(members, record.check_members({"enabled", "minutes"}));
  VEDIZ_TRY_RULE(enabled, record.boolean("enabled"));
  // The bounds are applied before the cast to int below, so the cast cannot cut a value.
  VEDIZ_TRY_RULE(minutes, record.integer("minutes", idle_minutes_min, idle_minutes_max));
  return IdleRule{*enabled, static_cast<int>(*minutes)};
}

Result<ProgramRule> read_programs(const StrictRecord& record) {
  VEDIZ_TRY_RULE(members, record.check_members({"enabled", "names", "notWhileFullScreen"}));
  VEDIZ_TRY_RULE(enabled, record.boolean("enabled"));
  VEDIZ_TRY_RULE(names, record.text_list("names"));
  for (std::size_t index = 0; index < names->size(); ++index) {
    const auto& name = (*names)[index];
    // The index counts from zero, so a bad third name is reported as "names[2]".
    const auto element = "names[" + std::to_string(index) + "]";
    // A program's file name is never empty and never holds NUL: such an entry matches nothing.
    if (name.empty()) {
      return record.invalid(element, "不能为空");
    }
    if (name.find('\0') != std::string::npos) {
      return record.invalid(element, "不能含有 NUL 字符（U+0000）");
    }
  }
  VEDIZ_TRY_RULE(full_screen, record.boolean("notWhileFullScreen"));
  // Names are stored untrimmed, as the user wrote them; trimming happens when they are matched,
  // where a name of blanks alone is skipped.
  return ProgramRule{*enabled, std::move(*names), *full_screen};
}

Result<BatteryRule> read_battery(const StrictRecord& record) {
  VEDIZ_TRY_RULE(members, record.check_members({"enabled"}));
  VEDIZ_TRY_RULE(enabled, record.boolean("enabled"));
  return BatteryRule{*enabled};
}

Result<GpuRule> read_gpu(const StrictRecord& record) {
  VEDIZ_TRY_RULE(members, record.check_members({"enabled", "temperatureCelsius", "powerPercent"}));
  VEDIZ_TRY_RULE(enabled, record.boolean("enabled"));
  VEDIZ_TRY_RULE(temperature,
                 record.integer("temperatureCelsius", gpu_temperature_min, gpu_temperature_max));
  VEDIZ_TRY_RULE(power,
                 record.integer("powerPercent", gpu_power_percent_min, gpu_power_percent_max));
  return GpuRule{*enabled, static_cast<int>(*temperature), static_cast<int>(*power)};
}

Result<PauseNow> read_pause(const StrictRecord& record) {
  // The mode is read before the member check because it decides which members may appear: "until"
  // is required with mode "until" and refused with the other two.
  VEDIZ_TRY_RULE(mode, record.text("mode"));
  if (*mode == "none" || *mode == "indefinite") {
    VEDIZ_TRY_RULE(members, record.check_members({"mode"}));
    // The empty time is a filler; the time is used only with PauseMode::until.
    return PauseNow{*mode == "none" ? PauseMode::none : PauseMode::indefinite, {}};
  }
  if (*mode != "until") {
    return record.invalid(
        "mode", "应为 none、until、indefinite 之一，实为 " + nlohmann::json(*mode).dump());
  }
  VEDIZ_TRY_RULE(members, record.check_members({"mode", "until"}));
  VEDIZ_TRY_RULE(until_text, record.text("until"));
  const auto until = parse_utc_instant(*until_text);
  if (!until) {
    return record.invalid("until", "应为“YYYY-MM-DDTHH:MM:SSZ”格式的 UTC 时间，实为 " +
                                       nlohmann::json(*until_text).dump());
  }
  return PauseNow{PauseMode::until, *until};
}

std::string_view pause_mode_name(PauseMode mode) {
  switch (mode) {
    case PauseMode::none:
      return "none";
    case PauseMode::until:
      return "until";
    case PauseMode::indefinite:
      return "indefinite";
  }
  // Reached only by a value outside the enum, which is then written as no pause.
  return "none";
}

ordered_json pause_json(const PauseNow& pause) {
  ordered_json value = {{"mode", pause_mode_name(pause.mode)}};
  // Written for this mode alone, since read_pause refuses the member beside any other mode.
  if (pause.mode == PauseMode::until) {
    value["until"] = format_utc_instant(pause.until);
  }
  return value;
}

ordered_json schedule_json(const ScheduleRule& rule) {
  // Created as an array explicitly: a default JSON value would be null, and an empty schedule has
  // to be written as [].
  ordered_json windows = ordered_json::array();
  for (const auto& window : rule.windows) {
    // Each inner pair starts with a string, which makes the library build an object from the list
    // rather than nested arrays.
    windows.push_back({{"day", weekday_name(window.day)},
                       {"start", format_wall_clock_time(window.start)},
                       {"end", format_wall_clock_time(window.end)}});
  }
  return {{"enabled", rule.enabled}, {"windows", std::move(windows)}};
}

// Takes plain digits only, so a sign or blank gives nothing; "03" runs 0, then 0 * 10 + 3 = 3.
// Callers pass two or four characters, so the value cannot overflow; an empty text would give 0.
std::optional<unsigned> digits(std::string_view text) {
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

Result<LendingRules> parse_rules(std::string_view text) {
  VEDIZ_TRY_RULE(document, parse_strict_json(text, invalid_prefix));
  const StrictRecord root(*document, "", invalid_prefix);
  VEDIZ_TRY_RULE(members, root.check_members({"version", "schedule", "idle", "programs", "battery",
                                              "gpu", "pause"}));
  // Equal lower and upper bounds admit exactly one version.
  VEDIZ_TRY_RULE(version, root.integer("version", rules_file_version, rules_file_version));
  VEDIZ_TRY_RULE(schedule_record, root.record("schedule"));
  VEDIZ_TRY_RULE(schedule, read_schedule(*schedule_record));
  VEDIZ_TRY_RULE(idle_record, root.record("idle"));
  VEDIZ_TRY_RULE(idle, read_idle(*idle_record));
  VEDIZ_TRY_RULE(programs_record, root.record("programs"));
  VEDIZ_TRY_RULE(programs, read_programs(*programs_record));
  VEDIZ_TRY_RULE(battery_record, root.record("battery"));
  VEDIZ_TRY_RULE(battery, read_battery(*battery_record));
  VEDIZ_TRY_RULE(gpu_record, root.record("gpu"));
  VEDIZ_TRY_RULE(gpu, read_gpu(*gpu_record));
  VEDIZ_TRY_RULE(pause_record, root.record("pause"));
  VEDIZ_TRY_RULE(pause, read_pause(*pause_record));
  // Initialized by position: the order must follow the members of LendingRules. Schedule and
  // programs are moved because they own lists.
  return LendingRules{std::move(*schedule), *idle, std::move(*programs), *battery, *gpu, *pause};
}

#undef VEDIZ_TRY_RULE

std::string rules_text(const LendingRules& rules) {
  // The ordered JSON type keeps members in the order given here; the plain one would sort them by
  // name.
  const ordered_json document = {
      {"version", rules_file_version},
      {"schedule", schedule_json(rules.schedule)},
      {"idle", {{"enabled", rules.idle.enabled}, {"minutes", rules.idle.minutes}}},
      {"programs",
       {{"enabled", rules.programs.enabled},
        {"names", rules.programs.names},
        {"notWhileFullScreen", rules.programs.not_while_full_screen}}},
      {"battery", {{"enabled", rules.battery.enabled}}},
      {"gpu",
       {{"enabled", rules.gpu.enabled},
        {"temperatureCelsius", rules.gpu.temperature_celsius},
        {"powerPercent", rules.gpu.power_percent}}},
      {"pause", pause_json(rules.pause)},
  };
  return document.dump(2) + "\n";
}

std::string broken_file_name(std::string_view stem, TimePoint now) {
  std::string stamp = format_utc_instant(now);  // 2025-03-30T06:00:00Z
  // Colons are not allowed in Windows file names. The stamp is stripped before the stem is joined
  // on, so the hyphen in "lending-rules" survives while 2025-03-30T06:00:00Z becomes
  // 20250330T060000Z. Two calls within one second give the same name, so the caller has to handle
  // a name already in use.
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  return std::string(stem) + ".broken-" + stamp + ".json";
}

std::string broken_rules_file_name(TimePoint now) {
  return broken_file_name("lending-rules", now);
}

std::string format_utc_instant(TimePoint instant) {
  // Floor goes to the earlier midnight even before 1970, so the time of day is never negative: one
  // second before the epoch gives 1969-12-31 and 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(instant);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{instant - day};
  char text[32];
  // NOLINTNEXTLINE(cert-err33-c): a year of at most six characters leaves 22 of the 32
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::optional<TimePoint> parse_utc_instant(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  // The length check above makes these fixed offsets valid, so substr cannot throw; the separators
  // at 4, 7, 10, 13, 16 and 19 are already checked and skipped.
  const auto year = digits(text.substr(0, 4));
  const auto month = digits(text.substr(5, 2));
  const auto day = digits(text.substr(8, 2));
  const auto hours = digits(text.substr(11, 2));
  const auto minutes = digits(text.substr(14, 2));
  const auto seconds = digits(text.substr(17, 2));
  // Seconds stop at 59, so a leap second written as 60 is refused. Month and day are left to the
  // calendar check below.
  if (!year || !month || !day || !hours || !minutes || !seconds || *hours > 23 || *minutes > 59 ||
      *seconds > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)},
                                         std::chrono::month{*month}, std::chrono::day{*day}};
  // Catches what two digits can still get wrong: month 00 or 13, day 00, or 2025-02-30, and 02-29
  // outside leap years.
  if (!date.ok()) {
    return std::nullopt;
  }
  return TimePoint{std::chrono::sys_days{date}} + std::chrono::hours{*hours} +
         std::chrono::minutes{*minutes} + std::chrono::seconds{*seconds};
}

}  // namespace vediz::lending
