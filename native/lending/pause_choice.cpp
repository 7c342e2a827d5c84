/*
 * Turns a pause choice's name into its enumerator, and a choice into a pause setting that ends at
 * an instant or has no end.
 */
#include "native/lending/pause_choice.h"

#include "native/lending/local_time.h"

namespace vediz::lending {

std::optional<PauseChoice> pause_choice_from_name(std::string_view name) {
  if (name == "one_hour") {
    return PauseChoice::one_hour;
  }
  if (name == "four_hours") {
    return PauseChoice::four_hours;
  }
  if (name == "until_morning") {
    return PauseChoice::until_morning;
  }
  if (name == "until_resumed") {
    return PauseChoice::until_resumed;
  }
  return std::nullopt;
}

PauseNow pause_for(PauseChoice choice, TimePoint now) {
  switch (choice) {
    case PauseChoice::one_hour:
      return {PauseMode::until, now + std::chrono::hours{1}};
    case PauseChoice::four_hours:
      return {PauseMode::until, now + std::chrono::hours{4}};
    case PauseChoice::until_morning: {
      // Days are added on the local wall clock and converted last, so 22:00 on the 3rd gives 08:00
      // on the 4th even if the clocks change overnight.
      const auto today = std::chrono::floor<std::chrono::days>(to_local(now));
      return {PauseMode::until,
              instant_of_wall_clock(today + std::chrono::days{1} + std::chrono::hours{8})};
    }
    case PauseChoice::until_resumed:
      return {PauseMode::indefinite, {}};
  }
  return {};
}

}  // namespace vediz::lending
