// The path and PATH rules of a start request on Windows: drive paths and ";" search paths with
// their double quotes.

#include <gtest/gtest.h>

#include "native/platform/paths.h"
#include "native/provider_process/launch.h"

namespace vediz::provider_process {
namespace {

using Args = std::vector<std::string>;

// Runs path flag resolution and the PATH merge on drive paths, backslashes and quoted search
// entries. Arguments or maps go in, and the returned arguments, paths or environment are compared
// with exact text. No agent is started and no folder is created.
TEST(ResolvePathFlags, MakesOnlyTheTwoFlagValuesAbsoluteOnDrives) {
  struct Case {
    Args args;
    Args resolved;
  };
  const std::vector<Case> cases = {
      {{"start", "--state-path", "provider-agent-state.json"},
       {"start", "--state-path", R"(C:\data\provider-agent-state.json)"}},
      {{"--supervisor-control-path", R"(D:\abs\control.json)"},
       {"--supervisor-control-path", R"(D:\abs\control.json)"}},
      {{"--state-path", R"(sub\dir\s.json)", "--model", "m"},
       {"--state-path", R"(C:\data\sub\dir\s.json)", "--model", "m"}},
      {{"--state-path", "状态\\文件.json"}, {"--state-path", "C:\\data\\状态\\文件.json"}},
      {{"--state-path=rel.json", "--STATE-PATH", "x"},
       {"--state-path=rel.json", "--STATE-PATH", "x"}},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_path_flags(c.args, R"(C:\data)");
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->args, c.resolved);
  }
}

TEST(ResolvePathFlags, ChineseNamesSurviveAsPaths) {
  // A path built straight from narrow text on Windows is read in the active code page, which can
  // garble Chinese names, so the base goes through path_from_text first.
  const auto base = platform::path_from_text("C:\\用户\\数据");
  auto resolved = resolve_path_flags({"--supervisor-control-path", "控制.json"}, base);
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_EQ(resolved->paths.size(), 1u);
  // Comparing the wide form with escaped code points keeps narrow text conversion out of the check
  // itself.
  EXPECT_EQ(resolved->paths[0].wstring(), L"C:\\\u7528\u6237\\\u6570\u636e\\\u63a7\u5236.json");
}

TEST(BuildAgentEnvironment, SemicolonEntriesWithQuotesRequestFirst) {
  struct Case {
    const char* name;
    EnvironmentMap env;
    std::optional<std::string> application_path;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"merge",
       {{"PATH", R"(C:\req;C:\Windows)"}},
       R"(C:\Windows;C:\bin)",
       R"(C:\req;C:\Windows;C:\bin)"},
      {"blanks dropped", {{"PATH", ";  ;C:\\a"}}, "C:\\a;;C:\\b", "C:\\a;C:\\b"},
      {"exact comparison", {{"PATH", "C:\\a\\"}}, "c:\\a", "C:\\a\\;c:\\a"},
      {"only PATH counts", {{"Path", "C:\\lower"}}, "C:\\bin", "C:\\bin"},
      {"quotes hold a semicolon", {{"PATH", R"("C:\x;y";C:\z)"}}, {}, R"("C:\x;y";C:\z)"},
      {"quotes removed", {{"PATH", R"("C:\q")"}}, {}, R"(C:\q)"},
      {"neither side", {}, {}, ""},
  };
  for (const auto& c : cases) {
    const auto merged = build_agent_environment(c.env, c.application_path);
    EXPECT_EQ(merged.at("PATH"), c.path) << c.name;
  }
}

}  // namespace
}  // namespace vediz::provider_process
