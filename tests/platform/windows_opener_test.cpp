// Opening a web address through cmd and start, as the application does it. Under Wine, start hands
// the address to the desktop's opener on the Unix side; the test run puts a recording stand-in for
// it first on the Unix PATH (desktop-opener/xdg-open), which leaves a file for each call in the
// folder VEDIZ_OPENER_RECORDS names.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "deployment_settings.h"
#include "native/platform/environment.h"
#include "native/platform/opener.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

using namespace std::chrono_literals;
using vediz::testing::read_file;

const std::string refused_text = "URL holds characters the command interpreter would act on";

bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The Windows name of a Unix path, as Wine maps its drives; empty when there is none.
std::filesystem::path windows_path(const std::string& unix_path) {
  using Convert = wchar_t*(CDECL*)(const char*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  wchar_t* converted = convert == nullptr ? nullptr : convert(unix_path.c_str());
  if (converted == nullptr) {
    return {};
  }
  std::filesystem::path path(converted);
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return path;
}

class DesktopOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!under_wine()) {
      GTEST_SKIP() << "on Windows itself this would open the user's real browser";
    }
    // Wine passes the Unix environment it starts with to its Unix children, not what a Windows
    // program sets later: the folder comes from the test run.
    const auto folder = environment_variable("VEDIZ_OPENER_RECORDS");
    ASSERT_TRUE(folder) << "VEDIZ_OPENER_RECORDS is not set: run the test through CTest";
    records_ = windows_path(*folder);
    ASSERT_FALSE(records_.empty()) << *folder;
    std::filesystem::create_directories(records_);
    for (const auto& entry : std::filesystem::directory_iterator(records_)) {
      std::filesystem::remove(entry.path());
    }
  }

  std::vector<std::string> openings() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(records_)) {
      if (entry.path().extension() == ".opened") {
        found.push_back(read_file(entry.path()));
      }
    }
    return found;
  }

  // The hand-over goes through cmd, start, Wine's browser launcher and a shell: it takes seconds,
  // and nothing but the record tells when it is done.
  std::vector<std::string> wait_for_an_opening() const {
    for (int attempt = 0; attempt < 600; ++attempt) {
      if (auto found = openings(); !found.empty()) {
        return found;
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  void forget_openings() const {
    for (const auto& entry : std::filesystem::directory_iterator(records_)) {
      std::filesystem::remove(entry.path());
    }
  }

  std::filesystem::path records_;
};

TEST_F(DesktopOpener, TheAddressReachesTheDesktopOpenerUnchanged) {
  for (const std::string& url : std::vector<std::string>{
           std::string(deployment::downloads_page_url),
           "https://docs.vediz.example/desktop/downloads?lang=zh-CN#windows",
           "https://d.example/a;b,c=d~e+f*g'h$i@j",
           "https://d.example/\xe4\xb8\x8b\xe8\xbd\xbd",
       }) {
    forget_openings();
    const auto opened = open_in_default_browser(url);
    ASSERT_TRUE(opened) << url << ": " << opened.error();
    EXPECT_EQ(wait_for_an_opening(), std::vector<std::string>{url + "\n"});
  }
}

// A refused address starts nothing: once an address opened after all of them has arrived, it is
// the only one that did.
TEST_F(DesktopOpener, AnAddressTheInterpreterWouldActOnStartsNothing) {
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"https://docs.vediz.example/desktop/downloads&rem", refused_text},
      {"https://docs.vediz.example/desktop/downloads|rem", refused_text},
      {"https://docs.vediz.example/desktop/%PATH%", refused_text},
      {"https://docs.vediz.example/desktop/^downloads", refused_text},
      {"https://docs.vediz.example/desktop/downloads\" & rem & \"", refused_text},
      {"https://docs.vediz.example/desktop/down loads", refused_text},
      {"https://docs.vediz.example/desktop/downloads\r\nrem", refused_text},
      {"", "no URL to open"},
  };
  for (const auto& c : cases) {
    const auto opened = open_in_default_browser(c.url);
    EXPECT_EQ(opened ? "started" : opened.error(), c.error) << c.url;
  }
  const std::string last = "https://docs.vediz.example/desktop/downloads#after-the-refused";
  ASSERT_TRUE(open_in_default_browser(last));
  EXPECT_EQ(wait_for_an_opening(), std::vector<std::string>{last + "\n"});
}

}  // namespace
}  // namespace vediz::platform
