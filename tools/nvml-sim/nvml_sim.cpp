// A stand-in for NVIDIA's management library: the same C interface, answering from a text file
// instead of a driver, so the GPU reader runs for real on machines without an NVIDIA GPU.
//
// VEDIZ_NVML_SIM_FILE names the file: one GPU per line, five fields separated by tabs:
//   bus id <TAB> name <TAB> temperature °C <TAB> power drawn mW <TAB> enforced power limit mW
// A value of "-" makes its query answer NVML_ERROR_NOT_SUPPORTED; blank lines and lines starting
// with '#' are skipped. The file is read again on every call, so a test changes the values while
// its reader lives. No variable or no file: nvmlInit_v2 answers NVML_ERROR_DRIVER_NOT_LOADED, as
// the real library does on a machine whose NVIDIA driver is not running.
//
// VEDIZ_NVML_SIM_CALLS, when set, names a file to which every device query appends a line
// "<function> <bus id>", so a test sees which GPUs were read.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "native/platform/nvml_api.h"

#ifdef _WIN32
#define NVML_SIM_EXPORT extern "C" __declspec(dllexport)
#else
#define NVML_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr unsigned kMaxDevices = 64;
constexpr int kNotSupported = -1;

struct SimDevice {
  char bus_id[NVML_DEVICE_PCI_BUS_ID_BUFFER_SIZE];
  char name[NVML_DEVICE_NAME_V2_BUFFER_SIZE];
  long temperature_c;
  long power_mw;
  long limit_mw;
};

struct SimDevices {
  SimDevice devices[kMaxDevices];
  unsigned count;
};

// Handles point into this table; a handle stays valid while its index exists in the file.
nvmlDevice_st* handle_slots[kMaxDevices];
unsigned init_count = 0;

// The tests set the variables before they load the library and never while it is called.
const char* sim_file() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): see above
  const char* path = std::getenv("VEDIZ_NVML_SIM_FILE");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

bool copy_field(const char* from, size_t length, char* to, size_t size) {
  if (length == 0 || length >= size) {
    return false;
  }
  std::memcpy(to, from, length);
  to[length] = '\0';
  return true;
}

bool parse_number(const char* from, size_t length, long* value) {
  if (length == 1 && from[0] == '-') {
    *value = kNotSupported;
    return true;
  }
  char text[32];
  if (!copy_field(from, length, text, sizeof text)) {
    return false;
  }
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (*end != '\0' || parsed < 0) {
    return false;
  }
  *value = parsed;
  return true;
}

// One line into one device; false when the line is malformed.
bool parse_line(char* line, SimDevice* device) {
  line[std::strcspn(line, "\r\n")] = '\0';
  const char* fields[5];
  size_t lengths[5];
  const char* cursor = line;
  for (int i = 0; i < 5; ++i) {
    fields[i] = cursor;
    const char* tab = std::strchr(cursor, '\t');
    const bool last = i == 4;
    if ((tab == nullptr) != last) {
      return false;
    }
    lengths[i] = last ? std::strlen(cursor) : static_cast<size_t>(tab - cursor);
    cursor = last ? cursor : tab + 1;
  }
  return copy_field(fields[0], lengths[0], device->bus_id, sizeof device->bus_id) &&
         copy_field(fields[1], lengths[1], device->name, sizeof device->name) &&
         parse_number(fields[2], lengths[2], &device->temperature_c) &&
         parse_number(fields[3], lengths[3], &device->power_mw) &&
         parse_number(fields[4], lengths[4], &device->limit_mw);
}

nvmlReturn_t load_devices(SimDevices* out) {
  const char* path = sim_file();
  if (path == nullptr) {
    return NVML_ERROR_DRIVER_NOT_LOADED;
  }
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    return NVML_ERROR_DRIVER_NOT_LOADED;
  }
  out->count = 0;
  nvmlReturn_t result = NVML_SUCCESS;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#' || line[std::strspn(line, " \t\r\n")] == '\0') {
      continue;
    }
    if (out->count == kMaxDevices || !parse_line(line, &out->devices[out->count])) {
      result = NVML_ERROR_UNKNOWN;
      break;
    }
    ++out->count;
  }
  (void)std::fclose(file);  // read only: nothing to lose
  return result;
}

unsigned handle_index(nvmlDevice_t device) {
  for (unsigned i = 0; i < kMaxDevices; ++i) {
    if (device == reinterpret_cast<nvmlDevice_t>(&handle_slots[i])) {
      return i;
    }
  }
  return kMaxDevices;
}

void record_call(const char* function, const SimDevice& device) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): as for sim_file()
  const char* path = std::getenv("VEDIZ_NVML_SIM_CALLS");
  if (path == nullptr || *path == '\0') {
    return;
  }
  if (std::FILE* file = std::fopen(path, "a")) {
    // A lost line shows: the tests also look for the calls that must be there.
    (void)std::fprintf(file, "%s %s\n", function, device.bus_id);
    (void)std::fclose(file);
  }
}

// The device a handle names, from a fresh read of the file.
nvmlReturn_t find_device(nvmlDevice_t handle, const char* function, SimDevice* device) {
  if (init_count == 0) {
    return NVML_ERROR_UNINITIALIZED;
  }
  const unsigned index = handle_index(handle);
  if (index == kMaxDevices) {
    return NVML_ERROR_INVALID_ARGUMENT;
  }
  static SimDevices devices;
  if (const nvmlReturn_t loaded = load_devices(&devices); loaded != NVML_SUCCESS) {
    return loaded == NVML_ERROR_DRIVER_NOT_LOADED ? NVML_ERROR_GPU_IS_LOST : loaded;
  }
  if (index >= devices.count) {
    return NVML_ERROR_GPU_IS_LOST;
  }
  *device = devices.devices[index];
  record_call(function, *device);
  return NVML_SUCCESS;
}

nvmlReturn_t answer_value(long value, unsigned int* out) {
  if (value == kNotSupported) {
    return NVML_ERROR_NOT_SUPPORTED;
  }
  *out = static_cast<unsigned int>(value);
  return NVML_SUCCESS;
}

}  // namespace

NVML_SIM_EXPORT nvmlReturn_t nvmlInit_v2(void) {
  static SimDevices devices;
  if (const nvmlReturn_t loaded = load_devices(&devices); loaded != NVML_SUCCESS) {
    return loaded;
  }
  ++init_count;
  return NVML_SUCCESS;
}

NVML_SIM_EXPORT nvmlReturn_t nvmlShutdown(void) {
  if (init_count == 0) {
    return NVML_ERROR_UNINITIALIZED;
  }
  --init_count;
  return NVML_SUCCESS;
}

NVML_SIM_EXPORT nvmlReturn_t nvmlDeviceGetCount_v2(unsigned int* deviceCount) {
  if (init_count == 0) {
    return NVML_ERROR_UNINITIALIZED;
  }
  if (deviceCount == nullptr) {
    return NVML_ERROR_INVALID_ARGUMENT;
  }
  static SimDevices devices;
  if (const nvmlReturn_t loaded = load_devices(&devices); loaded != NVML_SUCCESS) {
    return loaded == NVML_ERROR_DRIVER_NOT_LOADED ? NVML_ERROR_UNKNOWN : loaded;
  }
  *deviceCount = devices.count;
  return NVML_SUCCESS;
}

NVML_SIM_EXPORT nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned int index,
                                                           nvmlDevice_t* device) {
  if (init_count == 0) {
    return NVML_ERROR_UNINITIALIZED;
  }
  static SimDevices devices;
  if (const nvmlReturn_t loaded = load_devices(&devices); loaded != NVML_SUCCESS) {
    return loaded == NVML_ERROR_DRIVER_NOT_LOADED ? NVML_ERROR_UNKNOWN : loaded;
  }
  if (device == nullptr || index >= devices.count) {
    return NVML_ERROR_INVALID_ARGUMENT;
  }
  *device = reinterpret_cast<nvmlDevice_t>(&handle_slots[index]);
  return NVML_SUCCESS;
}

NVML_SIM_EXPORT nvmlReturn_t nvmlDeviceGetName(nvmlDevice_t device, char* name,
                                               unsigned int length) {
  SimDevice found;
  if (const nvmlReturn_t r = find_device(device, "nvmlDeviceGetName", &found); r != NVML_SUCCESS) {
    return r;
  }
  if (name == nullptr) {
    return NVML_ERROR_INVALID_ARGUMENT;
  }
  if (std::strlen(found.name) + 1 > length) {
    return NVML_ERROR_INSUFFICIENT_SIZE;
  }
  std::strcpy(name, found.name);
  return NVML_SUCCESS;
}

NVML_SIM_EXPORT nvmlReturn_t nvmlDeviceGetPciInfo_v3(nvmlDevice_t device, nvmlPciInfo_t* pci) {
  SimDevice found;
  if (const nvmlReturn_t r = find_device(device, "nvmlDeviceGetPciInfo_v3", &found);
      r != NVML_SUCCESS) {
    return r;
  }
  if (pci == nullptr) {
    return NVML_ERROR_INVALID_ARGUMENT;
  }
  std::memset(pci, 0, sizeof *pci);
  std::strcpy(pci->busId, found.bus_id);
  // "domain:bus:device.function", in hexadecimal.
  char* cursor = found.bus_id;
  const unsigned long domain = std::strtoul(cursor, &cursor, 16);
  const unsigned long bus = *cursor == ':' ? std::strtoul(cursor + 1, &cursor, 16) : 0;
  const unsigned long slot = *cursor == ':' ? std::strtoul(cursor + 1, &cursor, 16) : 0;
  if (*cursor == '.') {
    pci->domain = static_cast<unsigned>(domain);
    pci->bus = static_cast<unsigned>(bus);
    pci->device = static_cast<unsigned>(slot);
    // NOLINTNEXTLINE(cert-err33-c): the three values are masked to the 12 characters that fit
    (void)std::snprintf(pci->busIdLegacy, sizeof pci->busIdLegacy, "%04lX:%02lX:%02lX.0",
                        domain & 0xffffUL, bus & 0xffUL, slot & 0xffUL);
  }
  return NVML_SUCCESS;
}

NVML_SIM_EXPORT nvmlReturn_t nvmlDeviceGetTemperature(nvmlDevice_t device,
                                                      nvmlTemperatureSensors_t sensorType,
                                                      unsigned int* temp) {
  SimDevice found;
  if (const nvmlReturn_t r = find_device(device, "nvmlDeviceGetTemperature", &found);
      r != NVML_SUCCESS) {
    return r;
  }
  if (temp == nullptr || sensorType != NVML_TEMPERATURE_GPU) {
    return NVML_ERROR_INVALID_ARGUMENT;
  }
  return answer_value(found.temperature_c, temp);
}

NVML_SIM_EXPORT nvmlReturn_t nvmlDeviceGetPowerUsage(nvmlDevice_t device, unsigned int* power) {
  SimDevice found;
  if (const nvmlReturn_t r = find_device(device, "nvmlDeviceGetPowerUsage", &found);
      r != NVML_SUCCESS) {
    return r;
  }
  if (power == nullptr) {
    return NVML_ERROR_INVALID_ARGUMENT;
  }
  return answer_value(found.power_mw, power);
}

NVML_SIM_EXPORT nvmlReturn_t nvmlDeviceGetEnforcedPowerLimit(nvmlDevice_t device,
                                                             unsigned int* limit) {
  SimDevice found;
  if (const nvmlReturn_t r = find_device(device, "nvmlDeviceGetEnforcedPowerLimit", &found);
      r != NVML_SUCCESS) {
    return r;
  }
  if (limit == nullptr) {
    return NVML_ERROR_INVALID_ARGUMENT;
  }
  return answer_value(found.limit_mw, limit);
}
