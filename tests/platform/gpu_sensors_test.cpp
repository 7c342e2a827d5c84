// The GPU reader against the stand-in NVIDIA library (tools/nvml-sim, found through the library
// path the test's CTest entry sets) and against a sysfs fixture with the kernel's layout.

#include "native/platform/gpu_sensors.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_variable.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

struct Expected {
  std::string id;
  std::string name;
  std::optional<double> temperature_celsius;
  std::optional<double> power_percent;
  bool asleep = false;
};

// Rows are matched by position, so the order in which the reader lists its GPUs is checked too.
void expect_sensors(const std::vector<GpuSensor>& sensors, const std::vector<Expected>& expected) {
  // Must be an ASSERT: with fewer sensors than expected rows, the loop would index past the end.
  // It leaves this helper only, and the calling test carries on.
  ASSERT_EQ(sensors.size(), expected.size());
  for (size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(expected[index].id);
    const auto& sensor = sensors[index];
    EXPECT_EQ(sensor.id, expected[index].id);
    EXPECT_EQ(sensor.name, expected[index].name);
    // Presence is compared on its own, so a value that only one side has is reported here and
    // never dereferenced below.
    EXPECT_EQ(sensor.temperature_celsius.has_value(),
              expected[index].temperature_celsius.has_value());
    if (sensor.temperature_celsius && expected[index].temperature_celsius) {
      EXPECT_DOUBLE_EQ(*sensor.temperature_celsius, *expected[index].temperature_celsius);
    }
    EXPECT_EQ(sensor.power_percent.has_value(), expected[index].power_percent.has_value());
    if (sensor.power_percent && expected[index].power_percent) {
      // The percentage is a quotient, so a tiny rounding difference is allowed.
      EXPECT_NEAR(*sensor.power_percent, *expected[index].power_percent, 1e-9);
    }
    EXPECT_EQ(sensor.asleep, expected[index].asleep);
  }
}

// A sysfs tree of the test's own: <root>/class/drm and <root>/bus/pci/devices.
class SysfsFixture {
 public:
  std::filesystem::path drm() const { return temp_.path() / "class" / "drm"; }
  std::filesystem::path pci_device(const std::string& bus_id) const {
    return temp_.path() / "bus" / "pci" / "devices" / bus_id;
  }
  const std::filesystem::path& root() const { return temp_.path(); }

  // Creates the parent folders, so a caller can name a file at any depth. The newline is added
  // even to an empty value, which leaves a file holding just a line end.
  void write(const std::filesystem::path& file, const std::string& value) const {
    std::filesystem::create_directories(file.parent_path());
    testing::write_file(file, value + "\n");
  }

 private:
  testing::TempFolder temp_;
};

class NvmlStandIn : public ::testing::Test {
 protected:
  // The DRM folder exists but stays empty, so every sensor in these tests comes from the NVIDIA
  // side.
  NvmlStandIn() { std::filesystem::create_directories(sysfs.drm()); }

  // Replaces the whole list. A line holds bus id, name, temperature, power draw and power limit,
  // separated by tabs, with "-" for a sensor the GPU lacks.
  void set_gpus(const std::string& lines) { testing::write_file(gpus_file, lines); }

  // The device queries the stand-in answered, as "<function> <bus id>" lines.
  std::string calls() const {
    return std::filesystem::exists(calls_file) ? testing::read_file(calls_file) : "";
  }

  // The order of these members matters: the file paths are built from sysfs, and the variables
  // from the file paths.
  SysfsFixture sysfs;
  std::filesystem::path gpus_file = sysfs.root() / "gpus";
  std::filesystem::path calls_file = sysfs.root() / "calls";
  testing::ScopedVariable gpus_variable{"VEDIZ_NVML_SIM_FILE", gpus_file.string()};
  testing::ScopedVariable calls_variable{"VEDIZ_NVML_SIM_CALLS", calls_file.string()};
};

TEST_F(NvmlStandIn, ReadsEachGpusTemperatureAndShareOfItsPowerLimit) {
  struct Case {
    const char* what;
    std::string gpus;
    std::vector<Expected> expected;
  };
  // The ids show the bus id being normalised: 00000000:0A:00.0 becomes 0000:0a:00.0, with a
  // four-digit domain and lower-case hex. Power is draw over limit, so 190000 of 450000 is about
  // 42.2 percent. A limit of 0 must give no percentage, not a division by zero.
  const std::vector<Case> cases = {
      {"two GPUs",
       "00000000:01:00.0\tNVIDIA GeForce RTX 4090\t61\t190000\t450000\n"
       "00000000:0A:00.0\tNVIDIA GeForce RTX 3060\t84\t170000\t170000\n",
       {{"nvml:0000:01:00.0", "NVIDIA GeForce RTX 4090", 61, 190000.0 / 450000.0 * 100, false},
        {"nvml:0000:0a:00.0", "NVIDIA GeForce RTX 3060", 84, 100, false}}},
      {"sensors the GPU does not have",
       "00000000:01:00.0\tNVIDIA Tesla\t-\t-\t250000\n",
       {{"nvml:0000:01:00.0", "NVIDIA Tesla", std::nullopt, std::nullopt, false}}},
      {"no enforced power limit",
       "00000000:01:00.0\tNVIDIA Tesla\t40\t90000\t0\n",
       {{"nvml:0000:01:00.0", "NVIDIA Tesla", 40, std::nullopt, false}}},
      {"a driver without GPUs", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_gpus(c.gpus);
    // A new reader for each case, since a reader keeps names from earlier reads.
    GpuSensorReader reader(sysfs.drm());
    expect_sensors(reader.read(), c.expected);
  }
}

TEST_F(NvmlStandIn, ASleepingGpuIsNamedButNotRead) {
  set_gpus(
      "00000000:01:00.0\tNVIDIA GeForce RTX 4060 Laptop GPU\t48\t30000\t80000\n"
      "00000000:02:00.0\tNVIDIA RTX A1000\t50\t10000\t40000\n");
  // The reader is handed only the drm path, yet has to find this file under bus/pci/devices of the
  // same root. The folder uses the short bus id, the list above the long one.
  sysfs.write(sysfs.pci_device("0000:01:00.0") / "power" / "runtime_status", "suspended");
  sysfs.write(sysfs.pci_device("0000:02:00.0") / "power" / "runtime_status", "active");
  GpuSensorReader reader(sysfs.drm());
  // The first GPU has not been awake for this reader yet, so its name is made from the bus id. The
  // second draws 10000 of 40000, which is 25 percent.
  expect_sensors(reader.read(), {{"nvml:0000:01:00.0", "NVIDIA GPU (0000:01:00.0)", std::nullopt,
                                  std::nullopt, true},
                                 {"nvml:0000:02:00.0", "NVIDIA RTX A1000", 50, 25, false}});
  const auto queries = calls();
  EXPECT_EQ(queries.find("nvmlDeviceGetTemperature 00000000:01:00.0"), std::string::npos)
      << queries;
  EXPECT_EQ(queries.find("nvmlDeviceGetPowerUsage 00000000:01:00.0"), std::string::npos);
  // The awake GPU's query has to be in the log; otherwise the missing lines checked above would
  // prove nothing.
  EXPECT_NE(queries.find("nvmlDeviceGetTemperature 00000000:02:00.0"), std::string::npos);

  // Awake, then asleep again: it keeps the name it had.
  sysfs.write(sysfs.pci_device("0000:01:00.0") / "power" / "runtime_status", "active");
  // This read is needed for more than its check: it is the moment the reader learns the real name,
  // which the next read must still show.
  EXPECT_EQ(reader.read().at(0).name, "NVIDIA GeForce RTX 4060 Laptop GPU");
  sysfs.write(sysfs.pci_device("0000:01:00.0") / "power" / "runtime_status", "suspended");
  expect_sensors(reader.read(), {{"nvml:0000:01:00.0", "NVIDIA GeForce RTX 4060 Laptop GPU",
                                  std::nullopt, std::nullopt, true},
                                 {"nvml:0000:02:00.0", "NVIDIA RTX A1000", 50, 25, false}});
}

TEST_F(NvmlStandIn, FollowsChangingValuesWhileTheReaderLives) {
  set_gpus("00000000:01:00.0\tNVIDIA GeForce RTX 4090\t61\t190000\t450000\n");
  GpuSensorReader reader(sysfs.drm());
  EXPECT_EQ(reader.read().at(0).temperature_celsius, 61);
  // The list is rewritten under a living reader, so values kept from the first read would show up
  // as 61 instead of 88.
  set_gpus("00000000:01:00.0\tNVIDIA GeForce RTX 4090\t88\t450000\t450000\n");
  const auto hot = reader.read();
  EXPECT_EQ(hot.at(0).temperature_celsius, 88);
  EXPECT_EQ(hot.at(0).power_percent, 100);
}

TEST_F(NvmlStandIn, ADriverThatDoesNotStartMeansNoNvidiaGpuAndIsNotAskedAgain) {
  testing::ScopedVariable no_driver{"VEDIZ_NVML_SIM_FILE", std::nullopt};
  GpuSensorReader reader(sysfs.drm());
  EXPECT_TRUE(reader.read().empty());
  set_gpus("00000000:01:00.0\tNVIDIA GeForce RTX 4090\t61\t190000\t450000\n");
  ::setenv("VEDIZ_NVML_SIM_FILE", gpus_file.c_str(), 1);
  // The list is valid now, but this reader has already failed to start the driver and must not try
  // again.
  EXPECT_TRUE(reader.read().empty());
  // A new reader does find the GPU, which shows that the empty answer above came from the old
  // reader's memory and not from the setup.
  EXPECT_EQ(GpuSensorReader(sysfs.drm()).read().size(), 1U);
}

// The amdgpu driver's files, and what else a DRM folder holds.
class AmdGpuFolder : public ::testing::Test {
 protected:
  // The hwmon folder takes the number after "card", so card10 gets hwmon10; the name must
  // therefore start with those four letters. A key may hold a slash, as "power/runtime_status"
  // does, and becomes a nested path.
  void card(const std::string& card, const std::map<std::string, std::string>& hwmon_files,
            const std::map<std::string, std::string>& device_files = {}) {
    const auto device = sysfs.drm() / card / "device";
    for (const auto& [file, value] : hwmon_files) {
      sysfs.write(device / "hwmon" / ("hwmon" + card.substr(4)) / file, value);
    }
    for (const auto& [file, value] : device_files) {
      sysfs.write(device / file, value);
    }
  }

  SysfsFixture sysfs;
};

TEST_F(AmdGpuFolder, ReadsEveryAwakeAmdgpuCard) {
  // Temperatures are in thousandths of a degree, and the one expected is 71500, the highest of the
  // three, as 71.5. Power is 150000000 of 300000000, so 50 percent.
  card("card0",
       {{"name", "amdgpu"},
        {"temp1_input", "55000"},
        {"temp2_input", "71500"},
        {"temp3_input", "60000"},
        {"power1_average", "150000000"},
        {"power1_cap", "300000000"}},
       {{"product_name", "AMD Radeon RX 7900 XTX"}, {"power/runtime_status", "active"}});
  // A connector of card0; its device leads to the card's own device in sysfs.
  std::filesystem::create_directories(sysfs.drm() / "card0-DP-1");
  // Following this link reaches card0's sensors a second time, so a reader that took connectors
  // for cards would list card0 twice.
  std::filesystem::create_directory_symlink(sysfs.drm() / "card0" / "device",
                                            sysfs.drm() / "card0-DP-1" / "device");
  // Newer kernels give the instant draw only.
  card("card1", {{"name", "amdgpu"},
                 {"temp1_input", "40000"},
                 {"power1_input", "30000000"},
                 {"power1_cap", "120000000"}});
  // The sensor files hold good values on purpose: a suspended card must come back without them,
  // though its name is still given.
  card("card2",
       {{"name", "amdgpu"},
        {"temp1_input", "35000"},
        {"power1_average", "5000000"},
        {"power1_cap", "90000000"}},
       {{"product_name", "AMD Radeon RX 7600S"}, {"power/runtime_status", "suspended"}});
  // An empty product name counts as none, so the name is made from the card's folder.
  card("card3", {{"name", "amdgpu"}, {"temp1_input", "45000"}}, {{"product_name", ""}});
  // Has a temperature but belongs to another driver, so it must not be listed.
  card("card4", {{"name", "i915"}, {"temp1_input", "90000"}});
  // A draw without a cap gives no percentage. The number also tests the order: card10 is expected
  // after card3, where sorting by text would put it right after card1.
  card("card10", {{"name", "amdgpu"}, {"power1_average", "1000000"}});
  sysfs.write(sysfs.drm() / "renderD128" / "dev", "226:128");

  GpuSensorReader reader(sysfs.drm());
  expect_sensors(reader.read(),
                 {
                     {"amdgpu:card0", "AMD Radeon RX 7900 XTX", 71.5, 50, false},
                     {"amdgpu:card1", "AMD Radeon (card1)", 40, 25, false},
                     {"amdgpu:card2", "AMD Radeon RX 7600S", std::nullopt, std::nullopt, true},
                     {"amdgpu:card3", "AMD Radeon (card3)", 45, std::nullopt, false},
                     {"amdgpu:card10", "AMD Radeon (card10)", std::nullopt, std::nullopt, false},
                 });
}

// A missing folder has to give an empty list, not an exception.
TEST_F(AmdGpuFolder, NoDrmFolderIsNoGpu) {
  GpuSensorReader reader(sysfs.root() / "no-such-class" / "drm");
  EXPECT_TRUE(reader.read().empty());
}

}  // namespace
}  // namespace vediz::platform
