// The command table: exact names, strict arguments, replies.

#include "native/commands/dispatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "native/platform/error.h"
#include "native/platform/paths.h"
#include "tests/support/event_recorder.h"
#include "tests/support/temp_folder.h"

namespace vediz::commands {
namespace {

using nlohmann::json;

// Gives each test its own folder, app and process state, and turns the callback style of
// `dispatch_command` into a plain return value. Members are destroyed in reverse order, so the
// state and the recorder are gone before the folder that the recorder's callback reads.
class Dispatch : public ::testing::Test {
 protected:
  // Runs one call and waits for its reply; nothing for a name the table does not know.
  std::optional<CommandReply> run(const std::string& name, json arguments) {
    // The reply may arrive on another thread, so it is handed over through a promise. The callback
    // holds the promise by reference, which works because this function does not return before a
    // taken call has been answered.
    std::promise<CommandReply> promise;
    auto future = promise.get_future();
    const bool taken = dispatch_command(
        recorder.app(), *state, {name, std::move(arguments), [&promise](CommandReply reply) {
                                   promise.set_value(std::move(reply));
                                 }});
    // Must come before the wait: a name that was not taken gets no reply, and `future.get()` would
    // block for good.
    if (!taken) {
      return std::nullopt;
    }
    // There is no time limit here, so a command that is taken but does not answer shows up as a
    // hanging test, not as a failed one.
    return future.get();
  }

  testing::TempFolder folder;
  testing::EventRecorder recorder{[this] { return std::optional(folder.path()); }};
  std::shared_ptr<provider_process::ProviderProcessState> state =
      std::make_shared<provider_process::ProviderProcessState>();
};

TEST_F(Dispatch, NamesMatchExactly) {
  for (const std::string name : {"Provider_start", "PROVIDER_PROCESS_SNAPSHOT", "provider_start ",
                                 "", "provider_model_catalogue", "plugin:event|listen"}) {
    // Differences in case, a trailing space, an added ending and the empty name must all miss the
    // table. The arguments are a plain object, so the name alone decides.
    EXPECT_FALSE(run(name, json::object())) << name;
  }
  // The counter-check: the same helper with a known name does get a reply, so the misses above
  // come from the names.
  EXPECT_TRUE(run("provider_process_snapshot", json::object()));
}

TEST_F(Dispatch, ArgumentErrorsNameTheCommandAndTheKey) {
  struct Case {
    std::string command;
    json arguments;
    std::string error;
  };
  // Paths in the messages go from the argument down to the value at fault, with list positions
  // counted from 0: in `{"start", 3}` the number is `request.args[1]`. A required text says
  // "expected a string", an optional one "expected a string or null". The last row has no key to
  // name, because the arguments as a whole are of the wrong type.
  const std::vector<Case> cases = {
      {"provider_start", json::object(),
       "invalid argument `request` of command `provider_start`: missing required key"},
      {"provider_start",
       {{"request", {{"args", {"start"}}, {"env", json::object()}}}},
       "invalid argument `request.controlPath` of command `provider_start`: missing required "
       "key"},
      {"provider_start",
       {{"request", {{"args", {"start", 3}}, {"env", json::object()}, {"controlPath", "c"}}}},
       "invalid argument `request.args[1]` of command `provider_start`: expected a string, got "
       "number"},
      {"provider_start",
       {{"request", {{"args", json::array()}, {"env", {{"A", 1}}}, {"controlPath", "c"}}}},
       "invalid argument `request.env.A` of command `provider_start`: expected a string, got "
       "number"},
      {"provider_set_log_stream_visible",
       {{"visible", "true"}},
       "invalid argument `visible` of command `provider_set_log_stream_visible`: expected a "
       "boolean, got string"},
      {"open_external_url",
       {{"url", nullptr}},
       "invalid argument `url` of command `open_external_url`: expected a string, got null"},
      {"provider_stop",
       {{"request", {{"controlPath", "c"}, {"reason", false}}}},
       "invalid argument `request.reason` of command `provider_stop`: expected a string, got "
       "boolean"},
      {"provider_profile_keys_save",
       {{"keys", {{"apiKey", "k"}}}},
       "invalid argument `keys.runtimeApiKey` of command `provider_profile_keys_save`: missing "
       "required key"},
      {"provider_run_command",
       {{"request", "start"}},
       "invalid argument `request` of command `provider_run_command`: expected an object, got "
       "string"},
      {"provider_check_desktop_version",
       {{"request", {{"providerBaseUrl", "https://x"}}}},
       "invalid argument `request.desktopVersion` of command `provider_check_desktop_version`: "
       "missing required key"},
      {"provider_model_catalog",
       {{"request", {{"gatewayBaseUrl", 5}}}},
       "invalid argument `request.gatewayBaseUrl` of command `provider_model_catalog`: expected "
       "a string or null, got number"},
      {"provider_process_snapshot", json::array(),
       "invalid arguments of command `provider_process_snapshot`: expected an object, got array"},
  };
  for (const auto& c : cases) {
    auto reply = run(c.command, c.arguments);
    // An ASSERT leaves the whole test at the first bad row, which keeps the next lines from
    // reading a reply or an error that is not there; the EXPECT below lets the later rows run.
    ASSERT_TRUE(reply) << c.command;
    ASSERT_FALSE(reply->ok()) << c.command;
    EXPECT_EQ(reply->error(), c.error);
  }
  EXPECT_TRUE(recorder.events().empty()) << "a refused call runs nothing";
}

// The operating system's calls end a text at U+0000, so the agent would get a different
// argument or the stop would land in another file while the command reported success.
TEST_F(Dispatch, NulInTextsForTheSystemIsRefusedBeforeAnythingIsMade) {
  using namespace std::string_literals;
  // Builds a request that is valid except for what the caller passes in. `update` replaces whole
  // top-level members, so a given `args` or `env` takes the place of the base one and is not
  // merged with it. The NUL is then the single reason for a refusal.
  const auto start = [](json request) {
    json base = {{"args", {"start"}}, {"env", json::object()}, {"controlPath", "c.json"}};
    base.update(request);
    return json{{"request", base}};
  };
  struct Case {
    std::string command;
    json arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"provider_start", start({{"args", {"start", "--model", "qwen\0x"s}}}),
       "invalid argument `request.args[2]` of command `provider_start`: holds a NUL character "
       "(U+0000)"},
      {"provider_start", start({{"env", {{"A", "1"}, {"FOO", "bar\0baz"s}}}}),
       "invalid argument `request.env.FOO` of command `provider_start`: holds a NUL character "
       "(U+0000)"},
      {"provider_start", start({{"env", {{"FO\0O"s, "1"}}}}),
       "invalid argument `request.env.FO\\u0000O` of command `provider_start`: holds a NUL "
       "character (U+0000)"},
      {"provider_start", start({{"cwd", "/tmp\0/elsewhere"s}}),
       "invalid argument `request.cwd` of command `provider_start`: holds a NUL character "
       "(U+0000)"},
      {"provider_start", start({{"controlPath", "sub/c.json\0.x"s}}),
       "invalid argument `request.controlPath` of command `provider_start`: holds a NUL "
       "character (U+0000)"},
      {"provider_stop",
       {{"request", {{"controlPath", "sub/c.json\0.x"s}, {"reason", "gui_stop"}}}},
       "invalid argument `request.controlPath` of command `provider_stop`: holds a NUL "
       "character (U+0000)"},
      {"provider_run_command",
       {{"request",
         {{"args", {"models", "--state-path", "sub/s.json\0"s}}, {"env", json::object()}}}},
       "invalid argument `request.args[2]` of command `provider_run_command`: holds a NUL "
       "character (U+0000)"},
      {"provider_model_catalog",
       {{"request", {{"gatewayBaseUrl", "https://127.0.0.1:9\0.example"s}}}},
       "invalid argument `request.gatewayBaseUrl` of command `provider_model_catalog`: holds a "
       "NUL character (U+0000)"},
      {"provider_check_desktop_version",
       {{"request",
         {{"providerBaseUrl", "https://127.0.0.1:9\0.example"s}, {"desktopVersion", "0.6.2"}}}},
       "invalid argument `request.providerBaseUrl` of command `provider_check_desktop_version`: "
       "holds a NUL character (U+0000)"},
  };
  for (const auto& c : cases) {
    auto reply = run(c.command, c.arguments);
    ASSERT_TRUE(reply) << c.command;
    ASSERT_FALSE(reply->ok()) << c.command << " " << c.arguments.dump();
    EXPECT_EQ(reply->error(), c.error);
  }
  EXPECT_TRUE(recorder.events().empty()) << "nothing was started";
  // The app's folder lies below the test's own, so its absence shows that the refusal came before
  // any path was prepared for use.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "com.brindle.vediz"))
      << "no folder was created";
  // The process state is checked as well as the events, since a start would have moved it away
  // from "idle".
  EXPECT_EQ(provider_process::provider_process_snapshot(*state)->status, "idle");
}

// A stop reason only travels JSON-escaped, so a NUL in it is written as such.
TEST_F(Dispatch, NulInAStopReasonIsKeptEscaped) {
  using namespace std::string_literals;
  auto reply =
      run("provider_stop", {{"request", {{"controlPath", "c.json"}, {"reason", "a\0b"s}}}});
  // The stop is accepted although no agent was started in this test; it is written to the control
  // file all the same.
  ASSERT_TRUE(reply && reply->ok()) << reply->error();
  EXPECT_EQ(testing::read_file(folder.path() / "com.brindle.vediz" / "c.json"),
            R"({"command":"stop","reason":"a\u0000b"})");
}

TEST_F(Dispatch, UnknownKeysAreIgnoredAndNullCwdMeansAbsent) {
  auto reply =
      run("provider_stop",
          {{"request", {{"controlPath", "c.json"}, {"reason", "gui_stop"}, {"surplus", {1, 2}}}},
           {"other", true}});
  ASSERT_TRUE(reply && reply->ok()) << reply->error();
  // Comparing the text pins the order of the members as well as their values. The reason is
  // reported back even though the status stays "idle" and there is no pid.
  EXPECT_EQ(reply->value().dump(),
            R"({"status":"idle","pid":null,"lastExitCode":null,"stopReason":"gui_stop"})");
}

TEST_F(Dispatch, CommandsWithoutResultReplyNull) {
  auto visible = run("provider_set_log_stream_visible", {{"visible", false}});
  ASSERT_TRUE(visible && visible->ok());
  // Success without a result is an explicit JSON null, which the page can tell from an error.
  EXPECT_TRUE(visible->value().is_null());

  auto name = run("provider_default_node_name", json::object());
  ASSERT_TRUE(name && name->ok());
  // The contrast to the null above: this command has a result. The name depends on the machine, so
  // only its type and that it is not empty can be checked.
  EXPECT_TRUE(name->value().is_string());
  EXPECT_FALSE(name->value().get<std::string>().empty());
}

TEST_F(Dispatch, DefaultPathsAreAbsoluteAndStable) {
  auto first = run("provider_default_paths", json::object());
  auto second = run("provider_default_paths", json::object());
  ASSERT_TRUE(first && first->ok()) << first->error();
  ASSERT_TRUE(second && second->ok());
  const auto directory = folder.path() / "com.brindle.vediz";
  // Both sides are compared as text. `nlohmann::json` sorts its keys, and `statePath` sorts before
  // `supervisorControlPath`, so the expected text has the order of the reply; a further key would
  // have to fit that order too.
  EXPECT_EQ(first->value().dump(),
            json({{"statePath", platform::path_text(directory / "provider-agent-state.json")},
                  {"supervisorControlPath",
                   platform::path_text(directory / "provider-agent-control.json")}})
                .dump());
  // The second answer is taken after the folder exists, so this also shows that finding it there
  // changes nothing.
  EXPECT_EQ(first->value(), second->value());
  // The test itself does not make this folder: asking for the paths has to leave it ready for use.
  EXPECT_TRUE(std::filesystem::is_directory(directory));
}

// A store that answers on every system and tells itself apart from the system's by its texts.
TEST_F(Dispatch, ProfileKeysGoToTheStoreTheHostChose) {
  const auto file = folder.path() / "credentials" / "provider-profile-keys";
  testing::write_file(file, R"({"apiKey":"vdz-from-credentials","runtimeApiKey":""})");
  // Must stand before the first command, or the calls below would go to the store the app began
  // with.
  recorder.app().use_key_store(provider_process::KeyStore::service_credentials(file));

  auto loaded = run("provider_profile_keys_load", json::object());
  ASSERT_TRUE(loaded && loaded->ok()) << loaded->error();
  // The empty `runtimeApiKey` comes back as an empty text; it is neither dropped nor turned into
  // null.
  EXPECT_EQ(loaded->value().dump(), R"({"apiKey":"vdz-from-credentials","runtimeApiKey":""})");

  auto saved =
      run("provider_profile_keys_save", {{"keys", {{"apiKey", "vdz-new"}, {"runtimeApiKey", ""}}}});
  ASSERT_TRUE(saved);
  // Saving to this store is refused, and the message names the file so that the user knows where
  // the keys are changed.
  EXPECT_EQ(saved->error(), "the profile keys come from the service's credentials (" +
                                platform::path_text(file) + ") and are changed there");
}

TEST_F(Dispatch, ExternalUrlMustBeTheDownloadsPageExactly) {
  const std::string downloads = "https://docs.vediz.example/desktop/downloads";
  // Each entry is close to the allowed address or plainly foreign. The upper-case scheme means the
  // same to a URL parser, so its refusal shows that the texts are compared as they are. The last
  // entry builds its NUL with `std::string(1, '\0')`, because appending the literal "\0" would add
  // nothing. The entries are all `std::string`, as a braced list in a range-for needs one type.
  for (const std::string& url :
       {downloads + "/", downloads + "?x=1", " " + downloads,
        std::string("HTTPS://docs.vediz.example/desktop/downloads"), std::string(),
        std::string("https://evil.example/"), downloads + std::string(1, '\0')}) {
    auto reply = run("open_external_url", {{"url", url}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error(), "external URL is not allowed") << url;
  }
}

// Commands run beside the command thread are answered even when their thread cannot be made.
TEST(DispatchBeside, AThreadThatCannotStartIsAnsweredWithTheReason) {
  // `std::thread` reports a thread it cannot make as a `std::system_error` with EAGAIN, and memory
  // can run out on the way there. The expected texts are computed, not written out, since the
  // system and the standard library word them differently.
  const struct {
    const char* name;
    std::function<void()> fail;
    std::string error;
  } cases[] = {
      {"no thread", [] { throw std::system_error(EAGAIN, std::generic_category()); },
       platform::os_error_text(std::error_code(EAGAIN, std::generic_category()))},
      {"no memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    int starts = 0;
    // The third argument replaces the way threads are made, which lets the test fail a start on
    // demand. Events are dropped and no folder is offered.
    AppHandle app([](std::string_view, std::string) {}, [] { return std::nullopt; },
                  [&](std::function<void()> body) {
                    // Only the first start of each case fails; `starts` is 2 by the second call,
                    // which gets a real thread.
                    if (++starts == 1) {
                      test_case.fail();
                    }
                    return std::thread(std::move(body));
                  });
    provider_process::ProviderProcessState state;
    // Declared after `app`, so it is destroyed before it. A task still running at the end of the
    // loop body would write into a dead vector, which is one more reason for the wait below.
    std::vector<CommandReply> replies;
    const auto call = [&](json arguments) {
      return dispatch_command(app, state,
                              {"provider_check_desktop_version", std::move(arguments),
                               [&](CommandReply reply) { replies.push_back(std::move(reply)); }});
    };
    // The call still counts as taken: the name was known, and the failed start is told through the
    // reply.
    EXPECT_TRUE(call({{"request", {{"providerBaseUrl", ""}, {"desktopVersion", "0.6.2"}}}}));
    // Checked without any wait. No thread was made, so the answer has to be given on this one
    // before `dispatch_command` returns.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].error(), test_case.error);

    // The runner is unharmed: the next task starts and answers.
    EXPECT_TRUE(call({{"request", {{"providerBaseUrl", " "}, {"desktopVersion", "0.6.2"}}}}));
    // The second reply is pushed from the task's thread, so `replies` may be read only once the
    // runner is idle; reading earlier would be a data race.
    app.tasks().wait_until_idle();
    ASSERT_EQ(replies.size(), 2u);
    // The blank base URL is refused as an address, so this answer needs no network yet proves that
    // the command's own code ran.
    EXPECT_EQ(replies[1].error(), "relative URL without a base");
  }
}

}  // namespace
}  // namespace vediz::commands
