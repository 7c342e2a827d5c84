/*
 * Answers from the shell's own notification state, asked afresh at each read, so no state is kept
 * between reads and Impl stays empty; a failed query gives nothing rather than false.
 */
#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <shellapi.h>

#include "native/platform/full_screen.h"
#include "native/platform/windows_readings.h"

namespace vediz::platform {

struct FullScreenReader::Impl {};

FullScreenReader::FullScreenReader() : impl_(std::make_unique<Impl>()) {}
FullScreenReader::~FullScreenReader() = default;

std::optional<bool> FullScreenReader::read() {
  QUERY_USER_NOTIFICATION_STATE state{};
  if (FAILED(::SHQueryUserNotificationState(&state))) {
    return std::nullopt;
  }
  return full_screen_from_notification_state(state);
}

}  // namespace vediz::platform
