// The headless host end to end: the real host program, the real agent stand-in, real files.

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/host_events.h"
#include "tests/support/host_session.h"
#include "tests/support/temp_folder.h"

namespace vediz::testing {
namespace {

using nlohmann::json;

// Returns a fresh request each time, so a test may edit its copy, as the one-shot test does when
// it erases controlPath.
json start_request(const std::string& scenario = "normal") {
  return agent_start_request({{"AGENT_SIM_SCENARIO", scenario}});
}

json stop_request() {
  return gui_stop_request();
}

// Writes a shell script that can stand in for a program on PATH. The permissions are set after
// writing because the system runs a file by name only if it has the execute bit.
void make_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// GoogleTest builds a new fixture object for each test, so each gets its own config folder. Hosts
// started with XDG_CONFIG_HOME set to it keep their state.json and control.json under
// data_directory().
class NativeHost : public ::testing::Test {
 protected:
  std::filesystem::path data_directory() const { return config.path() / "com.brindle.vediz"; }
  TempFolder config;
};

TEST_F(NativeHost, DrivesAWholeAgentRun) {
  HostSession host({{"XDG_CONFIG_HOME", config.path().string()}});
  const auto started = host.call("provider_start", start_request());
  ASSERT_TRUE(started["ok"]) << started.dump();
  const auto pid = started["value"]["pid"];
  EXPECT_EQ(started["value"]["status"], "running");

  EXPECT_EQ(host.wait_for_event(event_type("started"))["pid"], pid);
  // The type alone is not enough here: a runtimeState event can carry another status, so the wait
  // also asks for "ready".
  const auto ready = host.wait_for_event([](const json& event) {
    return event["type"] == "runtimeState" && event["snapshot"]["status"] == "ready";
  });
  EXPECT_EQ(ready["pid"], pid);
  EXPECT_TRUE(ready["snapshot"]["acceptingRequests"]);
  EXPECT_TRUE(ready["snapshot"].contains("nodeId"));

  // The reply says "stopping", not "stopped": the stop is only a request, passed on through the
  // control file. The run is over once the exited event arrives, so the final snapshot is taken
  // after that.
  const auto stopping = host.call("provider_stop", stop_request());
  ASSERT_TRUE(stopping["ok"]) << stopping.dump();
  EXPECT_EQ(stopping["value"]["status"], "stopping");
  EXPECT_EQ(read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"gui_stop"})");

  EXPECT_EQ(host.wait_for_event(event_type("exited")), (json{{"type", "exited"}, {"exitCode", 0}}));
  const auto snapshot = host.call("provider_process_snapshot");
  EXPECT_EQ(snapshot["value"]["status"], "stopped");
  EXPECT_EQ(snapshot["value"]["lastExitCode"], 0);
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST_F(NativeHost, AnswersMalformedAndUnknownRequests) {
  HostSession host({{"XDG_CONFIG_HOME", config.path().string()}});
  // Neither raw line is waited for. The call that follows blocks until its own reply, and closing
  // the host ends the output, so the lines can then be counted and checked by position.
  host.send_raw("not json");
  host.send_raw(R"({"id":5})");
  const auto unknown = host.call("provider_Start");
  EXPECT_EQ(unknown["error"], "unknown command `provider_Start`");
  EXPECT_EQ(host.close_and_wait(), 0);
  const auto lines = host.lines();
  ASSERT_EQ(lines.size(), 3u);
  // Text that is no JSON has no id to give back, so the reply carries null. The second request has
  // an id but no command, and its refusal still carries the 5.
  EXPECT_EQ(lines[0],
            (json{{"id", nullptr}, {"ok", false}, {"error", "request is not a JSON object"}}));
  EXPECT_EQ(lines[1]["id"], 5);
  EXPECT_FALSE(lines[1]["ok"]);
}

TEST_F(NativeHost, OneShotRunsLeaveOtherCommandsServed) {
  HostSession host({{"XDG_CONFIG_HOME", config.path().string()}});
  // `start` as a one-shot run lasts until its control file says stop.
  auto request = start_request();
  request["request"].erase("controlPath");
  // Sent without waiting: call() would block until the run ends, and the run ends only after the
  // stop written further down.
  const int run = host.send("provider_run_command", request);
  const auto snapshot = host.call("provider_process_snapshot");
  EXPECT_EQ(snapshot["value"]["status"], "idle") << "served while the run goes on";
  for (const auto& line : host.lines()) {
    EXPECT_NE(line["id"], run) << "the run replies only after it ended";
  }
  // The agent clears a stale control file as it starts; stop it once it reports ready.
  for (int attempt = 0; attempt < 500; ++attempt) {
    // The quotes are part of the search, so only the whole JSON string "ready" matches. With 500
    // tries 10 ms apart the wait lasts about 5 seconds, after which the test goes on either way.
    if (read_file(data_directory() / "state.json").find("\"ready\"") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  write_file(data_directory() / "control.json", R"({"command":"stop","reason":"done"})");
  const auto output = host.reply(run);
  ASSERT_TRUE(output["ok"]) << output.dump();
  EXPECT_EQ(output["value"]["exitCode"], 0);
  EXPECT_NE(output["value"]["stdout"].get<std::string>().find("@brindle/provider-state"),
            std::string::npos);
  EXPECT_TRUE(host.events().empty()) << "one-shot runs send no events";

  // Bad usage found by the agent is still a successful command: the reply has a value with exit
  // code 2 and text in stderr. A path flag without its value, as in the next request, comes back
  // as an error of the command instead.
  const auto usage = host.call("provider_run_command",
                               {{"request", {{"args", {"start"}}, {"env", json::object()}}}});
  EXPECT_EQ(usage["value"]["exitCode"], 2);
  EXPECT_EQ(usage["value"]["stdout"], "");
  EXPECT_FALSE(usage["value"]["stderr"].get<std::string>().empty());

  const auto missing = host.call(
      "provider_run_command",
      {{"request",
        {{"args", {"preflight", "--supervisor-control-path"}}, {"env", json::object()}}}});
  EXPECT_EQ(missing["error"],
            "missing value for provider file path flag: --supervisor-control-path");
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST_F(NativeHost, EndOfInputLeavesTheAgentRunning) {
  // Declared outside the block because the agent is checked by its pid after the host is gone.
  int agent_pid = 0;
  {
    HostSession host({{"XDG_CONFIG_HOME", config.path().string()}});
    const auto started = host.call("provider_start", start_request());
    ASSERT_TRUE(started["ok"]) << started.dump();
    agent_pid = started["value"]["pid"];
    host.wait_for_event(event_type("runtimeState"));
    EXPECT_EQ(host.close_and_wait(), 0);
  }
  // An agent that went down with its host might need a moment to do so; checking at once could
  // pass too early.
  std::this_thread::sleep_for(200ms);
  // Signal 0 delivers nothing and only asks whether the process exists and may be signalled; a
  // result of 0 means yes. The agent is the host's child, not the test's, so the test cannot wait
  // for it and polls the pid instead.
  EXPECT_EQ(::kill(agent_pid, 0), 0) << "the agent outlives the host";
  write_file(data_directory() / "control.json", R"({"command":"stop","reason":"app_exit"})");
  for (int attempt = 0; attempt < 500 && ::kill(agent_pid, 0) == 0; ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(::kill(agent_pid, 0), 0) << "and still obeys its control file";
}

TEST_F(NativeHost, AHostWithoutItsAgentSaysSo) {
  TempFolder lonely;
  // Only the host program is copied, so the new folder holds no agent beside it.
  std::filesystem::copy_file(bin_folder() / "native-host", lonely.path() / "native-host");
  HostSession host({{"XDG_CONFIG_HOME", config.path().string()}}, lonely.path() / "native-host");
  const auto started = host.call("provider_start", start_request());
  EXPECT_EQ(started["error"], "no bundled provider binary configured for this platform");
  // A start that failed leaves the status at "idle", as if none had been asked for.
  EXPECT_EQ(host.call("provider_process_snapshot")["value"]["status"], "idle");
  EXPECT_EQ(host.close_and_wait(), 0);
}

// The sources in order are COMPUTERNAME, HOSTNAME, the `hostname` program found on PATH, and the
// fixed name "local-provider-node". A COMPUTERNAME that is set but blank skips HOSTNAME and goes
// straight to the program.
TEST_F(NativeHost, DefaultNodeNameFallsThroughItsSources) {
  TempFolder tools;
  // The shell's printf turns the escapes into a carriage return and a newline, and the case that
  // uses this script expects "box-7" without them. The script needs nothing from PATH, which in
  // these cases holds only its own folder.
  make_script(tools.path() / "hostname", "printf 'box-7\\r\\n'");
  TempFolder blank_tools;
  make_script(blank_tools.path() / "hostname", "printf '  \\n'");
  TempFolder no_tools;
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string expected;
  };
  // The PATH values keep the machine's own `hostname` program out of the result. In the third case
  // the byte 0xff is not valid UTF-8, so COMPUTERNAME is passed over for HOSTNAME.
  const std::vector<Case> cases = {
      {"computer name kept untrimmed",
       {{"COMPUTERNAME", " pc-1 "}, {"HOSTNAME", "other"}},
       " pc-1 "},
      {"host name when no computer name",
       {{"HOSTNAME", "host-2"}, {"PATH", no_tools.path()}},
       "host-2"},
      {"host name when the computer name is not text",
       {{"COMPUTERNAME", "pc-\xff"}, {"HOSTNAME", "host-3"}, {"PATH", no_tools.path()}},
       "host-3"},
      {"blank computer name skips HOSTNAME",
       {{"COMPUTERNAME", "  "}, {"HOSTNAME", "h"}, {"PATH", tools.path()}},
       "box-7"},
      {"program prints blanks", {{"PATH", blank_tools.path()}}, "local-provider-node"},
      {"no program at all", {{"PATH", no_tools.path()}}, "local-provider-node"},
  };
  for (const auto& c : cases) {
    auto environment = c.environment;
    // try_emplace leaves a value set by the case alone and adds an empty one otherwise, so the
    // names of the machine running the test cannot leak in. Two blanks are not empty, so the blank
    // case keeps its variable set.
    environment.try_emplace("COMPUTERNAME", "");
    environment.try_emplace("HOSTNAME", "");
    // An empty value stands for an unset variable here.
    HostSession host(environment, {}, /*unset_empty=*/true);
    EXPECT_EQ(host.call("provider_default_node_name")["value"], c.expected) << c.name;
  }
}

TEST_F(NativeHost, OpensOnlyTheDownloadsPageThroughTheDesktopOpener) {
  TempFolder tools;
  const auto record = tools.path() / "opened.txt";
  // Each argument is written with a bar after it. The single bar at the end of the expected text
  // therefore shows that the address arrived as one argument and that nothing else was passed.
  make_script(tools.path() / "xdg-open", "printf '%s|' \"$@\" > '" + record.string() + "'");
  HostSession host({{"PATH", tools.path().string()}});
  const auto opened =
      host.call("open_external_url", {{"url", "https://docs.vediz.example/desktop/downloads"}});
  EXPECT_TRUE(opened["ok"]) << opened.dump();
  EXPECT_TRUE(opened["value"].is_null());
  // The reply does not show that the opener has run yet, so the test polls for its file, for about
  // 2 seconds at most.
  for (int attempt = 0; attempt < 200 && !std::filesystem::exists(record); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  // The shell creates the file when it sets up the redirection, before printf writes to it.
  // Without this pause the read could find it still empty.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(record), "https://docs.vediz.example/desktop/downloads|");
  EXPECT_EQ(host.close_and_wait(), 0);
}

}  // namespace
}  // namespace vediz::testing
