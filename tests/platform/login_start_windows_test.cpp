// The start at login of a Windows user against the real registry (Wine's, in the tests): the Run
// value read back by the system's own reg.exe, and its data split by the system's own rules.

#include <windows.h>
// windows.h first: the shell header relies on its types.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "native/platform/login_start.h"
#include "native/platform/paths.h"
#include "native/platform/process.h"
#include "native/platform/utf16_text.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

const wchar_t* const run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const approved_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// A name of the test's own, so a real entry of the app in the same account is never touched.
LoginStartEntry test_entry() {
  return LoginStartEntry{"Vediz 登录启动测试", "com.brindle.vediz", "霁川 Vediz 桌面端",
                         path_from_text("C:\\Program Files\\霁川 Vediz 桌面端\\quillon.exe"),
                         "--autostart"};
}

std::optional<std::wstring> run_value(const LoginStartEntry& entry) {
  const auto name = widen(entry.run_value_name);
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring data(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ, nullptr, data.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(size / sizeof(wchar_t) - 1);
  return data;
}

// The Run key as reg.exe exports it (UTF-16 with its byte order mark), as UTF-8.
std::string exported_run_key() {
  const vediz::testing::TempFolder folder;
  const auto file = folder.path() / "run.reg";
  const auto exported = run_and_capture(
      {"reg",
       {"export", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", path_text(file), "/y"},
       {},
       {},
       InputMode::empty,
       OutputMode::pipe});
  EXPECT_TRUE(exported) << exported.error();
  if (!exported || exported->status.code != 0) {
    ADD_FAILURE() << "reg export failed: " << (exported ? exported->stderr_bytes : "");
    return {};
  }
  const auto raw = vediz::testing::read_file(file);
  std::u16string wide(raw.size() / 2, u'\0');
  for (std::size_t index = 0; index < wide.size(); ++index) {
    wide[index] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * index]) |
                                        static_cast<unsigned char>(raw[2 * index + 1]) << 8);
  }
  if (!wide.empty() && wide.front() == u'\xFEFF') {
    wide.erase(0, 1);
  }
  return utf16_to_utf8(wide);
}

class WindowsLoginStart : public ::testing::Test {
 protected:
  void TearDown() override { (void)disable_login_start(entry); }
  LoginStartEntry entry = test_entry();
};

TEST_F(WindowsLoginStart, RunValueQuotesThePathWholeAndIsRemoved) {
  ASSERT_TRUE(disable_login_start(entry));
  ASSERT_FALSE(login_start_enabled(entry).value());

  const auto enabled = enable_login_start(entry);
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_TRUE(login_start_enabled(entry).value());
  const auto data = run_value(entry);
  ASSERT_TRUE(data);
  EXPECT_EQ(narrow(*data), "\"C:\\Program Files\\霁川 Vediz 桌面端\\quillon.exe\" --autostart");

  // The system splits it into the program and its one argument.
  int count = 0;
  wchar_t** split = CommandLineToArgvW(data->c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> arguments;
  for (int index = 0; index < count; ++index) {
    arguments.push_back(narrow(split[index]));
  }
  LocalFree(split);
  EXPECT_EQ(arguments, (std::vector<std::string>{
                           "C:\\Program Files\\霁川 Vediz 桌面端\\quillon.exe", "--autostart"}));

  // reg.exe reads the same value back: .reg files double backslashes and escape quotes.
  const auto exported = exported_run_key();
  EXPECT_NE(exported.find("\"Vediz 登录启动测试\"=\"\\\"C:\\\\Program Files\\\\霁川 Vediz "
                          "桌面端\\\\quillon.exe\\\" --autostart\""),
            std::string::npos)
      << exported;

  ASSERT_TRUE(disable_login_start(entry));
  EXPECT_FALSE(run_value(entry));
  EXPECT_FALSE(login_start_enabled(entry).value());
  EXPECT_EQ(exported_run_key().find("Vediz 登录启动测试"), std::string::npos);
  EXPECT_TRUE(disable_login_start(entry)) << "removing a missing value is no error";
}

TEST_F(WindowsLoginStart, TaskManagersOffMarkReadsAsOffAndTurningItOnClearsIt) {
  // The cases run side by side in the one Run key: a value name of its own keeps this case's
  // entry out of the other's export.
  entry.run_value_name = "Vediz 登录启动测试（任务管理器）";
  ASSERT_TRUE(enable_login_start(entry));
  const auto name = widen(entry.run_value_name);
  const BYTE off[12] = {0x03};
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, approved_key, name.c_str(), REG_BINARY, off, sizeof off),
      ERROR_SUCCESS);
  EXPECT_FALSE(login_start_enabled(entry).value());

  const BYTE on[12] = {0x02};
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, approved_key, name.c_str(), REG_BINARY, on, sizeof on),
      ERROR_SUCCESS);
  EXPECT_TRUE(login_start_enabled(entry).value());

  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, approved_key, name.c_str(), REG_BINARY, off, sizeof off),
      ERROR_SUCCESS);
  ASSERT_TRUE(enable_login_start(entry));
  EXPECT_TRUE(login_start_enabled(entry).value());
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, approved_key, name.c_str(), RRF_RT_ANY, nullptr,
                         nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace vediz::platform
