#include <windows.h>

#include "native/platform/gpu_sensors.h"
#include "native/platform/nvml_devices.h"

namespace vediz::platform {
namespace {

template <typename Function>
void resolve(HMODULE library, const char* name, Function& function) {
  // GetProcAddress hands back a generic pointer; the declared type is NVML's documented one.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

}  // namespace

// NVML comes with NVIDIA's driver. Windows has no runtime-suspend state to read from here and no
// AMD reader exists on this system, so the reader is NVML alone and never reports a GPU asleep.
struct GpuSensorReader::Impl {
  HMODULE library = nullptr;
  NvmlFunctions nvml;
  bool initialised = false;

  ~Impl() {
    if (initialised) {
      nvml.shutdown();
    }
    if (library != nullptr) {
      ::FreeLibrary(library);
    }
  }

  bool load() {
    if (library == nullptr) {
      // The system folder only: a program's own folder, the current folder and PATH are
      // places where anyone who can write a file can plant an nvml.dll that would then run
      // inside this process.
      library = ::LoadLibraryExW(L"nvml.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (library == nullptr) {
        return false;
      }
      resolve(library, "nvmlInit_v2", nvml.init);
      resolve(library, "nvmlShutdown", nvml.shutdown);
      resolve(library, "nvmlDeviceGetCount_v2", nvml.device_count);
      resolve(library, "nvmlDeviceGetHandleByIndex_v2", nvml.device_by_index);
      resolve(library, "nvmlDeviceGetName", nvml.name);
      resolve(library, "nvmlDeviceGetPciInfo_v3", nvml.pci_info);
      resolve(library, "nvmlDeviceGetTemperature", nvml.temperature);
      resolve(library, "nvmlDeviceGetPowerUsage", nvml.power_usage);
      resolve(library, "nvmlDeviceGetEnforcedPowerLimit", nvml.enforced_power_limit);
    }
    if (!nvml.complete()) {
      return false;
    }
    // The driver may start after the app does: initialisation is tried again on each read.
    if (!initialised) {
      initialised = nvml.init() == NVML_SUCCESS;
    }
    return initialised;
  }
};

GpuSensorReader::GpuSensorReader(std::filesystem::path /*drm_folder*/)
    : impl_(std::make_unique<Impl>()) {}
GpuSensorReader::~GpuSensorReader() = default;

std::vector<GpuSensor> GpuSensorReader::read() {
  if (!impl_->load()) {
    return {};
  }
  return read_nvml_devices(impl_->nvml);
}

}  // namespace vediz::platform
