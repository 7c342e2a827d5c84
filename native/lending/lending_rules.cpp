/*
 * Holds the small conversions behind the rules: whether a pause still holds, weekdays to and from
 * names, and times of day to and from "HH:MM". Parsers return nothing for text that does not match
 * exactly.
 */
#include "native/lending/lending_rules.h"

#include <array>
#include <cstddef>

namespace vediz::lending {
namespace {

// Must stay in the order of the Weekday enum: both lookups below cast between an index here and an
// enum value.
constexpr std::array<std::string_view, weekday_count> weekday_names = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

std::optional<int> two_digits(std::string_view text) {
  // Checking each character also refuses signs and spaces, which a general number parser might
  // accept.
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
    return std::nullopt;
  }
  return (text[0] - '0') * 10 + (text[1] - '0');
}

}  // namespace

bool pause_holds(const PauseNow& pause, TimePoint now) {
  switch (pause.mode) {
    case PauseMode::none:
      return false;
    case PauseMode::until:
      return now < pause.until;
    case PauseMode::indefinite:
      return true;
  }
  return false;
}

std::string_view weekday_name(Weekday day) {
  return weekday_names[static_cast<std::size_t>(day)];
}

std::optional<Weekday> weekday_from_name(std::string_view name) {
  for (std::size_t index = 0; index < weekday_names.size(); ++index) {
    if (weekday_names[index] == name) {
      return static_cast<Weekday>(index);
    }
  }
  return std::nullopt;
}

std::optional<WallClockTime> parse_wall_clock_time(std::string_view text) {
  // The exact length keeps both substr calls in range and refuses "8:30", which lacks its leading
  // zero.
  if (text.size() != 5 || text[2] != ':') {
    return std::nullopt;
  }
  const auto hours = two_digits(text.substr(0, 2));
  const auto minutes = two_digits(text.substr(3, 2));
  if (!hours || !minutes || *hours > 23 || *minutes > 59) {
    return std::nullopt;
  }
  // "08:30" gives 8 * 60 + 30 = 510.
  return WallClockTime{*hours * 60 + *minutes};
}

// Expects 0..1439, as the digits are computed without a range check: 510 gives 8 and 30, written
// around the template's colon as "08:30".
std::string format_wall_clock_time(WallClockTime time) {
  const int hours = time.minutes / 60;
  const int minutes = time.minutes % 60;
  std::string text = "00:00";
  text[0] = static_cast<char>('0' + hours / 10);
  text[1] = static_cast<char>('0' + hours % 10);
  text[3] = static_cast<char>('0' + minutes / 10);
  text[4] = static_cast<char>('0' + minutes % 10);
  return text;
}

}  // namespace vediz::lending
