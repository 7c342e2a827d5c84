// The Windows sources the lending rules read, against the real system under test: the process
// snapshot with a real child.

#include <windows.h>
// windows.h first: the system headers rely on its types.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "native/platform/paths.h"
#include "native/platform/running_programs.h"
#include "native/platform/utf16_text.h"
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

}  // namespace
}  // namespace vediz::platform
