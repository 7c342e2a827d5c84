// The machine's name for the agent on Windows, read through the real environment block and the
// real program lookup: COMPUTERNAME, then HOSTNAME, then the "hostname" program, then the fixed
// name.

#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "native/platform/utf16_text.h"
#include "native/provider_process/defaults.h"
#include "tests/support/temp_folder.h"

namespace vediz::provider_process {
namespace {

using vediz::testing::bin_folder;
using vediz::testing::TempFolder;
using vediz::testing::write_file;

// Keeps an unset variable (nullopt) apart from an empty one, a difference the name lookup itself
// depends on. The last error is cleared first so that a stale code cannot make a zero size look
// like a missing variable.
std::optional<std::wstring> read_variable(const wchar_t* name) {
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return std::wstring();
  }
  // The size from the first call counts the terminating null and the second call's result does
  // not, so the resize trims it: "box" gives 4, then 3.
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// A null value deletes the variable. Deleting one that is not there may report
// ERROR_ENVVAR_NOT_FOUND, which is accepted because the wanted state already holds.
void put_variable(const wchar_t* name, const std::optional<std::wstring>& value) {
  ASSERT_TRUE(::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr) ||
              (!value && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND));
}

// The variables a case changes, put back as they were afterwards: the name sources and PATH,
// which decides which "hostname" is found.
class NodeNameSources : public ::testing::Test {
 protected:
  // googletest runs this even when a fatal assertion ends the test body early, so the changed
  // variables do not reach the next test in the same process.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      put_variable(name, value);
    }
  }

  // Sets all three each time, so nothing is left over from the case before. PATH is replaced, not
  // extended, which keeps the machine's own folders out of the lookup.
  void set(const std::optional<std::wstring>& computer_name,
           const std::optional<std::wstring>& host_name, const std::wstring& path) {
    put_variable(L"COMPUTERNAME", computer_name);
    put_variable(L"HOSTNAME", host_name);
    put_variable(L"PATH", path);
  }

 private:
  // Read while the fixture is constructed, before a test body can change anything. A variable that
  // was unset is saved as nullopt and so is deleted again on restore.
  std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_ = {
      {L"COMPUTERNAME", read_variable(L"COMPUTERNAME")},
      {L"HOSTNAME", read_variable(L"HOSTNAME")},
      {L"PATH", read_variable(L"PATH")},
  };
};

// A folder whose hostname.exe prints `output`, ends with a failure code and complains on its error
// stream.
class HostnameProgram {
 public:
  // Each object has a folder of its own, so programs with different outputs can exist side by side
  // and PATH alone picks which one answers.
  explicit HostnameProgram(const std::string& output) {
    std::filesystem::copy_file(bin_folder() / "hostname_stand_in.exe",
                               folder_.path() / "hostname.exe");
    write_file(folder_.path() / "hostname-output.bin", output);
  }
  std::wstring folder() const { return folder_.path().wstring(); }

 private:
  TempFolder folder_;
};

// The two variables fall through differently. A computer name that is not valid UTF-16 leads on to
// HOSTNAME, but a blank or empty one goes straight to the program. A blank or invalid HOSTNAME
// also leads to the program, and blank output or no program gives the fixed name.
TEST_F(NodeNameSources, EachSourceCountsOnlyWhenItHoldsUsableText) {
  const HostnameProgram named("box-7\r\n");
  const HostnameProgram blank(" \t\r\n");
  const HostnameProgram garbled("pc-\xff\r\n");
  const TempFolder no_program;
  const std::wstring nowhere = no_program.path().wstring();
  const std::optional<std::wstring> unset;

  struct Case {
    const char* what;
    std::optional<std::wstring> computer_name;
    std::optional<std::wstring> host_name;
    std::wstring path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a computer name wins, its blanks kept", L" pc-1 ", L"other", named.folder(), " pc-1 "},
      {"a Chinese computer name", L"\u5de5\u4f5c\u7ad9", L"other", nowhere,
       "\xe5\xb7\xa5\xe4\xbd\x9c\xe7\xab\x99"},
      {"a surrogate pair is text", L"pc-\U0001F600", L"other", nowhere, "pc-\xf0\x9f\x98\x80"},
      {"no computer name: the host name", unset, L"host-2", named.folder(), "host-2"},
      {"a lone high surrogate half is not text", std::wstring(L"pc-") + wchar_t(0xd800), L"host-3",
       named.folder(), "host-3"},
      {"a lone low surrogate half is not text", std::wstring(1, wchar_t(0xdc00)) + L"pc", L"host-4",
       named.folder(), "host-4"},
      {"halves in the wrong order are not text", std::wstring{wchar_t(0xde00), wchar_t(0xd83d)},
       L"host-5", named.folder(), "host-5"},
      {"a blank computer name skips the host name", L" \t\u3000", L"other", named.folder(),
       "box-7"},
      {"an empty computer name skips the host name", L"", L"other", named.folder(), "box-7"},
      {"a blank host name", unset, L" \u3000 ", named.folder(), "box-7"},
      {"a host name that is not text", unset, std::wstring(L"h") + wchar_t(0xdfff), named.folder(),
       "box-7"},
      {"neither: the program's name without its line end", unset, unset, named.folder(), "box-7"},
      {"the program's stray bytes replaced", unset, unset, garbled.folder(), "pc-\xef\xbf\xbd"},
      {"the program prints only white space", unset, unset, blank.folder(), "local-provider-node"},
      {"no program to ask", unset, unset, nowhere, "local-provider-node"},
      {"the first program on PATH answers", unset, unset, named.folder() + L";" + blank.folder(),
       "box-7"},
  };
  for (const auto& c : cases) {
    set(c.computer_name, c.host_name, c.path);
    // Asked anew after each change within one process, so an answer remembered from an earlier row
    // would fail here.
    EXPECT_EQ(provider_default_node_name(), c.expected) << c.what;
  }
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) {
    c = static_cast<wchar_t>(std::towlower(c));
  }
  return text;
}

// With neither variable the system's own program answers: the machine's host name, which the
// system also reports directly (letter case may differ, as host names ignore it).
TEST_F(NodeNameSources, TheSystemsHostnameProgramNamesTheMachine) {
  wchar_t system_folder[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH + 1);
  ASSERT_GT(length, 0u);
  // On success the length leaves out the null and is at most MAX_PATH; a buffer that is too small
  // returns the size needed instead, which this check catches before the length is used.
  ASSERT_LE(length, static_cast<UINT>(MAX_PATH));
  wchar_t host[256];
  // Goes in as the buffer's size in characters and comes back as the name's length without the
  // null, which the comparison below relies on.
  DWORD host_length = 256;
  ASSERT_TRUE(::GetComputerNameExW(ComputerNameDnsHostname, host, &host_length));

  set(std::nullopt, std::nullopt, std::wstring(system_folder, length));
  const std::string name = provider_default_node_name();
  EXPECT_EQ(lower(platform::widen(name)), lower(std::wstring(host, host_length))) << name;
}

}  // namespace
}  // namespace vediz::provider_process
