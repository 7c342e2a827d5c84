#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>

#include "native/platform/gpu_sensors.h"
#include "native/platform/nvml_api.h"

// NVIDIA's GPUs through NVML, loaded at run time so a machine without NVIDIA's driver needs
// nothing of it; AMD's through the amdgpu driver's hwmon files. A GPU the kernel has put to
// sleep (runtime-suspended, as a laptop's discrete GPU at rest) is only named, never read: a read
// would wake it and keep it awake.

namespace vediz::platform {
namespace {

// The first line of a sysfs attribute; nothing when it cannot be read.
std::optional<std::string> attribute(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::string line;
  if (!stream || !std::getline(stream, line)) {
    return std::nullopt;
  }
  return line;
}

std::optional<long long> number_attribute(const std::filesystem::path& file) {
  const auto text = attribute(file);
  if (!text || text->empty()) {
    return std::nullopt;
  }
  try {
    size_t used = 0;
    const long long value = std::stoll(*text, &used);
    return used == text->size() ? std::optional<long long>(value) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool runtime_suspended(const std::filesystem::path& device) {
  return attribute(device / "power" / "runtime_status") == "suspended";
}

std::optional<double> percent_of(double drawn, double limit) {
  if (limit <= 0) {
    return std::nullopt;
  }
  return drawn / limit * 100.0;
}

// NVML's "00000000:01:00.0" as sysfs names the device: "0000:01:00.0". An id of another shape is
// only put in lower case.
std::string sysfs_bus_id(std::string_view nvml_bus_id) {
  std::array<unsigned, 4> parts{};  // domain, bus, device, function
  constexpr std::array<char, 3> separators = {':', ':', '.'};
  const char* cursor = nvml_bus_id.data();
  const char* const end = cursor + nvml_bus_id.size();
  bool parsed = true;
  for (size_t index = 0; index < parts.size() && parsed; ++index) {
    const auto [next, error] = std::from_chars(cursor, end, parts[index], 16);
    parsed = error == std::errc{} && next != cursor;
    cursor = next;
    if (parsed && index < separators.size()) {
      parsed = cursor != end && *cursor == separators[index];
      ++cursor;
    }
  }
  if (!parsed || cursor != end) {
    std::string lower(nvml_bus_id);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
  }
  std::array<char, 32> text{};
  // NOLINTNEXTLINE(cert-err33-c): at most 4 + 1 + 8 + 1 + 8 + 1 + 8 characters fit in 32
  std::snprintf(text.data(), text.size(), "%04x:%02x:%02x.%x", parts[0] & 0xffffU, parts[1],
                parts[2], parts[3]);
  return text.data();
}

class Nvml {
 public:
  // Loads the library and starts it; not usable when either fails.
  Nvml() {
    library_ = ::dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      return;
    }
    const bool resolved = resolve(init_, "nvmlInit_v2") && resolve(shutdown_, "nvmlShutdown") &&
                          resolve(count_, "nvmlDeviceGetCount_v2") &&
                          resolve(handle_, "nvmlDeviceGetHandleByIndex_v2") &&
                          resolve(name_, "nvmlDeviceGetName") &&
                          resolve(pci_, "nvmlDeviceGetPciInfo_v3") &&
                          resolve(temperature_, "nvmlDeviceGetTemperature") &&
                          resolve(power_, "nvmlDeviceGetPowerUsage") &&
                          resolve(limit_, "nvmlDeviceGetEnforcedPowerLimit");
    started_ = resolved && init_() == NVML_SUCCESS;
  }
  ~Nvml() {
    if (started_) {
      shutdown_();
    }
    if (library_ != nullptr) {
      ::dlclose(library_);
    }
  }
  Nvml(const Nvml&) = delete;
  Nvml& operator=(const Nvml&) = delete;

  bool usable() const { return started_; }

  // `pci_devices` is sysfs's PCI device folder, where each GPU's runtime power state is read.
  void read(const std::filesystem::path& pci_devices, std::vector<GpuSensor>& sensors) {
    unsigned count = 0;
    if (count_(&count) != NVML_SUCCESS) {
      return;
    }
    for (unsigned index = 0; index < count; ++index) {
      nvmlDevice_t device = nullptr;
      nvmlPciInfo_t pci{};
      if (handle_(index, &device) != NVML_SUCCESS || pci_(device, &pci) != NVML_SUCCESS) {
        continue;
      }
      const std::string bus_id = sysfs_bus_id(pci.busId);
      GpuSensor sensor;
      sensor.id = "nvml:" + bus_id;
      auto& known_name = names_[sensor.id];
      if (runtime_suspended(pci_devices / bus_id)) {
        sensor.asleep = true;
        sensor.name = known_name.empty() ? "NVIDIA GPU (" + bus_id + ")" : known_name;
        sensors.push_back(std::move(sensor));
        continue;
      }
      char name[NVML_DEVICE_NAME_V2_BUFFER_SIZE] = {};
      if (name_(device, name, sizeof name) == NVML_SUCCESS && name[0] != '\0') {
        known_name = name;
      }
      sensor.name = known_name.empty() ? "NVIDIA GPU (" + bus_id + ")" : known_name;
      unsigned celsius = 0;
      if (temperature_(device, NVML_TEMPERATURE_GPU, &celsius) == NVML_SUCCESS) {
        sensor.temperature_celsius = celsius;
      }
      unsigned drawn_mw = 0;
      unsigned limit_mw = 0;
      if (power_(device, &drawn_mw) == NVML_SUCCESS && limit_(device, &limit_mw) == NVML_SUCCESS) {
        sensor.power_percent = percent_of(drawn_mw, limit_mw);
      }
      sensors.push_back(std::move(sensor));
    }
  }

 private:
  template <typename Function>
  bool resolve(Function& function, const char* symbol) {
    function = reinterpret_cast<Function>(::dlsym(library_, symbol));
    return function != nullptr;
  }

  void* library_ = nullptr;
  bool started_ = false;
  nvmlInit_v2_fn init_ = nullptr;
  nvmlShutdown_fn shutdown_ = nullptr;
  nvmlDeviceGetCount_v2_fn count_ = nullptr;
  nvmlDeviceGetHandleByIndex_v2_fn handle_ = nullptr;
  nvmlDeviceGetName_fn name_ = nullptr;
  nvmlDeviceGetPciInfo_v3_fn pci_ = nullptr;
  nvmlDeviceGetTemperature_fn temperature_ = nullptr;
  nvmlDeviceGetPowerUsage_fn power_ = nullptr;
  nvmlDeviceGetEnforcedPowerLimit_fn limit_ = nullptr;
  // A sleeping GPU keeps the name it had when it was last awake.
  std::map<std::string, std::string> names_;
};

// The amdgpu hwmon folder of a DRM card's device; nothing when another driver runs the card.
std::optional<std::filesystem::path> amdgpu_hwmon(const std::filesystem::path& device) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(device / "hwmon", error)) {
    if (attribute(entry.path() / "name") == "amdgpu") {
      return entry.path();
    }
  }
  return std::nullopt;
}

std::optional<double> hottest_celsius(const std::filesystem::path& hwmon) {
  static const std::regex temperature_input("temp[0-9]+_input");
  std::optional<double> hottest;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(hwmon, error)) {
    if (!std::regex_match(entry.path().filename().string(), temperature_input)) {
      continue;
    }
    if (const auto millidegrees = number_attribute(entry.path())) {
      const double celsius = static_cast<double>(*millidegrees) / 1000.0;
      hottest = std::max(hottest.value_or(celsius), celsius);
    }
  }
  return hottest;
}

std::optional<double> amdgpu_power_percent(const std::filesystem::path& hwmon) {
  auto drawn = number_attribute(hwmon / "power1_average");
  if (!drawn) {
    drawn = number_attribute(hwmon / "power1_input");
  }
  const auto cap = number_attribute(hwmon / "power1_cap");
  if (!drawn || !cap) {
    return std::nullopt;
  }
  return percent_of(static_cast<double>(*drawn), static_cast<double>(*cap));
}

void read_amdgpu(const std::filesystem::path& drm, std::vector<GpuSensor>& sensors) {
  // "card0" is a card; "card0-DP-1" is one of its connectors.
  static const std::regex card_name("card([0-9]+)");
  std::vector<std::pair<int, std::string>> cards;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(drm, error)) {
    const auto name = entry.path().filename().string();
    std::smatch number;
    if (std::regex_match(name, number, card_name)) {
      cards.emplace_back(std::stoi(number[1]), name);
    }
  }
  std::sort(cards.begin(), cards.end());
  for (const auto& [number, card] : cards) {
    const auto device = drm / card / "device";
    const auto hwmon = amdgpu_hwmon(device);
    if (!hwmon) {
      continue;
    }
    GpuSensor sensor;
    sensor.id = "amdgpu:" + card;
    const auto product = attribute(device / "product_name");
    sensor.name = product && !product->empty() ? *product : "AMD Radeon (" + card + ")";
    sensor.asleep = runtime_suspended(device);
    if (!sensor.asleep) {
      sensor.temperature_celsius = hottest_celsius(*hwmon);
      sensor.power_percent = amdgpu_power_percent(*hwmon);
    }
    sensors.push_back(std::move(sensor));
  }
}

}  // namespace

struct GpuSensorReader::Impl {
  explicit Impl(std::filesystem::path folder) : drm_folder(std::move(folder)) {}

  std::filesystem::path drm_folder;
  std::optional<Nvml> nvml;  // loaded on the first read, once
};

GpuSensorReader::GpuSensorReader(std::filesystem::path drm_folder)
    : impl_(std::make_unique<Impl>(std::move(drm_folder))) {}

GpuSensorReader::~GpuSensorReader() = default;

std::vector<GpuSensor> GpuSensorReader::read() {
  std::vector<GpuSensor> sensors;
  if (!impl_->nvml) {
    impl_->nvml.emplace();
  }
  if (impl_->nvml->usable()) {
    // The PCI devices sit beside the DRM class in the same sysfs: <sysfs>/class/drm and
    // <sysfs>/bus/pci/devices.
    impl_->nvml->read(impl_->drm_folder.parent_path().parent_path() / "bus" / "pci" / "devices",
                      sensors);
  }
  read_amdgpu(impl_->drm_folder, sensors);
  return sensors;
}

}  // namespace vediz::platform
