// Per-user folders from the real environment of this process, changed for each case.

#include "native/platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vediz::platform {
namespace {

// Sets (or unsets) a variable for the scope and puts the old value back after it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    apply(value);
  }
  ~ScopedVariable() { apply(old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> old_;
};

std::filesystem::path account_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

// A relative value is no base: paths built on it would depend on the working directory.
TEST(Paths, ConfigFolderIsAlwaysAbsolute) {
  ASSERT_TRUE(account_home().is_absolute());
  struct Case {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {"/x/config", "/home/u", "/x/config"},
      {"relative/config", "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {std::nullopt, "/home/u", "/home/u/.config"},
      {std::nullopt, "relative/home", account_home() / ".config"},
      {std::nullopt, ".", account_home() / ".config"},
      {"relative/config", "", account_home() / ".config"},
      {std::nullopt, std::nullopt, account_home() / ".config"},
  };
  for (const auto& c : cases) {
    const ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    const ScopedVariable home("HOME", c.home);
    const auto folder = user_config_folder();
    ASSERT_TRUE(folder) << c.xdg_config_home.value_or("(unset)") << " "
                        << c.home.value_or("(unset)");
    EXPECT_EQ(*folder, c.expected)
        << c.xdg_config_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(Paths, HomeFolderPassesOverARelativeHome) {
  {
    const ScopedVariable home("HOME", "/home/u");
    EXPECT_EQ(home_folder(), std::filesystem::path("/home/u"));
  }
  const ScopedVariable home("HOME", "home/u");
  EXPECT_EQ(home_folder(), account_home());
}

}  // namespace
}  // namespace vediz::platform
