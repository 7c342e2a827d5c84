// The lending rules end to end through the headless host: the real agent stand-in, real
// processes of a listed name, the real rules file.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "native/lending/rules_file.h"
#include "tests/support/host_events.h"
#include "tests/support/host_session.h"
#include "tests/support/temp_folder.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): posix_spawn wants it

namespace vediz::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json start_request(const json& env = {{"AGENT_SIM_SCENARIO", "normal"}}) {
  return agent_start_request(env);
}

json stop_request() {
  return gui_stop_request();
}

// Every rule is off and no pause is set, so nothing here holds lending back. Tests switch on the
// one rule they need, and the broken-file test saves this object and compares the file with it.
json default_rules() {
  return json::parse(R"({
    "version": 1,
    "schedule": {"enabled": false, "windows": []},
    "idle": {"enabled": false, "minutes": 3},
    "programs": {"enabled": false, "names": [], "notWhileFullScreen": false},
    "battery": {"enabled": false},
    "gpu": {"enabled": false, "temperatureCelsius": 83, "powerPercent": 95},
    "pause": {"mode": "none"}
  })");
}

// The agent clears its control file as it starts: a stop is only heard once it is ready.
auto ready(const json& pid) {
  // The pid is captured by value, as the predicate outlives the expression it was passed in.
  // Matching it keeps the ready state of an earlier agent from being taken for that of a restarted
  // one.
  return [pid](const json& event) {
    return event["type"] == "runtimeState" && event["pid"] == pid &&
           event["snapshot"]["status"] == "ready";
  };
}

auto started_other_than(const json& pid) {
  // Tells a restart from the first start, whose event has the same type.
  return [pid](const json& event) { return event["type"] == "started" && event["pid"] != pid; };
}

// The agent's command line as the kernel holds it, to compare one start with the next.
std::string command_line_of(int pid) {
  // The kernel separates the arguments with NUL bytes, which the string keeps, so two command
  // lines are equal only if their arguments are split alike. The process must still be running: a
  // file that cannot be opened gives an empty text here, not an error.
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A real process whose executable has the given file name.
class RunningProgram {
 public:
  // Copies `sleep` under the wanted name, since the name of the executable file is what the rule
  // is to find. The 300 seconds bound the life of the process should nobody end it.
  RunningProgram(const fs::path& folder, const std::string& name) {
    const auto program = folder / name;
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    // `argv` needs writable characters, so the path and the duration are kept in strings of their
    // own until the spawn has returned.
    std::string path = program.string();
    std::string duration = "300";
    char* argv[] = {path.data(), duration.data(), nullptr};
    // `posix_spawn` returns the error number itself, so anything but 0 is a failure.
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start " + path);
    }
  }
  ~RunningProgram() { end(); }
  // The object owns the process. A copy would kill and wait for the same pid a second time, when
  // the number may already belong to another process.
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  void end() {
    // Makes a second call harmless, as when a test ends the program and the destructor follows.
    // The check also matters because `kill` with -1 signals every process the user may reach.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      // Waiting collects the dead process. Without it a zombie would keep its entry under /proc,
      // and the program might still be counted as present after this returns.
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// Runs each host on a configuration folder of its own, so rules and control files of the tests
// stay out of the user's. The host is a local of the test body and is therefore gone before these
// folders are removed.
class NativeHostLending : public ::testing::Test {
 protected:
  fs::path data_directory() const { return config.path() / "com.brindle.vediz"; }
  fs::path rules_file() const { return data_directory() / "lending-rules.json"; }
  void write_rules(const json& rules) const {
    // The rules are written before the host runs, so the folder has to be made here.
    fs::create_directories(data_directory());
    write_file(rules_file(), rules.dump(2));
  }
  std::map<std::string, std::string> environment(
      std::map<std::string, std::string> more = {}) const {
    // These two entries win over any of the same name in `more`, which was taken by value and can
    // be changed freely.
    more["XDG_CONFIG_HOME"] = config.path().string();
    more["VEDIZ_LENDING_RESUME_HOLD_SECONDS"] = "1";
    return more;
  }

  TempFolder config;
  TempFolder programs;
};

TEST_F(NativeHostLending, AListedProgramStopsTheAgentThroughItsControlFileAndItsEndStartsItAgain) {
  auto rules = default_rules();
  // Assigning replaces the whole `programs` object, so all three members are given again.
  rules["programs"] = {
      {"enabled", true}, {"names", {"vediz-test-game"}}, {"notWhileFullScreen", false}};
  // Has to come before the host is started, so that the rule is in force from the beginning.
  write_rules(rules);
  HostSession host(environment());

  const auto started = host.call("provider_start", start_request());
  ASSERT_TRUE(started["ok"]) << started.dump();
  const json first_pid = started["value"]["pid"];
  // The program below must not start earlier: the stop it causes would be written while the agent
  // may still clear its control file, and would be lost.
  host.wait_for_event(ready(first_pid));
  // Read now, because the entry under /proc disappears with this agent and the restarted one is
  // compared with it later.
  const std::string first_command_line = command_line_of(first_pid.get<int>());

  // The copy lies in a folder the rules do not mention, so it is found by its name alone.
  RunningProgram game(programs.path(), "vediz-test-game");
  const auto paused = host.wait_for_event(lending_phase("paused"));
  EXPECT_EQ(paused["reasons"][0]["code"], "programs");
  host.wait_for_event(system_line("已暂停出借：检测到正在运行的程序：vediz-test-game"));
  // Asked through the control file, so the agent ends on its own with 0: nothing killed it.
  EXPECT_EQ(host.wait_for_event(event_type("exited"))["exitCode"], 0);
  // The file still holds the stop after the agent has ended. The reason carries the code of the
  // rule, which tells this stop from one the user asked for.
  EXPECT_EQ(read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"lending_rule:programs"})");
  EXPECT_EQ(host.call("provider_process_snapshot")["value"]["status"], "stopped");

  // The end of the program is the only thing that changes here: no second `provider_start` is
  // sent, so the start that follows comes from the rules.
  game.end();
  const auto restarted = host.wait_for_event(started_other_than(first_pid));
  host.wait_for_event(system_line("已恢复出借"));
  host.wait_for_event(lending_phase("lending"));
  // The agent has to come back with exactly the arguments of the first start, which the host must
  // have remembered.
  EXPECT_EQ(command_line_of(restarted["pid"].get<int>()), first_command_line);
  // Needed before the stop below, for the same reason as with the first agent.
  host.wait_for_event(ready(restarted["pid"]));

  ASSERT_TRUE(host.call("provider_stop", stop_request())["ok"]);
  // A stop by the user ends the wish to lend, so the phase is "not_lending" and not "paused", and
  // nothing starts the agent again.
  host.wait_for_event(lending_phase("not_lending"));
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST_F(NativeHostLending, PauseNowHoldsAStartBackAndResumingStartsTheAgentAtOnce) {
  HostSession host(environment());
  const auto paused = host.call("lending_pause", {{"duration", "until_resumed"}});
  ASSERT_TRUE(paused["ok"]) << paused.dump();
  EXPECT_EQ(paused["value"]["phase"], "not_lending");  // rules act only while lending is wanted

  const auto start = host.call("provider_start", start_request());
  // The start is accepted although no agent runs: the host notes that lending is wanted and
  // carries it out once the pause is lifted.
  ASSERT_TRUE(start["ok"]) << start.dump();
  EXPECT_EQ(start["value"]["status"], "idle") << "no agent while the pause holds";
  const auto waiting = host.wait_for_event(lending_phase("paused"));
  EXPECT_EQ(waiting["reasons"], json::parse(R"([{"code":"pause_now","text":"手动暂停"}])"));

  // No new `provider_start` is needed; the request held back above is what starts the agent.
  ASSERT_TRUE(host.call("lending_resume")["ok"]);
  const auto started = host.wait_for_event(event_type("started"));
  // The next pause stops this agent through its control file, so the agent must be past clearing
  // it.
  host.wait_for_event(ready(started["pid"]));

  // A pause while lending stops the agent; "停止" during it ends lending, and a resume after
  // that starts nothing.
  const auto again = host.call("lending_pause", {{"duration", "one_hour"}});
  ASSERT_TRUE(again["ok"]) << again.dump();
  EXPECT_EQ(again["value"]["phase"], "paused");
  // A pause of fixed length has an end, and the reply must already name it.
  EXPECT_FALSE(again["value"]["resumeAt"].is_null());
  EXPECT_EQ(host.wait_for_event(event_type("exited"))["exitCode"], 0);
  EXPECT_EQ(read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"lending_rule:pause_now"})");
  // The agent has already exited, so this stop has no process to end. It withdraws the wish to
  // lend, without which the resume below would start the agent.
  ASSERT_TRUE(host.call("provider_stop", stop_request())["ok"]);
  host.wait_for_event(lending_phase("not_lending"));
  const auto resumed = host.call("lending_resume");
  EXPECT_EQ(resumed["value"]["phase"], "not_lending");
  // Nothing is expected to happen, so there is no event to wait for. Two seconds are longer than
  // the hold of 1 second set in `environment`, which gives a wrong restart time to show itself.
  std::this_thread::sleep_for(std::chrono::seconds{2});
  int starts = 0;
  for (const auto& event : host.events()) {
    starts += event["type"] == "started" ? 1 : 0;
  }
  // Counts over the whole test: the one start is that after the first resume, and the second
  // resume added none.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST_F(NativeHostLending, ARulesStopClearedUnreadIsWrittenAgain) {
  // An agent clears its control file as it starts, so a stop written in that moment goes
  // unread. This agent ignores stops and ends by itself; the test clears the file as a starting
  // agent would.
  HostSession host(environment());
  // The agent has to outlive the stop written a second time, so it runs for 15000 ms and then ends
  // without having obeyed anything.
  const auto started = host.call(
      "provider_start",
      start_request({{"AGENT_SIM_SCENARIO", "ignore-stop"}, {"AGENT_SIM_LIFETIME_MS", "15000"}}));
  ASSERT_TRUE(started["ok"]) << started.dump();
  host.wait_for_event(ready(started["value"]["pid"]));
  ASSERT_TRUE(host.call("lending_pause", {{"duration", "one_hour"}})["ok"]);
  const auto control = data_directory() / "control.json";
  const std::string stop = R"({"command":"stop","reason":"lending_rule:pause_now"})";
  // Read straight after the reply, so the stop must be in the file before the pause is answered.
  EXPECT_EQ(read_file(control), stop);
  fs::remove(control);

  // The file is looked for every 100 ms for up to ten seconds. The steady clock keeps the limit
  // right even if the system's time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
  while (!fs::exists(control) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
  ASSERT_TRUE(fs::exists(control)) << "the stop was not written again";
  // Read as soon as the file shows up, so the stop has to appear complete and not half written.
  EXPECT_EQ(read_file(control), stop);
  // The agent ends on its own time here. Twenty seconds cover its whole life of 15000 ms, and code
  // 0 shows that it was not killed for ignoring the stop.
  EXPECT_EQ(host.wait_for_event(event_type("exited"), std::chrono::seconds{20})["exitCode"], 0);
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST_F(NativeHostLending, TheEndOfAScheduleWindowStopsTheAgentOnTime) {
  using namespace std::chrono;
  // The host's clock is set five seconds before 12:00 UTC today, inside today's 11:00-12:00.
  const auto now = floor<seconds>(system_clock::now());
  const auto today = floor<days>(now);
  // The distance from the real time to 11:59:55, negative in the afternoon. At 09:30:00 it is 8995
  // seconds, at 15:00:00 it is -10805.
  const auto offset = (today + hours{12} - seconds{5}) - now;
  // `c_encoding` counts from Sunday as 0 to Saturday as 6, so the order of these names must not
  // change.
  static const char* const names[] = {"sunday",   "monday", "tuesday", "wednesday",
                                      "thursday", "friday", "saturday"};
  auto rules = default_rules();
  rules["schedule"] = {
      {"enabled", true},
      {"windows",
       {{{"day", names[weekday(today).c_encoding()]}, {"start", "11:00"}, {"end", "12:00"}}}}};
  write_rules(rules);
  // The window's times are local ones. With TZ set to UTC they agree with `today`, which is a UTC
  // day.
  HostSession host(environment(
      {{"TZ", "UTC"}, {"VEDIZ_LENDING_CLOCK_OFFSET_SECONDS", std::to_string(offset.count())}}));

  const auto started = host.call("provider_start", start_request());
  ASSERT_TRUE(started["ok"]) << started.dump();
  // The window is still open at this point, which requires the start to be handled within the five
  // seconds left of it.
  EXPECT_EQ(started["value"]["status"], "running");
  // The limit of 15000 ms covers those five seconds and leaves room for a slow machine.
  const auto paused = host.wait_for_event(lending_phase("paused"), milliseconds{15000});
  EXPECT_EQ(paused["reasons"][0]["code"], "schedule_outside");
  // Lending comes back when the window does, a week later.
  const auto next_week = today + days{7} + hours{11};
  // The rules hold a single window, so the next opening is 11:00 on the same weekday, not on the
  // next day.
  EXPECT_EQ(paused["resumeAt"], lending::format_utc_instant(sys_seconds{next_week}));
  EXPECT_EQ(host.wait_for_event(event_type("exited"))["exitCode"], 0);
  EXPECT_EQ(read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"lending_rule:schedule_outside"})");
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST_F(NativeHostLending, ABrokenRulesFileKeepsLendingPausedUntilNewRulesReplaceIt) {
  fs::create_directories(data_directory());
  write_file(rules_file(), "{\"version\": 1, broken");
  HostSession host(environment());

  const auto load = host.call("lending_rules_load");
  ASSERT_TRUE(load["ok"]) << load.dump();
  // The call itself succeeds: a file that cannot be read is a state to show, so `rules` is null
  // and the reason stands in `error` beside it.
  EXPECT_TRUE(load["value"]["rules"].is_null());
  const std::string error = load["value"]["error"];
  EXPECT_NE(error.find(rules_file().string()), std::string::npos) << error;

  const auto start = host.call("provider_start", start_request());
  // Broken rules hold the agent back; they are not treated as if there were no rules, which would
  // let it start.
  EXPECT_EQ(start["value"]["status"], "idle") << start.dump();

  const auto paused = host.wait_for_event(lending_phase("paused"));
  EXPECT_EQ(paused["reasons"][0]["code"], "rules_file");
  // The event carries the same text as the load, so the page can show either.
  EXPECT_EQ(paused["rulesError"], error);
  EXPECT_EQ(read_file(rules_file()), "{\"version\": 1, broken") << "never overwritten";
  // Pausing would write the file: refused while it cannot be read.
  EXPECT_FALSE(host.call("lending_pause", {{"duration", "one_hour"}})["ok"]);

  const auto saved = host.call("lending_rules_save", {{"rules", default_rules()}});
  ASSERT_TRUE(saved["ok"]) << saved.dump();
  // The inner wait yields the new agent's pid and the outer one waits until that agent is ready.
  // Valid rules are enough to start it, since the start asked for earlier is still wanted.
  host.wait_for_event(ready(host.wait_for_event(event_type("started"))["pid"]));
  // Compares parsed values, so the layout of the file and the order of its keys do not matter.
  EXPECT_EQ(json::parse(read_file(rules_file())), default_rules());
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(data_directory())) {
    // The rest of the name is not fixed here, so the folder is searched by prefix. Exactly one
    // file must hold the broken text unchanged, so that the user's rules are not lost by the save.
    if (entry.path().filename().string().starts_with("lending-rules.broken-")) {
      EXPECT_EQ(read_file(entry.path()), "{\"version\": 1, broken");
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1);
  ASSERT_TRUE(host.call("provider_stop", stop_request())["ok"]);
  // Waits for the agent to finish its stop before the host is closed.
  host.wait_for_event(event_type("exited"));
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST_F(NativeHostLending, TheNewCommandsCheckTheirArgumentsLikeTheOthers) {
  HostSession host(environment());
  struct Case {
    const char* command;
    json arguments;
    std::string error;
  };
  auto unknown_member = default_rules();
  // The rules are complete and valid but for this one extra key, so the refusal can come from
  // nothing else.
  unknown_member["idle"]["seconds"] = 5;
  // Two layers answer here. Wrong types and missing keys get the message of the argument check,
  // which names the argument and the command. Rules that are an object but hold an unknown key get
  // past it and are refused by the check of the rules, which has a text of its own. Unlike the
  // surplus keys of other commands, such a key is not ignored.
  const std::vector<Case> cases = {
      {"lending_pause",
       {{"duration", "forever"}},
       "invalid argument `duration` of command `lending_pause`: expected one of one_hour, "
       "four_hours, until_morning, until_resumed"},
      {"lending_snapshot",
       {{"everySource", "yes"}},
       "invalid argument `everySource` of command `lending_snapshot`: expected a boolean, got "
       "string"},
      {"lending_pause", json::object(),
       "invalid argument `duration` of command `lending_pause`: missing required key"},
      {"lending_rules_save",
       {{"rules", "{}"}},
       "invalid argument `rules` of command `lending_rules_save`: expected an object, got string"},
      {"lending_rules_save",
       {{"rules", unknown_member}},
       "出借规则无效：不认识的键 `idle.seconds`"},
  };
  for (const auto& c : cases) {
    // The parentheses are needed: `command` is a plain character pointer, and only the string
    // built inside them can be joined to it.
    SCOPED_TRACE(c.command + (" " + c.arguments.dump()));
    const auto reply = host.call(c.command, c.arguments);
    EXPECT_FALSE(reply["ok"]);
    EXPECT_EQ(reply["error"], c.error);
  }
  // This test writes no rules of its own, so the file could only have come from one of the refused
  // calls.
  EXPECT_FALSE(fs::exists(rules_file())) << "a refused save writes nothing";
  EXPECT_EQ(host.close_and_wait(), 0);
}

}  // namespace
}  // namespace vediz::testing
