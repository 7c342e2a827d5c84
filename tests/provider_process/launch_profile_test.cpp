// The start request built from a stored profile record, held to the page's builder through the
// shared fixture of cases, and the record's own rules: what a save or a managed file may hold.

#include "native/provider_process/launch_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native/provider_process/profile_record.h"
#include "tests/support/temp_folder.h"

namespace vediz::provider_process {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using vediz::testing::TempFolder;
using vediz::testing::write_file;

// Nothing is caught here: a missing fixture, broken JSON or an absent `cases` member throws, and
// the test that called fails instead of running with no cases.
Json start_cases() {
  std::ifstream file(VEDIZ_START_ARGUMENTS_FIXTURE, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return Json::parse(content.str()).at("cases");
}

TEST(StartRequestFromProfile, MatchesEveryCaseOfTheSharedFixture) {
  const auto cases = start_cases();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& each : cases) {
    SCOPED_TRACE(each.at("name").get<std::string>());
    // The keys are handed over apart from the profile, as they are when a record is stored without
    // them.
    const ProfileKeys keys{each.at("keys").at("apiKey"), each.at("keys").at("runtimeApiKey")};
    // The fixture's key prefix and version are the deployment's and the project's.
    const auto request = start_request_from_profile(each.at("profile"), keys, "vdz", "0.6.2");
    const auto& expected = each.at("expected");
    // A case expects either an error or a request. For an error the exact text is compared, and
    // the rest is skipped because there is no request to look into.
    if (expected.contains("error")) {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error(), expected.at("error").get<std::string>());
      continue;
    }
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->args, expected.at("args").get<std::vector<std::string>>());
    // The whole map is compared, so a variable too many fails as surely as a missing one.
    EXPECT_EQ(request->env, (expected.at("env").get<EnvironmentMap>()));
    EXPECT_EQ(request->control_path, expected.at("controlPath").get<std::string>());
    // The builder leaves the working folder unset, and the fixture has no member for it.
    EXPECT_FALSE(request->cwd);
  }
}

TEST(StartRequestFromProfile, VersionTextLosesBlanksAndOneLowercaseV) {
  // Blanks go first, then a single lowercase `v`: " v0.6.2 " becomes "0.6.2", while "V0.6.2" stays
  // and "vv1" keeps its second `v`. When nothing is left, as with " v ", the variable is left out
  // altogether and not set to an empty text.
  const struct {
    const char* version;
    EnvironmentMap expected;
  } cases[] = {
      {" v0.6.2 ", {{"PROVIDER_AGENT_DESKTOP_VERSION", "0.6.2"}}},
      {"V0.6.2", {{"PROVIDER_AGENT_DESKTOP_VERSION", "V0.6.2"}}},
      {"vv1", {{"PROVIDER_AGENT_DESKTOP_VERSION", "v1"}}},
      {" v ", {}},
      {"", {}},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(desktop_version_environment(each.version), each.expected) << each.version;
  }
}

TEST(ProfileRecordRules, PageRecordKeepsUnknownMembersButNotWrongTypes) {
  // Unknown members pass whatever they hold; a known one must have its type and range. So 1.5 is
  // no connection count, a concurrency of 3 is too high, and null does not count as absent. The
  // escaped null character in `statePath` is valid JSON, but would end the path early wherever it
  // is taken as a C string.
  const struct {
    const char* record;
    const char* field;  // "" when the record passes
  } cases[] = {
      {R"({"modelCode":"qwen3.8:27b","somethingNew":{"a":[1]},"apiKey":"vdz-x"})", ""},
      {R"({"maxP2pConnections":1000,"maxTotalConcurrency":1,"p2pEnabled":true})", ""},
      {R"({"nodeName":5})", "nodeName"},
      {R"({"p2pEnabled":"true"})", "p2pEnabled"},
      {R"({"maxTotalConcurrency":3})", "maxTotalConcurrency"},
      {R"({"maxP2pConnections":1.5})", "maxP2pConnections"},
      {R"({"maxP2pConnections":null})", "maxP2pConnections"},
      {"{\"statePath\":\"a\\u0000b\"}", "statePath"},
      // Any runtime text the page holds is its own business; only a file is held to the table.
      {R"({"apiFormat":"ollama","logLevel":"trace"})", ""},
  };
  for (const auto& each : cases) {
    const auto problem = check_profile_record(Json::parse(each.record), ProfileOrigin::page);
    // No problem is turned into "", so passing and refused records are compared in the same way.
    EXPECT_EQ(problem ? problem->field : "", each.field) << each.record;
  }
}

TEST(ProfileRecordRules, ManagedFileHoldsOnlyKnownSettingsAndNoKey) {
  const struct {
    const char* record;
    const char* field;
    // A part of the expected reason; not looked at when the record passes. An empty `apiKey` or
    // `logLevel` counts as not given, so the first record is accepted although it names both. The
    // values are compared with case: `VLLM` is refused where `vllm` passes.
    const char* reason;
  } cases[] = {
      {R"({"modelCode":"qwen3.5:9b","apiFormat":"vllm","apiKey":"","logLevel":""})", "", ""},
      {R"({"modelCode":"qwen3.5:9b","somethingNew":1})", "somethingNew", "not a member"},
      {R"({"apiKey":"vdz-secret"})", "apiKey", "key store"},
      {R"({"runtimeApiKey":"rt"})", "runtimeApiKey", "key store"},
      {R"({"apiFormat":"VLLM"})", "apiFormat", "expected one of"},
      {R"({"logLevel":"trace"})", "logLevel", "expected one of"},
      {R"({"maxTotalConcurrency":0})", "maxTotalConcurrency", "from 1 to 2, got 0"},
  };
  for (const auto& each : cases) {
    const auto problem =
        check_profile_record(Json::parse(each.record), ProfileOrigin::managed_file);
    EXPECT_EQ(problem ? problem->field : "", each.field) << each.record;
    if (problem) {
      EXPECT_THAT(problem->reason, HasSubstr(each.reason));
      // The refusal never repeats the key it refuses.
      EXPECT_THAT(problem->reason, ::testing::Not(HasSubstr("vdz-secret")));
    }
  }
}

TEST(ManagedProfileFile, RefusesARepeatedMemberThatWouldHideAKey) {
  TempFolder folder;
  const auto file = folder.path() / "provider-profile.json";
  // The JSON library keeps the last of two equal names, so the parsed record would show an empty
  // `apiKey` and pass the check above while the file still holds a key. The repetition therefore
  // has to be caught while the text is being read.
  write_file(file, R"({"apiKey":"vdz-secret","apiKey":""})");
  const auto managed = read_managed_profile(file);
  ASSERT_FALSE(managed);
  EXPECT_THAT(managed.error(), HasSubstr(file.string()));
  EXPECT_THAT(managed.error(), HasSubstr("`apiKey`: the member is given more than once"));

  write_file(file, R"({"modelCode":"gemma4:26b","nodeName":"rack-7"})");
  const auto good = read_managed_profile(file);
  ASSERT_TRUE(good) << good.error();
  // Only the members the file sets are named; defaults are not among them.
  EXPECT_EQ(good->field_names(), (std::vector<std::string>{"modelCode", "nodeName"}));
}

TEST(CompleteProfileRecord, FillsDefaultsAndTheMachinesNamesAsThePageMerges) {
  const ProviderDefaultPaths paths{"/data/state.json", "/data/control.json"};
  // A null record stands for nothing stored: every member comes from the defaults, the given
  // machine name or the given paths.
  const auto from_nothing = complete_profile_record(Json(nullptr), "gpu-box", paths);
  EXPECT_EQ(from_nothing.at("nodeName"), "gpu-box");
  EXPECT_EQ(from_nothing.at("statePath"), "/data/state.json");
  EXPECT_EQ(from_nothing.at("supervisorControlPath"), "/data/control.json");
  EXPECT_EQ(from_nothing.at("modelCode"), "qwen3.8:27b");
  EXPECT_EQ(from_nothing.at("maxP2pConnections"), 8);

  // The first two values are old built-in ones and count as not chosen, so the machine's name and
  // path replace them. The control path is the user's own and stays, as does the unknown member.
  const auto legacy = complete_profile_record(
      Json::parse(
          R"({"nodeName":"local-provider-node","statePath":".data/provider-agent-state.json",
                      "supervisorControlPath":"/mine/control.json","extra":true})"),
      "gpu-box", paths);
  EXPECT_EQ(legacy.at("nodeName"), "gpu-box");
  EXPECT_EQ(legacy.at("statePath"), "/data/state.json");
  EXPECT_EQ(legacy.at("supervisorControlPath"), "/mine/control.json");
  EXPECT_EQ(legacy.at("extra"), true);

  // A name other than the old built-in one is a choice and is not replaced by the machine's.
  const auto chosen =
      complete_profile_record(Json::parse(R"({"nodeName":"rack-7"})"), "gpu-box", paths);
  EXPECT_EQ(chosen.at("nodeName"), "rack-7");
}

TEST(ProfileRecordStore, WritesTheRecordWithoutKeysAndReadsItBack) {
  TempFolder folder;
  // The folder `new` does not exist yet, so the save has to create it.
  const auto file = folder.path() / "new" / "provider-profile.json";
  auto nothing = load_profile_record(file);
  ASSERT_TRUE(nothing) << nothing.error();
  // Two layers: the outer one tells whether reading worked, the inner one whether there was a
  // record. A missing file is a success without a record, hence the double `**loaded` further
  // down.
  EXPECT_FALSE(*nothing);

  // Both key values contain the word "secret", so one search of the file covers them both.
  const auto record =
      Json::parse(R"({"apiKey":"vdz-secret","runtimeApiKey":"rt-secret","nodeName":"n","x":[1]})");
  ASSERT_TRUE(save_profile_record(file, record));
  const auto text = vediz::testing::read_file(file);
  EXPECT_THAT(text, ::testing::Not(HasSubstr("secret")));
  const auto loaded = load_profile_record(file);
  ASSERT_TRUE(loaded && *loaded);
  // The keys stay as members with empty values and are not dropped; the other members, known or
  // not, come back unchanged.
  EXPECT_EQ(**loaded, Json::parse(R"({"apiKey":"","runtimeApiKey":"","nodeName":"n","x":[1]})"));

  // Valid JSON but not an object: it must be reported as an error, not taken for nothing stored.
  write_file(file, "[1,2]");
  const auto broken = load_profile_record(file);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), HasSubstr(file.string()));
}

}  // namespace
}  // namespace vediz::provider_process
