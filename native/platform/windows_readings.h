#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "native/platform/power_source.h"

namespace vediz::platform {

// What the Windows sources make of the raw values the system hands back, apart from the calls
// that fetch them.

// From SYSTEM_POWER_STATUS: ACLineStatus, BatteryFlag and SystemStatusFlag. Nothing when the
// system knows neither the mains state nor that there is no battery.
std::optional<PowerSource> power_source_from_status(std::uint8_t ac_line_status,
                                                    std::uint8_t battery_flag,
                                                    std::uint8_t system_status_flag);

// The time since the last input from two tick counts of the 32-bit millisecond clock, which
// wraps every 49.7 days.
std::chrono::milliseconds idle_between_ticks(std::uint32_t last_input_tick, std::uint32_t now_tick);

// Whether a QUERY_USER_NOTIFICATION_STATE says that a program fills the screen.
bool full_screen_from_notification_state(int state);

}  // namespace vediz::platform
