// The start at login of a freedesktop.org session, against real files: each entry is checked by
// desktop-file-validate and then launched by GLib's desktop entry reader, as a session would, so
// its quoting is proved by the arguments the program receives.

#include "native/platform/login_start.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "native/platform/files.h"
#include "native/platform/login_start_text.h"
#include "native/platform/process.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

using vediz::testing::ScopedVariable;
using vediz::testing::TempFolder;

LoginStartEntry entry_for(const std::filesystem::path& program) {
  return LoginStartEntry{"Vediz", "com.brindle.vediz", "霁川 Vediz 桌面端", program, "--autostart"};
}

// A program that records its arguments, each followed by NUL, into `record`.
void write_recording_program(const std::filesystem::path& program,
                             const std::filesystem::path& record) {
  std::filesystem::create_directories(program.parent_path());
  vediz::testing::write_file(program, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" +
                                          record.string() + ".part' && mv '" + record.string() +
                                          ".part' '" + record.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

std::string wait_for_file(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::filesystem::exists(file) ? vediz::testing::read_file(file) : "<never written>";
}

class LoginStartFolder : public ::testing::Test {
 protected:
  TempFolder temp;
  ScopedVariable config{"XDG_CONFIG_HOME", (temp.path() / "config").string()};
  std::filesystem::path entry_file = temp.path() / "config/autostart/com.brindle.vediz.desktop";
};

struct AwkwardPath {
  const char* name;
  const char* folder;
};

class AwkwardProgramPath : public LoginStartFolder,
                           public ::testing::WithParamInterface<AwkwardPath> {};

// Each folder holds characters that the entry's string escapes, the Exec key's quoting or its
// field codes must carry through unchanged.
const AwkwardPath awkward_paths[] = {
    {"plain", "apps"},
    {"spaces", "my apps/Vediz Desktop"},
    {"chinese", "程序 文件/霁川"},
    {"dollar", "cost $HOME and ${PATH}"},
    {"double_quote", "say \"hi\""},
    {"backslash", "back\\slash\\\\twice"},
    {"backtick_and_shell", "tick `id`; a|b & c*?#(x)'q'<>~"},
    {"leading_space", " leading"},
};

TEST_P(AwkwardProgramPath, IsValidatedLaunchedWithItsArgumentAndRemoved) {
  const auto program = temp.path() / GetParam().folder / "quillon";
  const auto record = temp.path() / "arguments";
  write_recording_program(program, record);
  const auto entry = entry_for(program);

  ASSERT_EQ(login_start_enabled(entry).value(), false);
  const auto enabled = enable_login_start(entry);
  ASSERT_TRUE(enabled) << enabled.error();
  ASSERT_TRUE(std::filesystem::exists(entry_file));
  EXPECT_TRUE(login_start_enabled(entry).value());

  const auto validated = run_and_capture(
      {"desktop-file-validate", {entry_file.string()}, {}, {}, InputMode::empty, OutputMode::pipe});
  ASSERT_TRUE(validated) << validated.error();
  EXPECT_EQ(validated->status.code, 0) << validated->stdout_bytes << validated->stderr_bytes;
  EXPECT_EQ(validated->stdout_bytes + validated->stderr_bytes, "");

  // TryExec names a program that exists, so the reader takes the entry; launching it runs the
  // program with exactly one argument after it.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file.c_str());
  ASSERT_NE(info, nullptr) << vediz::testing::read_file(entry_file);
  GError* error = nullptr;
  const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  ASSERT_TRUE(launched) << (error != nullptr ? error->message : "");
  EXPECT_EQ(wait_for_file(record), program.string() + '\0' + "--autostart" + '\0')
      << vediz::testing::read_file(entry_file);

  ASSERT_TRUE(disable_login_start(entry));
  EXPECT_FALSE(std::filesystem::exists(entry_file));
  EXPECT_FALSE(login_start_enabled(entry).value());
  EXPECT_TRUE(disable_login_start(entry)) << "removing a missing entry is no error";
}

INSTANTIATE_TEST_SUITE_P(Paths, AwkwardProgramPath, ::testing::ValuesIn(awkward_paths),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LoginStartFolder, ProgramRemovedAfterwardsMakesTheSessionPassTheEntryOver) {
  const auto program = temp.path() / "gone/quillon";
  write_recording_program(program, temp.path() / "arguments");
  ASSERT_TRUE(enable_login_start(entry_for(program)));
  std::filesystem::remove(program);
  EXPECT_EQ(g_desktop_app_info_new_from_filename(entry_file.c_str()), nullptr);
}

TEST_F(LoginStartFolder, EntryTurnedOffByTheDesktopReadsAsOffAndIsReplacedWhole) {
  const auto entry = entry_for("/opt/vediz/quillon");
  for (const char* off_line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    SCOPED_TRACE(off_line);
    std::filesystem::create_directories(entry_file.parent_path());
    vediz::testing::write_file(entry_file,
                               "[Desktop Entry]\nType=Application\nName=Old\n"
                               "Exec=/old/quillon\n" +
                                   std::string(off_line) + "\n");
    EXPECT_FALSE(login_start_enabled(entry).value());
    ASSERT_TRUE(enable_login_start(entry));
    EXPECT_TRUE(login_start_enabled(entry).value());
    const auto text = vediz::testing::read_file(entry_file);
    EXPECT_EQ(text.find("/old/"), std::string::npos) << text;
    // No temporary file is left beside the entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry_file.parent_path()), {}), 1);
  }
}

// An argument is never read as a field code (%f, %u) that the session would replace.
TEST(DesktopExecArgument, APercentIsDoubled) {
  EXPECT_EQ(desktop_exec_argument("--share=50%f"), "--share=50%%f");
}

TEST_F(LoginStartFolder, AKeyOfAnotherGroupDoesNotTurnTheEntryOff) {
  EXPECT_TRUE(
      desktop_entry_active("[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n"));
  EXPECT_FALSE(desktop_entry_active("[Desktop Entry]\n  Hidden = true \n"));
}

TEST_F(LoginStartFolder, FailuresNameTheFileAndWriteNothing) {
  // A file where the autostart folder should be.
  std::filesystem::create_directories(temp.path() / "config");
  vediz::testing::write_file(temp.path() / "config/autostart", "not a folder");
  const auto blocked = enable_login_start(entry_for("/opt/vediz/quillon"));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find(entry_file.string()), std::string::npos) << blocked.error();
  std::filesystem::remove(temp.path() / "config/autostart");

  // A path an entry cannot carry: a line break would end the Exec key.
  const auto refused = enable_login_start(entry_for(temp.path() / "line\nbreak/quillon"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(entry_file.string()), std::string::npos) << refused.error();
  EXPECT_FALSE(std::filesystem::exists(entry_file));

  // A % in the path: the specification's %% is read by GLib only after it looked for the
  // program, so GNOME would skip the entry silently; it is refused instead.
  const auto percent = enable_login_start(entry_for(temp.path() / "100% sure/quillon"));
  ASSERT_FALSE(percent);
  EXPECT_NE(percent.error().find("holds %"), std::string::npos) << percent.error();
  EXPECT_FALSE(std::filesystem::exists(entry_file));

  // An entry that cannot be read is an error, not "off".
  std::filesystem::create_directories(entry_file.parent_path());
  vediz::testing::write_file(entry_file, "[Desktop Entry]\n");
  ::chmod(entry_file.c_str(), 0);
  if (::access(entry_file.c_str(), R_OK) != 0) {  // root reads it anyway
    const auto unread = login_start_enabled(entry_for("/opt/vediz/quillon"));
    ASSERT_FALSE(unread);
    EXPECT_NE(unread.error().find(entry_file.string()), std::string::npos) << unread.error();
  }
}

TEST_F(LoginStartFolder, FolderFollowsXdgConfigHomeElseHome) {
  EXPECT_EQ(login_start_folder(), temp.path() / "config/autostart");
  ScopedVariable relative{"XDG_CONFIG_HOME", "relative/config"};
  ScopedVariable home{"HOME", temp.path().string()};
  EXPECT_EQ(login_start_folder(), temp.path() / ".config/autostart");
}

}  // namespace
}  // namespace vediz::platform
