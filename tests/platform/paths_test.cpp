// Per-user folders from the real environment of this process, changed for each case.

#include "native/platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/scoped_variable.h"

namespace vediz::platform {
namespace {

using testing::ScopedVariable;

// The home folder from the account database, which does not depend on HOME. Without an entry the
// path is empty, and the returned path holds its own copy of the text because getpwuid may reuse
// its storage.
std::filesystem::path account_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

// A relative value is no base: paths built on it would depend on the working directory.
TEST(Paths, PerUserFoldersFollowTheirVariableElseTheHomeFolderAndAreAlwaysAbsolute) {
  // Several cases expect this path, so the test stops if the account has no usable home. An empty
  // path is not absolute and fails here too.
  ASSERT_TRUE(account_home().is_absolute());
  struct Folder {
    const char* variable;
    // A function pointer, so the same cases run against all three folders.
    std::optional<std::filesystem::path> (*read)();
    std::filesystem::path below_home;
  };
  const std::vector<Folder> folders = {
      {"XDG_CONFIG_HOME", user_config_folder, ".config"},
      {"XDG_DATA_HOME", user_data_folder, ".local/share"},
      {"XDG_CACHE_HOME", user_cache_folder, ".cache"},
  };
  struct Case {
    // No value means the variable is unset, and an empty string means it is set but empty. Both
    // must lead to the home folder.
    std::optional<std::string> variable;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> expected_base;  // nothing: the home folder
    std::filesystem::path expected_home;
  };
  // With XDG_DATA_HOME, the first row expects "/x/folder" as it stands, with nothing added, and
  // the second "/home/u/.local/share". The expected home in the first row is not used.
  const std::vector<Case> cases = {
      {"/x/folder", "/home/u", "/x/folder", ""},
      {"relative/folder", "/home/u", std::nullopt, "/home/u"},
      {"", "/home/u", std::nullopt, "/home/u"},
      {std::nullopt, "/home/u", std::nullopt, "/home/u"},
      {std::nullopt, "relative/home", std::nullopt, account_home()},
      {std::nullopt, ".", std::nullopt, account_home()},
      {"relative/folder", "", std::nullopt, account_home()},
      {std::nullopt, std::nullopt, std::nullopt, account_home()},
  };
  for (const auto& folder : folders) {
    for (const auto& c : cases) {
      const ScopedVariable variable(folder.variable, c.variable);
      const ScopedVariable home("HOME", c.home);
      const auto expected = c.expected_base.value_or(c.expected_home / folder.below_home);
      const auto found = folder.read();
      // Must be fatal, because the next check dereferences the result.
      ASSERT_TRUE(found) << folder.variable << "=" << c.variable.value_or("(unset)")
                         << " HOME=" << c.home.value_or("(unset)");
      EXPECT_EQ(*found, expected) << folder.variable << "=" << c.variable.value_or("(unset)")
                                  << " HOME=" << c.home.value_or("(unset)");
    }
  }
}

// Without a runtime folder the caller falls back to the temporary folder, which must never be
// relative either.
TEST(Paths, RuntimeAndTemporaryFoldersPassOverRelativeValues) {
  // The runtime folder may be missing and is then nullopt, whereas the temporary folder always has
  // an answer, "/tmp" at the last.
  struct Case {
    std::optional<std::string> xdg_runtime_dir;
    std::optional<std::string> tmpdir;
    std::optional<std::filesystem::path> runtime;
    std::filesystem::path temporary;
  };
  const std::vector<Case> cases = {
      {"/run/user/1000", "/var/tmp", "/run/user/1000", "/var/tmp"},
      {"run/user", "var/tmp", std::nullopt, "/tmp"},
      {"", "", std::nullopt, "/tmp"},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp"},
  };
  for (const auto& c : cases) {
    // The two variables are independent, so one row can test both functions.
    const ScopedVariable runtime("XDG_RUNTIME_DIR", c.xdg_runtime_dir);
    const ScopedVariable tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(user_runtime_folder(), c.runtime) << c.xdg_runtime_dir.value_or("(unset)");
    EXPECT_EQ(temporary_folder(), c.temporary) << c.tmpdir.value_or("(unset)");
  }
}

TEST(Paths, HomeFolderPassesOverARelativeHome) {
  {
    const ScopedVariable home("HOME", "/home/u");
    EXPECT_EQ(home_folder(), std::filesystem::path("/home/u"));
  }
  // The same path as above without its leading slash, so only its being relative makes the
  // difference. The block has ended the first override before this one begins.
  const ScopedVariable home("HOME", "home/u");
  EXPECT_EQ(home_folder(), account_home());
}

}  // namespace
}  // namespace vediz::platform
