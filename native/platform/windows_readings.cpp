#include "native/platform/windows_readings.h"

#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <shellapi.h>

namespace vediz::platform {

std::optional<PowerSource> power_source_from_status(std::uint8_t ac_line_status,
                                                    std::uint8_t battery_flag,
                                                    std::uint8_t system_status_flag) {
  constexpr std::uint8_t unknown = 255;
  constexpr std::uint8_t no_system_battery = 128;
  const bool battery_saver = system_status_flag == 1;
  switch (ac_line_status) {
    case 0:
      return PowerSource{true, battery_saver};
    case 1:
      return PowerSource{false, battery_saver};
    default:
      // 255, "unknown", also sets the no-battery bit: only a known flag may say so.
      if (battery_flag != unknown && (battery_flag & no_system_battery) != 0) {
        return PowerSource{false, battery_saver};
      }
      return std::nullopt;
  }
}

std::chrono::milliseconds idle_between_ticks(std::uint32_t last_input_tick,
                                             std::uint32_t now_tick) {
  // The input's stamp may run a clock tick ahead of the count read after it; that is input now,
  // not input 49.7 days ago.
  constexpr std::uint32_t tolerated_lead = 60'000;
  if (static_cast<std::uint32_t>(last_input_tick - now_tick) < tolerated_lead) {
    return std::chrono::milliseconds(0);
  }
  return std::chrono::milliseconds(static_cast<std::uint32_t>(now_tick - last_input_tick));
}

bool full_screen_from_notification_state(int state) {
  switch (state) {
    case QUNS_RUNNING_D3D_FULL_SCREEN:
    case QUNS_PRESENTATION_MODE:
    case QUNS_BUSY:  // a full-screen program that is not Direct3D's, a video for one
      return true;
    default:
      // The screen saver or a locked session (QUNS_NOT_PRESENT), quiet time, a Store app in
      // front, or a desktop that takes notifications.
      return false;
  }
}

}  // namespace vediz::platform
