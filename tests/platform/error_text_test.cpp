#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "native/platform/error.h"
#include "tests/support/temp_folder.h"

// glibc keeps the split LOCPATH of a newlocale() call that this suite's LOCPATH sets off for the
// life of the process; LeakSanitizer sees it as a leak, but it is the C library's, not ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks up
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace vediz::platform {
namespace {

bool is_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xc2 && lead < 0xe0 ? 2
                               : lead >= 0xe0 && lead < 0xf0 ? 3
                               : lead >= 0xf0 && lead < 0xf5 ? 4
                                                             : 0;
    if (length == 0 || i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// The process locale as a toolkit sets it from a Latin-1 environment, with locales compiled
// once into a folder of the suite's own, so the machine's locale list is left alone.
class Latin1Locale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder;
    for (const char* name : {"fr_FR.ISO-8859-1", "fr_FR.UTF-8", "de_DE.ISO-8859-1"}) {
      const std::string spec(name);
      const std::string command = "localedef -i " + spec.substr(0, spec.find('.')) + " -f " +
                                  spec.substr(spec.find('.') + 1) + " '" +
                                  (folder_->path() / name).string() + "' >/dev/null 2>&1";
      // NOLINTNEXTLINE(cert-env33-c): the shell runs localedef on names this suite chose
      if (std::system(command.c_str()) != 0) {
        missing_ = name;
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    if (!missing_.empty()) {
      GTEST_SKIP() << "localedef (Debian's locales package) cannot build " << missing_;
    }
    setenv("LOCPATH", folder_->path().c_str(), 1);
    unsetenv("LANGUAGE");
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }

  static inline testing::TempFolder* folder_ = nullptr;
  static inline std::string missing_;
};

TEST_F(Latin1Locale, SystemMessagesComeInUtf8InTheUsersLanguage) {
  ASSERT_NE(std::setlocale(LC_ALL, "fr_FR.UTF-8"), nullptr);
  const std::string french = std::strerror(EACCES);
  ASSERT_NE(std::setlocale(LC_ALL, "fr_FR.ISO-8859-1"), nullptr);
  ASSERT_FALSE(is_utf8(std::strerror(EACCES))) << "the locale should give Latin-1 bytes";

  const std::string text = os_error_text(EACCES);
  EXPECT_TRUE(is_utf8(text)) << text;
  EXPECT_EQ(text, french + " (os error 13)");
  EXPECT_NE(french, "Permission denied");
}

TEST_F(Latin1Locale, WithoutAUtf8FormOfTheLanguageMessagesAreUntranslated) {
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vediz::platform
