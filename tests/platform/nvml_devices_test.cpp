#include "native/platform/nvml_devices.h"

#include <gtest/gtest.h>

namespace vediz::platform {
namespace {

// The same GPU must get the same id from every source that names it by its PCI address.
TEST(NvmlSensorId, IsTheKernelsFormOfNvmlsBusAddress) {
  struct Case {
    const char* nvml;
    const char* id;
  };
  for (const auto& c : std::vector<Case>{
           {"00000000:01:00.0", "nvml:0000:01:00.0"},
           {"0000000A:3B:1F.7", "nvml:000a:3b:1f.7"},
           {"00010000:01:00.0", "nvml:10000:01:00.0"},
           {"0000:01:00.0", "nvml:0000:01:00.0"},
       }) {
    EXPECT_EQ(nvml_sensor_id(c.nvml), c.id) << c.nvml;
  }
}

}  // namespace
}  // namespace vediz::platform
