// The rules applied to a start request before anything runs: folders and the stop request. The
// path and PATH rules of each system are in launch_rules_posix_test.cpp and
// launch_rules_windows_test.cpp.

#include <gtest/gtest.h>

#include "native/provider_process/launch.h"
#include "native/provider_process/stop.h"
#include "tests/support/temp_folder.h"

namespace vediz::provider_process {
namespace {

TEST(EnsureParentDirectories, CreatesAncestorsAndReportsTheSystemsReason) {
  testing::TempFolder folder;
  const auto nested = folder.path() / "a" / "b" / "file.json";
  ASSERT_TRUE(ensure_parent_directories({nested, nested}));
  EXPECT_TRUE(std::filesystem::is_directory(nested.parent_path()));

  // A folder cannot be made under a plain file; the system's reason comes back.
  testing::write_file(folder.path() / "plain-file", "x");
  auto blocked = ensure_parent_directories({folder.path() / "plain-file" / "sub" / "f.json"});
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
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
