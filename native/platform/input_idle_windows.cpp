#include <windows.h>

#include "native/platform/input_idle.h"
#include "native/platform/windows_readings.h"

namespace vediz::platform {

struct InputIdleReader::Impl {};

InputIdleReader::InputIdleReader() : impl_(std::make_unique<Impl>()) {}
InputIdleReader::~InputIdleReader() = default;

std::optional<InputIdle> InputIdleReader::read() {
  LASTINPUTINFO last{};
  last.cbSize = sizeof last;
  // Fails only where the process has no interactive window station (a service).
  if (!::GetLastInputInfo(&last)) {
    return std::nullopt;
  }
  // The input's stamp is the 32-bit tick count, so the 32-bit count is its match.
  return InputIdle{idle_between_ticks(last.dwTime, ::GetTickCount()), "windows"};
}

}  // namespace vediz::platform
