#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace vediz::platform {

struct PowerSource {
  bool on_battery = false;
  bool battery_saver = false;  // Windows' battery saver is on
};

// Where the machine draws its power from. A machine without a battery answers "not on battery";
// nothing is an answer only when the system does not say at all.
class PowerSourceReader {
 public:
  // `power_supply_folder` is the kernel's power supply class on Linux, read when the system bus
  // has no UPower; tests pass a folder of their own with the same layout. Windows ignores it.
  explicit PowerSourceReader(std::filesystem::path power_supply_folder = "/sys/class/power_supply");
  ~PowerSourceReader();
  PowerSourceReader(const PowerSourceReader&) = delete;
  PowerSourceReader& operator=(const PowerSourceReader&) = delete;

  std::optional<PowerSource> read();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vediz::platform
