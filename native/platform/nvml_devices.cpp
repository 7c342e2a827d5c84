/*
 * Turns what NVML reports into sensor records, calling the library only through the function table
 * passed in. The pointers are called without null tests, so the table must be complete, and NVML
 * must already be initialised, because nothing here starts or stops it. A device needs its handle
 * and PCI address to be listed; failures after that only leave gaps in its record.
 */
#include "native/platform/nvml_devices.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace vediz::platform {

bool NvmlFunctions::complete() const {
  return init != nullptr && shutdown != nullptr && device_count != nullptr &&
         device_by_index != nullptr && name != nullptr && pci_info != nullptr &&
         temperature != nullptr && power_usage != nullptr && enforced_power_limit != nullptr;
}

std::string nvml_sensor_id(std::string_view nvml_bus_id) {
  std::string address(nvml_bus_id);
  // Taken as unsigned char because std::tolower is undefined for negative values.
  std::transform(address.begin(), address.end(), address.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto domain_end = address.find(':');
  if (domain_end != std::string::npos && domain_end > 4) {
    const auto significant = address.find_first_not_of('0');
    // Strips leading zeros but keeps four domain digits: "00000000:01:00.0" has its colon at 8, so
    // min(8, 4) = 4 characters go, leaving "0000:01:00.0". A domain of "00012345" loses only its
    // three zeros.
    address.erase(0, std::min(significant, domain_end - 4));
  }
  return "nvml:" + address;
}

namespace {

std::optional<double> power_percent(const NvmlFunctions& nvml, nvmlDevice_t device) {
  unsigned int drawn_mw = 0;
  unsigned int limit_mw = 0;
  // A limit of zero would make the division meaningless, so it counts as not reported.
  if (nvml.power_usage(device, &drawn_mw) != NVML_SUCCESS ||
      nvml.enforced_power_limit(device, &limit_mw) != NVML_SUCCESS || limit_mw == 0) {
    return std::nullopt;
  }
  // Not clamped: 150000 of 300000 mW gives 50, and a draw above the limit gives more than 100.
  return 100.0 * drawn_mw / limit_mw;
}

}  // namespace

std::vector<GpuSensor> read_nvml_devices(const NvmlFunctions& nvml) {
  std::vector<GpuSensor> sensors;
  unsigned int count = 0;
  if (nvml.device_count(&count) != NVML_SUCCESS) {
    return sensors;
  }
  for (unsigned int index = 0; index < count; ++index) {
    nvmlDevice_t device = nullptr;
    nvmlPciInfo_t pci{};
    if (nvml.device_by_index(index, &device) != NVML_SUCCESS ||
        nvml.pci_info(device, &pci) != NVML_SUCCESS) {
      continue;
    }
    GpuSensor sensor;
    pci.busId[sizeof pci.busId - 1] = '\0';
    sensor.id = nvml_sensor_id(pci.busId);
    char name[NVML_DEVICE_NAME_V2_BUFFER_SIZE] = {};
    if (nvml.name(device, name, sizeof name) == NVML_SUCCESS && name[0] != '\0') {
      name[sizeof name - 1] = '\0';
      sensor.name = name;
    } else {
      // As the Linux reader names a GPU whose name it does not know.
      sensor.name = "NVIDIA GPU (" + sensor.id.substr(std::string_view("nvml:").size()) + ")";
    }
    unsigned int celsius = 0;
    if (nvml.temperature(device, NVML_TEMPERATURE_GPU, &celsius) == NVML_SUCCESS) {
      sensor.temperature_celsius = celsius;
    }
    sensor.power_percent = power_percent(nvml, device);
    sensors.push_back(std::move(sensor));
  }
  return sensors;
}

}  // namespace vediz::platform
