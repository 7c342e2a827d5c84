// The path and PATH rules of a start request on POSIX: "/" paths and ":" search paths.

#include <gtest/gtest.h>

#include "native/provider_process/launch.h"
#include "tests/support/temp_folder.h"

namespace vediz::provider_process {
namespace {

using Args = std::vector<std::string>;

// Checks three launch helpers by their results alone, without starting an agent. Relative values
// of the path flags are joined to a base folder, a parent folder that cannot be made comes back as
// error text, and the request's PATH is merged with the application's. The first and last tests
// push tables of cases through one loop.
TEST(ResolvePathFlags, MakesOnlyTheTwoFlagValuesAbsolute) {
  struct Case {
    Args args;
    Args resolved;
  };
  // The word after a flag is taken as its value even when it looks like a flag itself, so --model
  // becomes /data/--model. The joined --state-path=rel.json form and the upper-case spelling pass
  // through unchanged.
  const std::vector<Case> cases = {
      {{"start", "--state-path", "provider-agent-state.json"},
       {"start", "--state-path", "/data/provider-agent-state.json"}},
      {{"--supervisor-control-path", "/abs/control.json"},
       {"--supervisor-control-path", "/abs/control.json"}},
      {{"--state-path", "sub/dir/s.json", "--model", "m"},
       {"--state-path", "/data/sub/dir/s.json", "--model", "m"}},
      {{"--state-path", "--model"}, {"--state-path", "/data/--model"}},
      {{"--state-path=rel.json", "--STATE-PATH", "x"},
       {"--state-path=rel.json", "--STATE-PATH", "x"}},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_path_flags(c.args, "/data");
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->args, c.resolved);
  }
}

TEST(ResolvePathFlags, ReportsPathsInOrderAndAFlagWithoutValue) {
  auto resolved = resolve_path_flags(
      {"--supervisor-control-path", "c.json", "--state-path", "/s.json"}, "/data");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->paths, (std::vector<std::filesystem::path>{"/data/c.json", "/s.json"}));

  for (const std::string flag : {"--state-path", "--supervisor-control-path"}) {
    EXPECT_EQ(resolve_path_flags({"start", flag}, "/data").error(),
              "missing value for provider file path flag: " + flag);
  }
}

TEST(EnsureParentDirectories, ReportsTheSystemErrorText) {
  testing::TempFolder folder;
  testing::write_file(folder.path() / "plain-file", "x");
  // The folder to create is plain-file/sub, which fails because its parent is a plain file; 20 is
  // ENOTDIR.
  auto blocked = ensure_parent_directories({folder.path() / "plain-file" / "sub" / "f.json"});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(BuildAgentEnvironment, RequestEntriesFirstWithoutBlanksOrRepeats) {
  struct Case {
    const char* name;
    EnvironmentMap env;
    std::optional<std::string> application_path;
    std::string path;
  };
  // In the merge case the application's /usr/bin is dropped because the request already has it,
  // leaving only /bin to append. Entries are compared as text, so /a/ and /a both stay.
  const std::vector<Case> cases = {
      {"merge", {{"PATH", "/req/bin:/usr/bin"}}, "/usr/bin:/bin", "/req/bin:/usr/bin:/bin"},
      {"blanks dropped", {{"PATH", ":  :/a"}}, "/a::/b", "/a:/b"},
      {"exact comparison", {{"PATH", "/a/"}}, "/a", "/a/:/a"},
      {"only PATH counts", {{"path", "/lower"}}, "/usr/bin", "/usr/bin"},
      {"quotes are plain text", {{"PATH", "\"/q\""}}, {}, "\"/q\""},
      {"neither side", {}, {}, ""},
  };
  for (const auto& c : cases) {
    // The lookup by at throws for a missing key, so the case with neither side also requires a
    // PATH entry, with an empty value.
    const auto merged = build_agent_environment(c.env, c.application_path);
    EXPECT_EQ(merged.at("PATH"), c.path) << c.name;
  }
  const auto merged = build_agent_environment({{"PROVIDER_AGENT_DESKTOP_VERSION", "0.6.2"}}, {});
  EXPECT_EQ(merged.at("PROVIDER_AGENT_DESKTOP_VERSION"), "0.6.2");
}

}  // namespace
}  // namespace vediz::provider_process
