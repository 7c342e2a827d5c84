// Crash restarts and the record of wanted lending, end to end through the headless host with the
// real agent stand-in, its crash scenarios and a shortened back-off.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_events.h"
#include "tests/support/host_session.h"
#include "tests/support/temp_folder.h"

namespace vediz::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json start_request(const std::string& scenario, const std::string& step_ms = "0") {
  return agent_start_request({{"AGENT_SIM_SCENARIO", scenario}, {"AGENT_SIM_STEP_MS", step_ms}});
}

// The `count`th event that matches, counting from the host's first line.
std::function<bool(const json&)> nth(int count, std::function<bool(const json&)> matches) {
  auto seen = std::make_shared<int>(0);
  return [=](const json& event) { return matches(event) && ++*seen == count; };
}

// When each agent started, in milliseconds of its own clock: its start-up line's time stamp
// ("2026-01-05T09:14:03.118Z INFO agent.start.desktop ...").
std::vector<long long> agent_start_times(const HostSession& host) {
  std::vector<long long> times;
  for (const auto& event : host.events()) {
    if (event["type"] != "log") {
      continue;
    }
    const std::string line = event["line"];
    if (line.find(" agent.start.desktop") == std::string::npos || line.size() < 24) {
      continue;
    }
    const long long hours = std::stoll(line.substr(11, 2));
    const long long minutes = std::stoll(line.substr(14, 2));
    const long long millis = std::stoll(line.substr(17, 2)) * 1000 + std::stoll(line.substr(20, 3));
    times.push_back(((hours * 60) + minutes) * 60000 + millis);
  }
  return times;
}

std::vector<std::string> restart_lines(const HostSession& host) {
  std::vector<std::string> lines;
  for (const auto& event : host.events()) {
    if (event["type"] == "log" && event["stream"] == "system" &&
        event["line"].get<std::string>().find("自动重启") != std::string::npos) {
      lines.push_back(event["line"]);
    }
  }
  return lines;
}

class NativeHostRestarts : public ::testing::Test {
 protected:
  fs::path wanted_file() const {
    return config.path() / "com.brindle.vediz" / "lending-wanted.json";
  }
  // The record's "wanted", and whether it names a running agent.
  std::string wanted() const {
    if (!fs::exists(wanted_file())) {
      return "(none)";
    }
    const auto record = json::parse(read_file(wanted_file()));
    return std::string(record["wanted"] ? "wanted" : "not wanted") +
           (record["agent"].is_null() ? "" : ", agent running");
  }
  // first wait, longest wait, steady run, crash window
  std::map<std::string, std::string> environment(const std::string& restart_seconds) const {
    return {{"XDG_CONFIG_HOME", config.path().string()},
            {"VEDIZ_LENDING_RESTART_SECONDS", restart_seconds}};
  }

  TempFolder config;
};

TEST_F(NativeHostRestarts, ACrashingAgentIsStartedAgainWithDoublingWaitsUntilTheLimit) {
  HostSession host(environment("1,4,60,60"));
  const auto first = host.call("provider_start", start_request("crash"));
  ASSERT_TRUE(first["ok"]) << first.dump();
  EXPECT_EQ(wanted(), "wanted, agent running");

  host.wait_for_event(system_line("代理程序多次异常退出，已停止自动重启"));
  EXPECT_EQ(wanted(), "not wanted") << "given up: the next start of the app does not lend";
  host.wait_for_event(nth(2, lending_phase("not_lending")));
  EXPECT_EQ(restart_lines(host), (std::vector<std::string>{
                                     "代理程序异常退出（退出码 3），1 秒后第 1 次自动重启",
                                     "代理程序异常退出（退出码 3），2 秒后第 2 次自动重启",
                                     "代理程序异常退出（退出码 3），4 秒后第 3 次自动重启",
                                     "代理程序异常退出（退出码 3），4 秒后第 4 次自动重启",
                                     "代理程序多次异常退出，已停止自动重启",
                                 }));
  // Five starts, each restart at least its wait after the crash before it (the rules' clock
  // counts whole seconds, so a wait may end up to a second early; never later is not checked).
  const auto starts = agent_start_times(host);
  ASSERT_EQ(starts.size(), 5U);
  const std::vector<long long> waits = {1, 2, 4, 4};
  for (std::size_t index = 0; index < waits.size(); ++index) {
    EXPECT_GE(starts[index + 1] - starts[index], (waits[index] - 1) * 1000)
        << "restart " << index + 1;
  }
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST_F(NativeHostRestarts, RunsLongerThanTheSteadyTimeStartTheWaitsOver) {
  // Each run lasts some four steps of one second: longer than the steady time of three.
  HostSession host(environment("1,4,3,10"));
  ASSERT_TRUE(host.call("provider_start", start_request("crash", "1000"))["ok"]);
  host.wait_for_event(nth(3, event_type("started")));
  EXPECT_EQ(restart_lines(host), (std::vector<std::string>{
                                     "代理程序异常退出（退出码 3），1 秒后第 1 次自动重启",
                                     "代理程序异常退出（退出码 3），1 秒后第 1 次自动重启",
                                 }));
  ASSERT_TRUE(host.call("provider_stop", gui_stop_request())["ok"]);
  host.wait_for_event(nth(2, lending_phase("not_lending")));
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST_F(NativeHostRestarts, EndsARetryCannotMendOrThatWereAskedForAreNotRestarted) {
  struct Case {
    std::string name;
    std::string scenario;
    bool stop_while_waiting;
  };
  const std::vector<Case> cases = {
      {"the platform refuses this version", "version-too-old", false},
      {"stopped while waiting to restart", "crash", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostSession host(environment("3,4,60,60"));
    ASSERT_TRUE(host.call("provider_start", start_request(c.scenario))["ok"]);
    host.wait_for_event(event_type("exited"));
    if (c.stop_while_waiting) {
      host.wait_for_event(system_line("代理程序异常退出（退出码 3），3 秒后第 1 次自动重启"));
      ASSERT_TRUE(host.call("provider_stop", gui_stop_request())["ok"]);
    }
    host.wait_for_event(nth(2, lending_phase("not_lending")));
    std::this_thread::sleep_for(4s);
    int starts = 0;
    for (const auto& event : host.events()) {
      starts += event["type"] == "started" ? 1 : 0;
    }
    EXPECT_EQ(starts, 1) << "nothing started the agent again";
    EXPECT_EQ(wanted(), "not wanted");
    EXPECT_EQ(host.close_and_wait(), 0);
  }
}

TEST_F(NativeHostRestarts, LendingStaysWantedWhenTheHostEndsWithoutAStop) {
  {
    HostSession host(environment("5,300,600,900"));
    const auto started = host.call("provider_start", start_request("normal"));
    ASSERT_TRUE(started["ok"]) << started.dump();
    EXPECT_EQ(wanted(), "wanted, agent running");
    EXPECT_EQ(host.close_and_wait(), 0);
  }
  EXPECT_EQ(wanted(), "wanted, agent running") << "ending the app is no stop";
  HostSession host(environment("5,300,600,900"));
  // The agent of the first host still runs: the stop reaches it through its control file.
  ASSERT_TRUE(host.call("provider_stop", gui_stop_request())["ok"]);
  EXPECT_EQ(wanted(), "not wanted");
  EXPECT_EQ(host.close_and_wait(), 0);
}

}  // namespace
}  // namespace vediz::testing
