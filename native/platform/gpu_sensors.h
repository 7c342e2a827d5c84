#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vediz::platform {

struct GpuSensor {
  // Stable between reads: "nvml:<PCI bus id>" or "amdgpu:<card name>".
  std::string id;
  std::string name;
  std::optional<double> temperature_celsius;
  std::optional<double> power_percent;  // drawn, of the enforced power limit
  // Runtime-suspended (a laptop's GPU at rest): not read, so as not to wake it.
  bool asleep = false;
};

// The GPUs' temperatures and power draw: NVIDIA's through NVML, loaded when first needed
// (Linux: libnvidia-ml.so.1; Windows: nvml.dll from the system folder only), AMD's on Linux
// through the amdgpu hwmon files. Not thread-safe.
class GpuSensorReader {
 public:
  // `drm_folder` is the kernel's DRM class on Linux; tests pass a folder with its layout. An
  // NVIDIA GPU's power state is read from the PCI devices of the same sysfs tree
  // (<drm_folder>/../../bus/pci/devices/<bus id>). Windows ignores it.
  explicit GpuSensorReader(std::filesystem::path drm_folder = "/sys/class/drm");
  ~GpuSensorReader();
  GpuSensorReader(const GpuSensorReader&) = delete;
  GpuSensorReader& operator=(const GpuSensorReader&) = delete;

  // Empty when no GPU is found.
  std::vector<GpuSensor> read();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vediz::platform
