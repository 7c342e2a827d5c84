#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "native/platform/gio_bus_posix.h"
#include "native/platform/power_source.h"

// UPower's answer when it runs (it already leaves out the batteries of mice and headsets and
// knows the machine's own), else the kernel's power supply class read directly.

namespace vediz::platform {
namespace {

// The sampler reads this on a timer: a bus that does not connect or answer within this is treated
// as absent for this read, so a hung bus never holds the other rules' readings up.
constexpr int upower_timeout_ms = 500;

std::optional<bool> upower_on_battery(GDBusConnection* connection) {
  const auto value =
      gio::read_property(connection, "org.freedesktop.UPower", "/org/freedesktop/UPower",
                         "org.freedesktop.UPower", "OnBattery", upower_timeout_ms);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
    return std::nullopt;
  }
  return g_variant_get_boolean(value.get()) != FALSE;
}

struct PowerSupply {
  std::string type;    // "Mains", "Battery", "USB", "UPS", ...
  std::string online;  // external supplies: "1" when plugged in
  std::string status;  // batteries: "Charging", "Discharging", "Full", "Not charging", ...
  std::string scope;   // batteries: "Device" for a mouse's or a headset's, else empty or "System"
};

// The first line of a class attribute file; empty when it is missing.
std::string attribute(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::string line;
  std::getline(stream, line);
  return line;
}

std::optional<std::vector<PowerSupply>> power_supplies(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    return std::nullopt;
  }
  std::vector<PowerSupply> supplies;
  for (const auto& entry : entries) {
    const auto& path = entry.path();
    supplies.push_back({attribute(path / "type"), attribute(path / "online"),
                        attribute(path / "status"), attribute(path / "scope")});
  }
  return supplies;
}

// Plugged in when any external supply is online (a USB-C charger shows as "USB", not "Mains");
// else on battery when one of the machine's own batteries discharges. No battery: not on battery.
bool runs_on_battery(const std::vector<PowerSupply>& supplies) {
  for (const auto& supply : supplies) {
    if (supply.type != "Battery" && supply.online == "1") {
      return false;
    }
  }
  for (const auto& supply : supplies) {
    if (supply.type == "Battery" && supply.scope != "Device" && supply.status == "Discharging") {
      return true;
    }
  }
  return false;
}

}  // namespace

struct PowerSourceReader::Impl {
  explicit Impl(std::filesystem::path folder)
      : power_supply_folder(std::move(folder)),
        system_bus([] { return std::optional<std::string>(gio::system_bus_address()); },
                   upower_timeout_ms) {}

  std::filesystem::path power_supply_folder;
  gio::KeptConnection system_bus;
};

PowerSourceReader::PowerSourceReader(std::filesystem::path power_supply_folder)
    : impl_(std::make_unique<Impl>(std::move(power_supply_folder))) {}

PowerSourceReader::~PowerSourceReader() = default;

std::optional<PowerSource> PowerSourceReader::read() {
  if (GDBusConnection* bus = impl_->system_bus.get()) {
    if (const auto on_battery = upower_on_battery(bus)) {
      return PowerSource{.on_battery = *on_battery};
    }
  }
  const auto supplies = power_supplies(impl_->power_supply_folder);
  if (!supplies) {
    return std::nullopt;
  }
  return PowerSource{.on_battery = runs_on_battery(*supplies)};
}

}  // namespace vediz::platform
