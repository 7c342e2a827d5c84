// The power source from the kernel's power supply folder (a fixture with its layout) and from a
// stand-in UPower on a private system bus.

#include "native/platform/power_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "tests/platform/private_bus.h"
#include "tests/platform/read_until.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

using Attributes = std::map<std::string, std::string>;
using Supplies = std::map<std::string, Attributes>;  // supply folder name → its attribute files

// Can be called again on the same folder: the files named are rewritten, and supplies not named
// stay. With no supplies the folder itself is still made, which is not the same as having no
// folder. The newline is there because the kernel ends its attribute values with one.
void write_supplies(const std::filesystem::path& folder, const Supplies& supplies) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, attributes] : supplies) {
    std::filesystem::create_directories(folder / name);
    for (const auto& [file, value] : attributes) {
      testing::write_file(folder / name / file, value + "\n");
    }
  }
}

const Attributes mains_online = {{"type", "Mains"}, {"online", "1"}};
const Attributes mains_offline = {{"type", "Mains"}, {"online", "0"}};
// The System scope marks a supply that powers the machine, unlike the Device scope of a
// peripheral's own battery.
const Attributes battery_discharging = {
    {"type", "Battery"}, {"status", "Discharging"}, {"scope", "System"}};
const Attributes battery_charging = {{"type", "Battery"}, {"status", "Charging"}};

// No system bus at all, so only the folder answers.
class PowerSupplyFolder : public ::testing::Test {
 protected:
  // Declared before the variable below, whose value is built from this path. Nothing creates
  // "no-bus", so connecting to it fails.
  testing::TempFolder temp;
  testing::ScopedVariable no_bus{"DBUS_SYSTEM_BUS_ADDRESS",
                                 "unix:path=" + (temp.path() / "no-bus").string()};
};

TEST_F(PowerSupplyFolder, ReadsTheMachinesOwnSupplies) {
  struct Case {
    const char* what;
    Supplies supplies;
    bool on_battery;
  };
  // The machine counts as on battery only when one of its own batteries discharges and no other
  // supply is online. In the USB-C case AC is 0 but the USB supply is 1, so the discharging BAT0
  // does not count. With two batteries, the charging BAT0 must not hide the discharging BAT1. A
  // battery without a status is not taken as discharging.
  const std::vector<Case> cases = {
      {"laptop plugged in", {{"AC", mains_online}, {"BAT0", battery_charging}}, false},
      {"laptop unplugged", {{"AC", mains_offline}, {"BAT0", battery_discharging}}, true},
      {"a second battery discharging",
       {{"ACAD", mains_offline}, {"BAT0", battery_charging}, {"BAT1", battery_discharging}},
       true},
      {"discharging although plugged in (a weak charger)",
       {{"AC", mains_online}, {"BAT0", battery_discharging}},
       false},
      {"charged through USB-C",
       {{"AC", mains_offline},
        {"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}}},
        {"BAT0", battery_discharging}},
       false},
      {"desktop", {{"AC", mains_online}}, false},
      {"no supplies at all", {}, false},
      {"a wireless mouse's battery on a desktop",
       {{"hidpp_battery_0", {{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}}}},
       false},
      {"a battery without status, unplugged",
       {{"AC", mains_offline}, {"BAT0", {{"type", "Battery"}}}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, since write_supplies would leave the supplies of the case before in
    // place.
    testing::TempFolder folder;
    write_supplies(folder.path() / "power_supply", c.supplies);
    PowerSourceReader reader(folder.path() / "power_supply");
    const auto power = reader.read();
    // Even an empty folder is an answer, that of a machine on mains.
    ASSERT_TRUE(power.has_value());
    EXPECT_EQ(power->on_battery, c.on_battery);
    EXPECT_FALSE(power->battery_saver);
  }
}

// No value, rather than mains, lets the caller tell "unknown" from "not on battery".
TEST_F(PowerSupplyFolder, NoFolderIsNoAnswer) {
  PowerSourceReader reader(temp.path() / "no-such-folder");
  EXPECT_FALSE(reader.read().has_value());
}

TEST_F(PowerSupplyFolder, FollowsAnUnplugWhileTheReaderLives) {
  const auto folder = temp.path() / "power_supply";
  write_supplies(folder, {{"AC", mains_online}, {"BAT0", battery_charging}});
  PowerSourceReader reader(folder);
  EXPECT_FALSE(reader.read()->on_battery);
  // The same reader must see the new values, so it may not keep its first answer.
  write_supplies(folder, {{"AC", mains_offline}, {"BAT0", battery_discharging}});
  EXPECT_TRUE(reader.read()->on_battery);
}

// UPower on a private bus given as the system bus; the folder says the opposite of UPower
// wherever UPower answers, so the answer shows who gave it.
class UPowerOnPrivateBus : public ::testing::Test {
 protected:
  // The members declared further down are already initialised when this body runs, so the folder
  // path can be used.
  UPowerOnPrivateBus() {
    write_supplies(folder, {{"AC", mains_offline}, {"BAT0", battery_discharging}});
  }

  void set_values(const std::string& values) { testing::write_file(values_file, values); }

  testing::TempFolder temp;
  // The order of the members matters: both paths are built from temp, and the variable at the end
  // needs the address of the running bus. It is also destroyed before the bus is.
  std::filesystem::path folder = temp.path() / "power_supply";
  std::filesystem::path values_file = temp.path() / "values";
  testing::PrivateBus bus;
  testing::ScopedVariable system_bus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
};

// False both for no answer and for the opposite one, so it can serve as the condition to wait for.
bool says(const std::optional<PowerSource>& power, bool on_battery) {
  return power && power->on_battery == on_battery;
}

TEST_F(UPowerOnPrivateBus, UPowersAnswerWinsAndIsFollowed) {
  // The fixture's folder says on battery, so an answer of mains can only come from UPower.
  set_values("OnBattery=false\n");
  testing::ServiceStandIn upower(bus, values_file, {"upower"});
  PowerSourceReader reader(folder);
  const auto on_battery = [](const auto& power) { return says(power, true); };
  const auto on_mains = [](const auto& power) { return says(power, false); };
  EXPECT_TRUE(on_mains(testing::read_until(reader, on_mains)));
  // UPower and the folder change places.
  set_values("OnBattery=true\n");
  // The folder now says mains, and so did UPower before the change. An answer of on battery can
  // therefore come neither from the folder nor from an old UPower value.
  write_supplies(folder, {{"AC", mains_online}, {"BAT0", battery_charging}});
  EXPECT_TRUE(on_battery(testing::read_until(reader, on_battery)));
}

TEST_F(UPowerOnPrivateBus, TheFolderAnswersWhenUPowerDoesNot) {
  struct Case {
    const char* what;
    const char* values;  // nullptr: no UPower on the bus
  };
  const std::vector<Case> cases = {
      {"no UPower on the bus", nullptr},
      {"UPower fails the question", "\n"},
      // Longer than the reader waits: the folder's answer comes instead, without the wait.
      {"UPower hangs", "OnBattery=false\nDelayMs=3000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled only for the cases that want a service, and ended with each round so that the next
    // case starts without it.
    std::optional<testing::ServiceStandIn> upower;
    if (c.values != nullptr) {
      set_values(c.values);
      upower.emplace(bus, values_file, std::vector<std::string>{"upower"});
    }
    PowerSourceReader reader(folder);
    const auto started = std::chrono::steady_clock::now();
    const auto power = reader.read();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(power.has_value());
    EXPECT_TRUE(power->on_battery);
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
  }
}

// A bus that accepts the connection but never answers it: the folder answers without the wait.
TEST_F(UPowerOnPrivateBus, AHungBusLeavesTheFolder) {
  // Frozen before the reader exists, so the reader never meets a working bus.
  bus.freeze();
  PowerSourceReader reader(folder);
  const auto started = std::chrono::steady_clock::now();
  const auto power = reader.read();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(power.has_value());
  EXPECT_TRUE(power->on_battery);
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(UPowerOnPrivateBus, ABusThatGoesAwayLeavesTheFolder) {
  set_values("OnBattery=false\n");
  // A bus held by pointer can be ended in the middle of the test, while the fixture's own lives
  // until the test is over.
  auto bus_of_its_own = std::make_unique<testing::PrivateBus>();
  testing::ScopedVariable own_bus{"DBUS_SYSTEM_BUS_ADDRESS", bus_of_its_own->address()};
  auto upower = std::make_unique<testing::ServiceStandIn>(*bus_of_its_own, values_file,
                                                          std::vector<std::string>{"upower"});
  PowerSourceReader reader(folder);
  const auto upowers_answer = [](const auto& power) { return says(power, false); };
  EXPECT_TRUE(upowers_answer(testing::read_until(reader, upowers_answer)));
  // The service goes before the bus it is connected to. The single read that follows must already
  // give the folder's answer, not UPower's last one.
  upower.reset();
  bus_of_its_own.reset();
  const auto power = reader.read();
  ASSERT_TRUE(power.has_value());
  EXPECT_TRUE(power->on_battery);
}

}  // namespace
}  // namespace vediz::platform
