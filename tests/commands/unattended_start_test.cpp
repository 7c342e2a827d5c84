// A start without the page: the saved or managed profile, the keys read from the key store at
// the time, the page's checks and the platform's version verdict (the simulator on loopback).

#include "native/commands/unattended_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "native/commands/dispatch.h"
#include "native/provider_process/profile_keys.h"
#include "tests/gateway/platform_sim.h"
#include "tests/support/event_recorder.h"
#include "tests/support/temp_folder.h"

namespace vediz::commands {
namespace {

namespace pp = provider_process;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Takes the argument right after the first match of `flag`. Comparing `index + 1` with the size
// means an empty list or a flag in last place reads nothing past the end. `<absent>` tells a flag
// that was left out from one passed with an empty value.
std::string flag_value(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t index = 0; index + 1 < args.size(); ++index) {
    if (args[index] == flag) {
      return args[index + 1];
    }
  }
  return "<absent>";
}

// The tests act on the app inside `recorder`, whose files lie under one temporary folder per test.
// Commands go through the real dispatcher, while the start under test is called directly.
class UnattendedStart : public ::testing::Test {
 protected:
  // The key store is set before the test body runs, so the keys these tests save and read stay in
  // a file of the test's own folder.
  UnattendedStart() {
    recorder.app().use_key_store(pp::KeyStore::owner_only_file(folder.path() / "keys"));
  }

  std::filesystem::path data_directory() const { return folder.path() / "com.brindle.vediz"; }

  // Writes to the store directly, past the save command, so a test can change a key without
  // touching the profile. A failed assertion here leaves only this helper; the calling test goes
  // on.
  void save_keys(const std::string& api_key) {
    ASSERT_TRUE(pp::save_profile_keys(recorder.app().key_store(), {api_key, ""}));
  }

  // Saves through the command, as the page does.
  json save(json profile) {
    // The reply is dumped and parsed again to give plain `json` for comparison. A refused save is
    // recorded as a failure and yields null, and the test continues.
    const auto reply = run("provider_profile_save", {{"profile", std::move(profile)}});
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply ? json::parse(reply->dump()) : json();
  }

  // Turns the dispatcher's callback into a blocking call. The callback refers to a promise on this
  // stack frame, so the function must not return before `get()` has the reply. A command that
  // never answered would hang the test here.
  CommandReply run(const std::string& name, json arguments) {
    std::promise<CommandReply> promise;
    auto future = promise.get_future();
    dispatch_command(recorder.app(), *state,
                     {name, std::move(arguments),
                      [&promise](CommandReply reply) { promise.set_value(std::move(reply)); }});
    return future.get();
  }

  // The text goes through a file and the real reader, so the test covers the parsing as well and
  // the reply can name the file it came from.
  void use_managed(const std::string& content) {
    const auto file = folder.path() / "etc" / "provider-profile.json";
    testing::write_file(file, content);
    auto managed = pp::read_managed_profile(file);
    ASSERT_TRUE(managed) << managed.error();
    recorder.app().use_managed_profile(std::move(*managed));
  }

  testing::TempFolder folder;
  // The lambda reads `folder`, so `folder` has to stay declared above: members are built in order
  // and destroyed in reverse.
  testing::EventRecorder recorder{[this] { return std::optional(folder.path()); }};
  std::shared_ptr<pp::ProviderProcessState> state = std::make_shared<pp::ProviderProcessState>();
};

// Two different keys are used, one typed on the page and one put in the store afterwards, so the
// value in the arguments shows where the start read it from.
TEST_F(UnattendedStart, BuildsThePagesRequestWithTheKeyReadNowAndChecksTheVersion) {
  testing::PlatformSim platform;
  save({{"apiKey", "vdz-typed-in-the-page"},
        {"modelCode", "qwen3.5:9b"},
        {"apiFormat", "vllm"},
        {"baseUrl", "http://127.0.0.1:8000"},
        {"runtimeModelId", "Qwen/Qwen3.5-9B"},
        {"nodeName", "rack-7"},
        {"providerBaseUrl", platform.http_url()},
        {"supervisorControlPath", ""}});
  // Searching for the start of the typed key also catches a shortened copy of it in the profile
  // file.
  EXPECT_THAT(testing::read_file(data_directory() / "provider-profile.json"),
              Not(HasSubstr("vdz-typed")));
  // The key changed in the store after the save: the start takes the store's key of now.
  save_keys("vdz-key-of-now");

  const auto request = unattended_start_request(recorder.app());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(flag_value(request->args, "--api-key"), "vdz-key-of-now");
  EXPECT_EQ(flag_value(request->args, "--api-format"), "vllm");
  EXPECT_EQ(flag_value(request->args, "--runtime-model-id"), "Qwen/Qwen3.5-9B");
  EXPECT_EQ(flag_value(request->args, "--node-name"), "rack-7");
  // Completed as the page completes its record: the machine's default files.
  const auto control = (data_directory() / "provider-agent-control.json").string();
  // The profile was saved with an empty control path and with no state path at all; both must come
  // out as the default files in the data directory.
  EXPECT_EQ(flag_value(request->args, "--supervisor-control-path"), control);
  // The control path travels twice, as a flag in the arguments and as a field of the request, and
  // the two must name the same file.
  EXPECT_EQ(request->control_path, control);
  EXPECT_EQ(flag_value(request->args, "--state-path"),
            (data_directory() / "provider-agent-state.json").string());
  // The whole map is compared, so any further variable added to the start's environment fails
  // here.
  EXPECT_EQ(request->env, (pp::EnvironmentMap{{"PROVIDER_AGENT_DESKTOP_VERSION", "0.6.2"}}));

  const auto requests = platform.recorded_requests();
  // Exactly one request: the save before it must not have contacted the platform.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/provider/v1/desktop/version/check");
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
            (json{{"desktop_version", "0.6.2"}}));
}

TEST_F(UnattendedStart, OnlyAnUpgradeVerdictHoldsTheStartBack) {
  const struct {
    // These are the simulator's arguments; the second one, the verdict, also labels the case in
    // failure messages.
    std::vector<std::string> scenario;
    std::string error;  // "" when the start goes on
  } cases[] = {
      {{"--version-check", "current"}, ""},
      {{"--version-check", "upgrade"}, "当前版本过低，请升级到 0.7.0 以上再连接。"},
      {{"--version-check", "force-upgrade"}, "当前版本过低，请升级到 0.7.0 以上再连接。"},
      // A check that fails is no verdict, as on the page.
      {{"--version-check", "status-426"}, ""},
      {{"--version-check", "not-json"}, ""},
  };
  // Without a key the start would stop at the page's key check and none of the cases would reach
  // the platform.
  save_keys("vdz-key");
  for (const auto& each : cases) {
    SCOPED_TRACE(each.scenario[1]);
    testing::PlatformSim platform(each.scenario);
    // The blanks around the address must be trimmed by the time the check is sent, or the request
    // would not arrive.
    save({{"providerBaseUrl", " " + platform.http_url() + " "}});
    const auto request = unattended_start_request(recorder.app());
    // Both outcomes are compared as text, so an unexpected refusal prints its reason against the
    // empty string.
    EXPECT_EQ(request ? "" : request.error(), each.error);
    // The count shows that a start that went on did ask first and did not simply skip the check.
    EXPECT_EQ(platform.recorded_requests().size(), 1u);
  }

  // Nothing listens: the start goes on.
  save(
      {{"providerBaseUrl", "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port())}});
  // A refused connection counts like an unreadable answer: no verdict, so no reason to hold back.
  EXPECT_TRUE(unattended_start_request(recorder.app()));
}

// The simulator would answer any check with an upgrade verdict. A key error in its place, together
// with an empty request list, shows that the key is checked first.
TEST_F(UnattendedStart, ThePagesChecksComeBeforeAndWithoutTheVersionCheck) {
  testing::PlatformSim platform({"--version-check", "upgrade"});
  save({{"providerBaseUrl", platform.http_url()}});
  const auto no_key = unattended_start_request(recorder.app());
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "请填写 API 密钥");

  save_keys("sk-not-the-platforms");
  const auto wrong_key = unattended_start_request(recorder.app());
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), "供应 Vediz API 密钥应该是 vdz 开头的，请仔细核对粘贴的 API Key。");
  EXPECT_TRUE(platform.recorded_requests().empty());

  // A blank provider API: no check at all, so even this platform's verdict is never asked.
  save_keys("vdz-key");
  save({{"providerBaseUrl", "  "}});
  const auto request = unattended_start_request(recorder.app());
  ASSERT_TRUE(request) << request.error();
  // Two spaces count as blank, and a blank address drops the flag altogether; it is not passed
  // with an empty value.
  EXPECT_EQ(flag_value(request->args, "--provider-base-url"), "<absent>");
  EXPECT_TRUE(platform.recorded_requests().empty());
}

TEST_F(UnattendedStart, ManagedSettingsWinOverTheSavedOnesAndASaveKeepsThem) {
  use_managed(R"({"modelCode":"gemma4:26b","nodeName":"rack-7","providerBaseUrl":""})");
  const auto loaded = json::parse(run("provider_profile_load", json::object())->dump());
  // Nothing has been saved yet, so the loaded profile holds the managed fields and no others.
  EXPECT_EQ(loaded["profile"],
            (json{{"modelCode", "gemma4:26b"}, {"nodeName", "rack-7"}, {"providerBaseUrl", ""}}));
  EXPECT_EQ(loaded["managed"]["file"], (folder.path() / "etc" / "provider-profile.json").string());
  EXPECT_EQ(loaded["managed"]["fields"], (json{"modelCode", "nodeName", "providerBaseUrl"}));

  const auto saved = save({{"modelCode", "qwen3.5:9b"}, {"logLevel", "debug"}});
  // The save asked for another model, yet the reply already shows the managed one; `logLevel` is
  // not managed and is taken as sent.
  EXPECT_EQ(saved["profile"]["modelCode"], "gemma4:26b");
  EXPECT_EQ(saved["profile"]["logLevel"], "debug");
  EXPECT_EQ(saved["managed"], loaded["managed"]);

  save_keys("vdz-key");
  const auto request = unattended_start_request(recorder.app());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(flag_value(request->args, "--model"), "gemma4:26b");
  EXPECT_EQ(flag_value(request->args, "--log-level"), "debug");
  // The managed address is empty but still counts as set. It leaves the flag out, and with a blank
  // address no version check is made, so this test needs no simulator.
  EXPECT_THAT(request->args, Not(Contains("--provider-base-url")));
}

// The cases run from a missing profile to a number outside its range, and each error must name the
// exact field by its dotted path.
TEST_F(UnattendedStart, ProfileCommandsRefuseWhatTheStoreMustNotHold) {
  const struct {
    json arguments;
    std::string error;
  } cases[] = {
      {json::object(),
       "invalid argument `profile` of command `provider_profile_save`: missing required key"},
      {{{"profile", json::array()}},
       "invalid argument `profile` of command `provider_profile_save`: expected an object, got "
       "array"},
      {{{"profile", {{"nodeName", 5}}}},
       "invalid argument `profile.nodeName` of command `provider_profile_save`: expected a "
       "string, got number"},
      {{{"profile", {{"maxTotalConcurrency", 3}}}},
       "invalid argument `profile.maxTotalConcurrency` of command `provider_profile_save`: "
       "expected a whole number from 1 to 2, got 3"},
  };
  for (const auto& each : cases) {
    const auto reply = run("provider_profile_save", each.arguments);
    ASSERT_FALSE(reply) << each.arguments.dump();
    EXPECT_EQ(reply.error(), each.error);
  }
  // Checked after all the refusals: none of them may leave even a partial profile file behind.
  EXPECT_FALSE(std::filesystem::exists(data_directory() / "provider-profile.json"));

  // A store the user broke is reported with its name, never taken for no profile.
  testing::write_file(data_directory() / "provider-profile.json", "{\"nodeName\":");
  const auto broken = run("provider_profile_load", json::object());
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), HasSubstr("provider-profile.json"));
  EXPECT_FALSE(unattended_start_request(recorder.app()));
}

}  // namespace
}  // namespace vediz::commands
