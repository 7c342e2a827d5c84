#include <windows.h>

#include "native/platform/power_source.h"
#include "native/platform/windows_readings.h"

namespace vediz::platform {

struct PowerSourceReader::Impl {};

PowerSourceReader::PowerSourceReader(std::filesystem::path /*power_supply_folder*/)
    : impl_(std::make_unique<Impl>()) {}
PowerSourceReader::~PowerSourceReader() = default;

std::optional<PowerSource> PowerSourceReader::read() {
  SYSTEM_POWER_STATUS status{};
  if (!::GetSystemPowerStatus(&status)) {
    return std::nullopt;
  }
  // mingw-w64's headers still name SystemStatusFlag (Windows 10's battery saver) by its old
  // name, Reserved1.
  return power_source_from_status(status.ACLineStatus, status.BatteryFlag, status.Reserved1);
}

}  // namespace vediz::platform
