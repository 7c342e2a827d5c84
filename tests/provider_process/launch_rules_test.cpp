// The rules applied to a start request before anything runs: path flags, folders, PATH.

#include <gtest/gtest.h>

#include "native/provider_process/launch.h"
#include "native/provider_process/stop.h"
#include "tests/support/temp_folder.h"

namespace vediz::provider_process {
namespace {

using Args = std::vector<std::string>;

TEST(ResolvePathFlags, MakesOnlyTheTwoFlagValuesAbsolute) {
  struct Case {
    Args args;
    Args resolved;
  };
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

TEST(EnsureParentDirectories, CreatesAncestorsAndReportsTheSystemError) {
  testing::TempFolder folder;
  const auto nested = folder.path() / "a" / "b" / "file.json";
  ASSERT_TRUE(ensure_parent_directories({nested, nested}));
  EXPECT_TRUE(std::filesystem::is_directory(nested.parent_path()));

  testing::write_file(folder.path() / "plain-file", "x");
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
  const std::vector<Case> cases = {
      {"merge", {{"PATH", "/req/bin:/usr/bin"}}, "/usr/bin:/bin", "/req/bin:/usr/bin:/bin"},
      {"blanks dropped", {{"PATH", ":  :/a"}}, "/a::/b", "/a:/b"},
      {"exact comparison", {{"PATH", "/a/"}}, "/a", "/a/:/a"},
      {"only PATH counts", {{"path", "/lower"}}, "/usr/bin", "/usr/bin"},
      {"quotes are plain text", {{"PATH", "\"/q\""}}, {}, "\"/q\""},
      {"neither side", {}, {}, ""},
  };
  for (const auto& c : cases) {
    const auto merged = build_agent_environment(c.env, c.application_path);
    EXPECT_EQ(merged.at("PATH"), c.path) << c.name;
  }
  const auto merged = build_agent_environment({{"PROVIDER_AGENT_DESKTOP_VERSION", "0.6.2"}}, {});
  EXPECT_EQ(merged.at("PROVIDER_AGENT_DESKTOP_VERSION"), "0.6.2");
}

TEST(StopRequest, WritesCompactJsonReplacingLongerContent) {
  testing::TempFolder folder;
  const auto control = folder.path() / "nested" / "control.json";
  testing::write_file(control, std::string(500, 'z'));
  ASSERT_TRUE(write_stop_request(control, "say \"hi\" \\ 停止"));
  EXPECT_EQ(testing::read_file(control), R"({"command":"stop","reason":"say \"hi\" \\ 停止"})");
}

}  // namespace
}  // namespace vediz::provider_process
