// The profile the native side keeps for the page, through the headless host and a real folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/host_session.h"
#include "tests/support/temp_folder.h"

namespace vediz::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Two host runs share one config folder. The first saves a profile, and the second can know it
// only from what was written there. The keys must be blank in the reply and missing from the file,
// while the other fields checked here come back unchanged.
TEST(NativeHostProfile, KeepsThePagesRecordWithoutKeysAcrossHostRuns) {
  TempFolder config;
  const auto file = config.path() / "com.brindle.vediz" / "provider-profile.json";
  {
    // The block ends this host before the file is read and the next host starts, so what is loaded
    // later cannot come from its memory.
    HostSession host({{"XDG_CONFIG_HOME", config.path().string()}});
    const auto empty = host.call("provider_profile_load");
    ASSERT_TRUE(empty["ok"]) << empty.dump();
    // Loading before the first save succeeds with two nulls; it is not an error.
    EXPECT_EQ(empty["value"], (json{{"profile", nullptr}, {"managed", nullptr}}));

    // Both key values contain "secret-key", so one search of the file covers the two of them.
    const json profile = {
        {"id", "provider-local"},           {"apiKey", "vdz-secret-key"},
        {"runtimeApiKey", "rt-secret-key"}, {"nodeName", "桌面 01"},
        {"maxP2pConnections", 8},           {"laterVersionsField", {{"kept", true}}}};
    const auto saved = host.call("provider_profile_save", {{"profile", profile}});
    ASSERT_TRUE(saved["ok"]) << saved.dump();
    EXPECT_EQ(saved["value"]["profile"]["apiKey"], "");
    EXPECT_EQ(saved["value"]["profile"]["runtimeApiKey"], "");
    EXPECT_EQ(saved["value"]["profile"]["laterVersionsField"], (json{{"kept", true}}));
    EXPECT_EQ(host.close_and_wait(), 0);
  }
  EXPECT_THAT(read_file(file), Not(HasSubstr("secret-key")));

  HostSession host({{"XDG_CONFIG_HOME", config.path().string()}});
  const auto loaded = host.call("provider_profile_load");
  ASSERT_TRUE(loaded["ok"]) << loaded.dump();
  EXPECT_EQ(loaded["value"]["profile"]["nodeName"], "桌面 01");
  EXPECT_EQ(loaded["value"]["profile"]["laterVersionsField"], (json{{"kept", true}}));
  EXPECT_EQ(loaded["value"]["managed"], nullptr);

  // The number 1 is not taken for true. The refused save must also leave the stored profile alone,
  // which the next load checks against the earlier one.
  const auto refused = host.call("provider_profile_save", {{"profile", {{"p2pEnabled", 1}}}});
  EXPECT_EQ(refused["error"],
            "invalid argument `profile.p2pEnabled` of command `provider_profile_save`: expected a "
            "boolean, got number");
  EXPECT_EQ(host.call("provider_profile_load")["value"], loaded["value"]);
  EXPECT_EQ(host.close_and_wait(), 0);
}

}  // namespace
}  // namespace vediz::testing
