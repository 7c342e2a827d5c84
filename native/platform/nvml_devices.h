#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "native/platform/gpu_sensors.h"
#include "native/platform/nvml_api.h"

namespace vediz::platform {

// The NVML functions the GPU reader calls, resolved from the library by whoever loaded it.
struct NvmlFunctions {
  nvmlInit_v2_fn init = nullptr;
  nvmlShutdown_fn shutdown = nullptr;
  nvmlDeviceGetCount_v2_fn device_count = nullptr;
  nvmlDeviceGetHandleByIndex_v2_fn device_by_index = nullptr;
  nvmlDeviceGetName_fn name = nullptr;
  nvmlDeviceGetPciInfo_v3_fn pci_info = nullptr;
  nvmlDeviceGetTemperature_fn temperature = nullptr;
  nvmlDeviceGetPowerUsage_fn power_usage = nullptr;
  nvmlDeviceGetEnforcedPowerLimit_fn enforced_power_limit = nullptr;

  bool complete() const;
};

// "nvml:<bus id>" in the kernel's form of a PCI address ("0000:01:00.0": lower case, the domain
// in at least four digits) from NVML's ("00000000:01:00.0").
std::string nvml_sensor_id(std::string_view nvml_bus_id);

// Every GPU an initialised NVML reports. A GPU without a bus address is left out (it has no
// stable id), one without a name is named by its address, and a value the GPU does not report is
// nothing.
std::vector<GpuSensor> read_nvml_devices(const NvmlFunctions& nvml);

}  // namespace vediz::platform
