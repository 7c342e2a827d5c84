#pragma once

#include <chrono>
#include <optional>

namespace vediz::shell {

// How long the tray keeps trying to put its icon into a notification area that does not take it:
// at logon the app may start before Explorer's notification area is up.
inline constexpr std::chrono::minutes tray_icon_patience{5};

// The wait before the next try after `failed_tries` failed tries in a row (1 for the first):
// every second for the first half minute, then every five seconds; nothing once the waits so far
// add up to the patience, and the tray gives up.
std::optional<std::chrono::milliseconds> tray_icon_retry_delay(unsigned failed_tries);

}  // namespace vediz::shell
