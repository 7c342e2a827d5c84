// The GPU reader on Windows with the stand-in NVML (tools/nvml-sim) under the real library's
// name: found and read in the system folder, and never loaded from anywhere else a planted copy
// could lie. Each case runs alone (the system folder is the Wine prefix's); on Windows itself the
// cases that write into the system folder are skipped.

#include <windows.h>
// windows.h first: the other headers rely on its types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "native/platform/environment.h"
#include "native/platform/gpu_sensors.h"
#include "native/platform/paths.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

using vediz::testing::TempFolder;
using vediz::testing::write_file;

// Built into a folder of its own beside the programs' folder, never beside a program.
std::filesystem::path stand_in() {
  return current_executable_path()->parent_path() / path_from_text(VEDIZ_NVML_SIM_DLL);
}

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::filesystem::path system_folder() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return std::filesystem::path(std::wstring(folder, length));
}

bool nvml_loaded() {
  return ::GetModuleHandleW(L"nvml.dll") != nullptr;
}

// The stand-in copied in under the real library's name for the scope.
class PlacedLibrary {
 public:
  explicit PlacedLibrary(const std::filesystem::path& folder) : file_(folder / L"nvml.dll") {
    std::filesystem::copy_file(stand_in(), file_,
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~PlacedLibrary() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  PlacedLibrary(const PlacedLibrary&) = delete;
  PlacedLibrary& operator=(const PlacedLibrary&) = delete;

 private:
  std::filesystem::path file_;
};

void set_variable(const char* name, const std::string& value) {
  // Through the C runtime, which the stand-in reads its variable from.
  ASSERT_EQ(::_putenv_s(name, value.c_str()), 0);
}

class WindowsGpuSensors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(stand_in())) << path_text(stand_in());
    if (std::filesystem::exists(system_folder() / L"nvml.dll")) {
      ASSERT_FALSE(under_wine()) << "the prefix has an nvml.dll of its own";
      GTEST_SKIP() << "NVIDIA's driver is installed: its NVML is the one the reader takes";
    }
    ASSERT_FALSE(nvml_loaded());
    write_gpus(
        "00000000:01:00.0\tNVIDIA GeForce RTX 4090\t61\t190000\t450000\n"
        "00000000:02:00.0\tNVIDIA GeForce RTX 3060\t-\t-\t170000\n");
    set_variable("VEDIZ_NVML_SIM_FILE", path_text(gpus_file()));
  }
  void TearDown() override { set_variable("VEDIZ_NVML_SIM_FILE", ""); }

  // Only a Wine prefix's system folder is written to, never a real one.
  static bool may_write_system_folder() { return under_wine(); }

  std::filesystem::path gpus_file() const { return folder.path() / L"gpus.txt"; }
  void write_gpus(const std::string& lines) { write_file(gpus_file(), lines); }

  TempFolder folder;
};

TEST_F(WindowsGpuSensors, TheLibraryInTheSystemFolderIsFoundAndRead) {
  if (!may_write_system_folder()) {
    GTEST_SKIP() << "not a Wine prefix";
  }
  const PlacedLibrary placed(system_folder());
  {
    GpuSensorReader reader;
    auto gpus = reader.read();
    ASSERT_EQ(gpus.size(), 2u);
    EXPECT_EQ(gpus[0].id, "nvml:0000:01:00.0");
    EXPECT_EQ(gpus[0].name, "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(gpus[0].temperature_celsius, 61.0);
    ASSERT_TRUE(gpus[0].power_percent);
    EXPECT_NEAR(*gpus[0].power_percent, 100.0 * 190000 / 450000, 1e-9);
    EXPECT_FALSE(gpus[0].asleep);
    // A GPU that reports neither value still appears, with nothing for each.
    EXPECT_EQ(gpus[1].id, "nvml:0000:02:00.0");
    EXPECT_EQ(gpus[1].name, "NVIDIA GeForce RTX 3060");
    EXPECT_EQ(gpus[1].temperature_celsius, std::nullopt);
    EXPECT_EQ(gpus[1].power_percent, std::nullopt);

    // Each read asks anew, through the library already loaded.
    write_gpus("00000000:01:00.0\tNVIDIA GeForce RTX 4090\t84\t450000\t450000\n");
    gpus = reader.read();
    ASSERT_EQ(gpus.size(), 1u);
    EXPECT_EQ(gpus[0].temperature_celsius, 84.0);
    EXPECT_EQ(gpus[0].power_percent, 100.0);
    EXPECT_TRUE(nvml_loaded());
  }
  EXPECT_FALSE(nvml_loaded()) << "the reader lets the library go";
}

TEST_F(WindowsGpuSensors, ADriverThatStartsLaterIsFoundByTheNextRead) {
  if (!may_write_system_folder()) {
    GTEST_SKIP() << "not a Wine prefix";
  }
  const PlacedLibrary placed(system_folder());
  set_variable("VEDIZ_NVML_SIM_FILE", "");
  GpuSensorReader reader;
  EXPECT_TRUE(reader.read().empty());
  set_variable("VEDIZ_NVML_SIM_FILE", path_text(gpus_file()));
  EXPECT_EQ(reader.read().size(), 2u);
}

TEST_F(WindowsGpuSensors, NoLibraryIsNoGpu) {
  GpuSensorReader reader;
  EXPECT_TRUE(reader.read().empty());
}

// Sets the current folder for the scope.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(previous_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// A copy planted in any folder the ordinary search looks through must never run in the process.
TEST_F(WindowsGpuSensors, ACopyBesideTheProgramInTheCurrentFolderOrOnPathIsNeverLoaded) {
  const auto program_folder = current_executable_path()->parent_path();
  TempFolder current;
  TempFolder on_path;
  const CurrentFolder in_current(current.path());
  const std::string path = environment_variable("PATH").value_or("");
  set_variable("PATH", path_text(on_path.path()) + ";" + path);
  for (const auto& planted : {program_folder, current.path(), on_path.path()}) {
    const PlacedLibrary placed(planted);
    // The control: the ordinary search would take this very copy.
    const HMODULE ordinary = ::LoadLibraryW(L"nvml.dll");
    ASSERT_NE(ordinary, nullptr) << path_text(planted);
    ::FreeLibrary(ordinary);
    ASSERT_FALSE(nvml_loaded());

    GpuSensorReader reader;
    EXPECT_TRUE(reader.read().empty()) << path_text(planted);
    EXPECT_FALSE(nvml_loaded()) << path_text(planted);
  }
  set_variable("PATH", path);
}

}  // namespace
}  // namespace vediz::platform
