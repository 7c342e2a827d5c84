// The Windows sources the lending rules read, against the real system under test: the process
// snapshot with a real child, the power status and the notification state as the system answers
// them, and what each source makes of the raw values the system can hand back.

#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "native/platform/full_screen.h"
#include "native/platform/input_idle.h"
#include "native/platform/paths.h"
#include "native/platform/power_source.h"
#include "native/platform/running_programs.h"
#include "native/platform/utf16_text.h"
#include "native/platform/windows_readings.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

using vediz::testing::TempFolder;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A copy of the process probe under a game's name, sleeping until ended.
class GameChild {
 public:
  explicit GameChild(const std::filesystem::path& program) {
    const auto probe = current_executable_path()->parent_path() / VEDIZ_PROCESS_PROBE_NAME;
    std::filesystem::copy_file(probe, program);
    std::wstring command = L"\"" + program.native() + L"\" sleep 60";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                nullptr, nullptr, &startup, &process_) != 0;
  }
  ~GameChild() { end(); }
  GameChild(const GameChild&) = delete;
  GameChild& operator=(const GameChild&) = delete;

  bool started() const { return started_; }
  void end() {
    if (started_) {
      ::TerminateProcess(process_.hProcess, 0);
      ::WaitForSingleObject(process_.hProcess, 10'000);
      ::CloseHandle(process_.hThread);
      ::CloseHandle(process_.hProcess);
      started_ = false;
    }
  }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

TEST(WindowsRunningPrograms, TheSnapshotNamesEachRunningExecutableOnceAsUtf8) {
  TempFolder folder;
  // "vediz-游戏.exe": the name must come through the wide call, not the ANSI code page.
  const std::vector<std::string> games = {"vediz-test-game.exe",
                                          "vediz-\xe6\xb8\xb8\xe6\x88\x8f.exe"};
  auto names = running_program_names();
  ASSERT_TRUE(names) << names.error();
  for (const auto& game : games) {
    ASSERT_FALSE(contains(*names, game)) << game;
  }
  // The program's own name, without its folder, as the rules list it.
  EXPECT_TRUE(contains(*names, "platform_tests.exe"));

  std::filesystem::create_directory(folder.path() / L"second");
  std::vector<std::unique_ptr<GameChild>> children;
  for (const auto& program : {folder.path() / widen(games[0]), folder.path() / widen(games[1]),
                              folder.path() / L"second" / widen(games[0])}) {
    children.push_back(std::make_unique<GameChild>(program));
    ASSERT_TRUE(children.back()->started()) << path_text(program);
  }
  names = running_program_names();
  ASSERT_TRUE(names) << names.error();
  for (const auto& game : games) {
    EXPECT_EQ(std::count(names->begin(), names->end(), game), 1) << game;
  }

  children.clear();
  names = running_program_names();
  ASSERT_TRUE(names) << names.error();
  for (const auto& game : games) {
    EXPECT_FALSE(contains(*names, game)) << game;
  }
}

TEST(WindowsPowerSource, TheStatusFieldsGiveTheSourceOrNothingWhenTheSystemDoesNotKnow) {
  struct Case {
    const char* what;
    std::uint8_t ac_line_status, battery_flag, system_status_flag;
    std::optional<PowerSource> expected;
  };
  for (const auto& c : std::vector<Case>{
           {"on battery", 0, 1, 0, PowerSource{true, false}},
           {"on battery with the saver on", 0, 2, 1, PowerSource{true, true}},
           {"on mains, charging", 1, 8, 0, PowerSource{false, false}},
           {"on mains, the saver left on", 1, 0, 1, PowerSource{false, true}},
           {"mains unknown, no battery", 255, 128, 0, PowerSource{false, false}},
           {"mains unknown, battery there", 255, 1, 0, std::nullopt},
           // 255 also sets the no-battery bit: an unknown flag says nothing about a battery.
           {"nothing known", 255, 255, 0, std::nullopt},
           {"a mains state Windows does not define", 7, 1, 0, std::nullopt},
       }) {
    const auto source =
        power_source_from_status(c.ac_line_status, c.battery_flag, c.system_status_flag);
    ASSERT_EQ(source.has_value(), c.expected.has_value()) << c.what;
    if (source) {
      EXPECT_EQ(source->on_battery, c.expected->on_battery) << c.what;
      EXPECT_EQ(source->battery_saver, c.expected->battery_saver) << c.what;
    }
  }
}

TEST(WindowsInputIdle, TheTickDifferenceSurvivesTheCountsWrapAndAStampAhead) {
  using std::chrono::milliseconds;
  constexpr std::uint32_t thirty_days = 30u * 24 * 3600 * 1000;
  struct Case {
    const char* what;
    std::uint32_t last_input, now;
    milliseconds expected;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", 1'000, 4'000, milliseconds(3'000)},
           {"input this tick", 5'000, 5'000, milliseconds(0)},
           {"across the wrap", 0xffff'f000u, 0x0000'0800u, milliseconds(0x1800)},
           // Beyond half the counter's range: a signed difference would turn negative.
           {"idle for thirty days", 7, 7 + thirty_days, milliseconds(thirty_days)},
           {"idle thirty days across the wrap", 0xffff'0000u, 0xffff'0000u + thirty_days,
            milliseconds(thirty_days)},
           {"the stamp a tick ahead of the count", 10'016, 10'000, milliseconds(0)},
           {"the stamp ahead across the wrap", 0x0000'0004u, 0xffff'fffcu, milliseconds(0)},
       }) {
    EXPECT_EQ(idle_between_ticks(c.last_input, c.now), c.expected) << c.what;
  }
}

TEST(WindowsFullScreen, OnlyAGameAPresentationOrABusyScreenCount) {
  struct Case {
    int state;
    bool fills;
  };
  for (const auto& c : std::vector<Case>{
           {QUNS_NOT_PRESENT, false},
           {QUNS_BUSY, true},
           {QUNS_RUNNING_D3D_FULL_SCREEN, true},
           {QUNS_PRESENTATION_MODE, true},
           {QUNS_ACCEPTS_NOTIFICATIONS, false},
           {QUNS_QUIET_TIME, false},
           {QUNS_APP, false},
       }) {
    EXPECT_EQ(full_screen_from_notification_state(c.state), c.fills) << c.state;
  }
}

// Wine's own answers, which the app's other suites under Wine meet too.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine's notification state is a stub that always takes notifications: never full screen.
TEST(WindowsSystemAnswers, FullScreenIsAnAnswerAndUnderWineNever) {
  const auto full_screen = FullScreenReader().read();
  ASSERT_TRUE(full_screen);
  if (under_wine()) {
    EXPECT_FALSE(*full_screen);
  }
}

// Wine reads the power supplies of the machine it runs on (Linux' power supply class). With none
// there (a container, a desktop without a battery) it reports the mains online and no battery.
TEST(WindowsSystemAnswers, PowerIsAnAnswerAndWithoutSuppliesUnderWineOnMains) {
  const auto source = PowerSourceReader().read();
  ASSERT_TRUE(source);
  if (!under_wine()) {
    return;
  }
  EXPECT_FALSE(source->battery_saver) << "Wine has no battery saver";
  std::error_code error;
  const bool no_supplies =
      std::filesystem::is_empty(L"Z:\\sys\\class\\power_supply", error) || error;
  if (no_supplies) {
    EXPECT_FALSE(source->on_battery);
  }
}

TEST(WindowsSystemAnswers, TheLastInputIsAnAnswerThatGrowsWithoutInput) {
  InputIdleReader reader;
  const auto first = reader.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source, "windows");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto second = reader.read();
  ASSERT_TRUE(second);
  // No input reaches a test without a display; the idle time must not have jumped back.
  EXPECT_GE(second->idle - first->idle, std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace vediz::platform
