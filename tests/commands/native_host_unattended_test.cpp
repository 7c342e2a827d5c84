// The unattended settings' commands: through the real headless host (which cannot start at
// login), and through the command table of a host that can, against a real autostart folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "native/commands/dispatch.h"
#include "native/platform/login_start.h"
#include "tests/support/event_recorder.h"
#include "tests/support/host_session.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/temp_folder.h"

namespace vediz::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test has its own config folder, so the settings file does not exist until the test or a
// host writes it. The last test does not use this fixture, since it runs the commands inside the
// test process.
class NativeHostUnattended : public ::testing::Test {
 protected:
  fs::path settings_file() const {
    return config.path() / "com.brindle.vediz" / "unattended-settings.json";
  }
  std::map<std::string, std::string> environment() const {
    return {{"XDG_CONFIG_HOME", config.path().string()}};
  }

  TempFolder config;
};

TEST_F(NativeHostUnattended, DefaultsUntilSavedAndNoStartAtLoginOnAHeadlessHost) {
  HostSession host(environment());
  const auto loaded = host.call("unattended_settings_load");
  ASSERT_TRUE(loaded["ok"]) << loaded.dump();
  // A null startAtLogin says that this host has no such switch; a host that has one answers true
  // or false, as the command table test shows.
  EXPECT_EQ(loaded["value"], json::parse(R"({"resumeLending": true, "startAtLogin": null})"));
  // Loading answers with the defaults but does not write them down.
  EXPECT_FALSE(fs::exists(settings_file()));

  const auto saved =
      host.call("unattended_settings_save", {{"settings", {{"resumeLending", false}}}});
  ASSERT_TRUE(saved["ok"]) << saved.dump();
  EXPECT_EQ(saved["value"], json::parse(R"({"resumeLending": false, "startAtLogin": null})"));
  // The file holds resumeLending and a version but no startAtLogin, which is not among the saved
  // settings.
  EXPECT_EQ(json::parse(read_file(settings_file())),
            json::parse(R"({"version": 1, "resumeLending": false})"));

  // A null startAtLogin is no request; a boolean is one this host cannot carry out, refused
  // before anything is written.
  ASSERT_TRUE(
      host.call("unattended_settings_save",
                {{"settings", {{"resumeLending", false}, {"startAtLogin", nullptr}}}})["ok"]);
  // The request also flips resumeLending to true. That half is valid by itself, so the file still
  // saying false afterwards shows that a refused save is not carried out in part.
  const auto refused = host.call("unattended_settings_save",
                                 {{"settings", {{"resumeLending", true}, {"startAtLogin", true}}}});
  ASSERT_FALSE(refused["ok"]);
  EXPECT_EQ(refused["error"],
            "invalid argument `settings.startAtLogin` of command `unattended_settings_save`: this "
            "host cannot start at login");
  EXPECT_EQ(json::parse(read_file(settings_file()))["resumeLending"], false);
  EXPECT_EQ(host.close_and_wait(), 0);
}

// Values of the wrong type are refused, not converted: neither the string "false" nor the number 1
// passes for a boolean. The second case asks for a start at login that this host cannot give, yet
// the error is about the missing resumeLending, so that key is checked first.
TEST_F(NativeHostUnattended, ArgumentErrorsNameTheCommandAndTheKey) {
  HostSession host(environment());
  const struct {
    json arguments;
    std::string error;
  } cases[] = {
      {json::object(),
       "invalid argument `settings` of command `unattended_settings_save`: "
       "missing required key"},
      {{{"settings", {{"startAtLogin", true}}}},
       "invalid argument `settings.resumeLending` of command `unattended_settings_save`: missing "
       "required key"},
      {{{"settings", {{"resumeLending", "false"}}}},
       "invalid argument `settings.resumeLending` of command `unattended_settings_save`: expected "
       "a boolean, got string"},
      {{{"settings", {{"resumeLending", true}, {"startAtLogin", 1}}}},
       "invalid argument `settings.startAtLogin` of command `unattended_settings_save`: expected "
       "a boolean, got number"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.arguments.dump());
    const auto reply = host.call("unattended_settings_save", bad.arguments);
    ASSERT_FALSE(reply["ok"]);
    EXPECT_EQ(reply["error"], bad.error);
  }
  // Checked once after all the cases: none of the refused saves may have created the file.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(NativeHostUnattended, ABrokenFileIsReportedNotTakenForTheDefaultsAndKeptWhenReplaced) {
  fs::create_directories(settings_file().parent_path());
  // This is the content a save writes plus one unknown key, and that key alone makes the file
  // invalid. Its resumeLending is false while the default is true, so falling back to the defaults
  // would turn lending on against the user's setting.
  write_file(settings_file(), R"({"version": 1, "resumeLending": false, "extra": 1})");
  HostSession host(environment());
  const auto loaded = host.call("unattended_settings_load");
  ASSERT_FALSE(loaded["ok"]);
  // rfind with position 0 can match only at the very start, so this tests for a prefix: the file's
  // path and the fixed text. The detail after the colon is left open.
  EXPECT_EQ(loaded["error"].get<std::string>().rfind(
                settings_file().string() + ": 自动运行设置无效：", 0),
            0u)
      << loaded.dump();

  // A broken file blocks loading but not saving. The save puts a valid file in its place and keeps
  // the old one under a name that starts with "unattended-settings.broken-"; the loop below
  // expects exactly one.
  ASSERT_TRUE(
      host.call("unattended_settings_save", {{"settings", {{"resumeLending", true}}}})["ok"]);
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(settings_file().parent_path())) {
    kept += entry.path().filename().string().starts_with("unattended-settings.broken-") ? 1 : 0;
  }
  EXPECT_EQ(kept, 1);
}

// A host the user logs in to: the switch turns the real autostart entry on and off.
TEST(UnattendedCommandTable, StartAtLoginFollowsTheSystemsEntry) {
  TempFolder config;
  // The commands run in this process and not in a child host, so the variable has to be set here
  // for the autostart entry to land in the temporary folder.
  ScopedVariable xdg_config{"XDG_CONFIG_HOME", config.path().string()};
  EventRecorder recorder{[&config] { return std::optional(config.path()); }};
  // The program's path has a space in it on purpose: the entry's Exec line is right only if the
  // path is quoted.
  const platform::LoginStartEntry entry{"Vediz", "com.brindle.vediz", "霁川 Vediz 桌面端",
                                        "/opt/Vediz Desktop/quillon", "--autostart"};
  // With an entry registered, startAtLogin is answered as true or false instead of null.
  recorder.app().use_login_start(entry);
  auto state = std::make_shared<provider_process::ProviderProcessState>();
  // Runs one command and blocks until its reply is there, whether that comes during the dispatch
  // or later from another thread. The callback holds the promise by reference, which works because
  // get() does not return before the value is set.
  const auto run = [&](const std::string& name, json arguments) {
    std::promise<commands::CommandReply> promise;
    auto reply = promise.get_future();
    EXPECT_TRUE(commands::dispatch_command(
        recorder.app(), *state,
        {name, std::move(arguments),
         [&promise](commands::CommandReply value) { promise.set_value(std::move(value)); }}));
    return reply.get();
  };
  const auto entry_file = config.path() / "autostart" / "com.brindle.vediz.desktop";

  auto loaded = run("unattended_settings_load", json::object());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(json(*loaded), json::parse(R"({"resumeLending": true, "startAtLogin": false})"));

  auto saved = run("unattended_settings_save",
                   {{"settings", {{"resumeLending", true}, {"startAtLogin", true}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json(*saved), json::parse(R"({"resumeLending": true, "startAtLogin": true})"));
  // The quotes enclose the path alone; "--autostart" stays outside them as an argument of its own.
  EXPECT_NE(read_file(entry_file).find("Exec=\"/opt/Vediz Desktop/quillon\" --autostart\n"),
            std::string::npos)
      << read_file(entry_file);

  // Without startAtLogin the entry stays as it is.
  saved = run("unattended_settings_save", {{"settings", {{"resumeLending", false}}}});
  ASSERT_TRUE(saved) << saved.error();
  // The true here is read back from the system's entry, since the request did not mention
  // startAtLogin.
  EXPECT_EQ(json(*saved), json::parse(R"({"resumeLending": false, "startAtLogin": true})"));

  saved = run("unattended_settings_save",
              {{"settings", {{"resumeLending", false}, {"startAtLogin", false}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json(*saved), json::parse(R"({"resumeLending": false, "startAtLogin": false})"));
  // Switching off removes the entry file; it does not leave a disabled one behind.
  EXPECT_FALSE(fs::exists(entry_file));

  // An autostart folder that cannot take the entry: the error names the file.
  fs::remove_all(config.path() / "autostart");
  // A plain file named "autostart" means that nothing can be created below that path. Unlike a
  // folder without write permission, this also stops a test run as root.
  write_file(config.path() / "autostart", "a file in the folder's place");
  const auto failed = run("unattended_settings_save",
                          {{"settings", {{"resumeLending", false}, {"startAtLogin", true}}}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find(entry_file.string()), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace vediz::testing
