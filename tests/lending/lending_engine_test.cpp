// The evaluator and the engine together, one table: each case is a series of events with the
// actions each one must bring and, where it matters, the evaluation and the next wake-up time.

#include "native/lending/lending_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "native/lending/rules_file.h"

namespace vediz::lending {
namespace {

using namespace std::chrono_literals;

// "2025-03-30 01:00:00" in UTC.
TimePoint utc(const char* text) {
  // Zeros stand in for the fields sscanf does not reach: a mismatch is recorded by an EXPECT,
  // which does not end the function, so the values below are still read.
  int year = 0;
  // Unsigned to match %u and the constructors of std::chrono::month and std::chrono::day.
  unsigned month = 0, day = 0;
  int hours = 0, minutes = 0, seconds = 0;
  // NOLINTNEXTLINE(cert-err34-c): the cases' own short literals; the count checks the shape
  EXPECT_EQ(std::sscanf(text, "%d-%u-%u %d:%d:%d", &year, &month, &day, &hours, &minutes, &seconds),
            6)
      << text;
  // The sum is built from sys_days, a plain UTC day count, so the result does not depend on the TZ
  // a case runs under. A Berlin case can therefore state its instants in UTC.
  return TimePoint{std::chrono::sys_days{std::chrono::year{year} / std::chrono::month{month} /
                                         std::chrono::day{day}}} +
         std::chrono::hours{hours} + std::chrono::minutes{minutes} + std::chrono::seconds{seconds};
}

// The reverse of utc(), so that expected texts and the events' times are written alike.
std::string shown(TimePoint instant) {
  std::string text = format_utc_instant(instant);  // 2025-03-30T01:00:00Z
  // Index 10 is the T after the ten characters of the date; together with dropping the trailing Z
  // this gives "2025-03-30 01:00:00".
  text[10] = ' ';
  text.pop_back();
  return text;
}

// Counts minutes since midnight: hm(22, 0) is 1320 and hm(2, 30) is 150. It is a local wall-clock
// time, unlike the UTC instants from utc().
WallClockTime hm(int hours, int minutes) {
  return WallClockTime{hours * 60 + minutes};
}

// The outer braces hold pairs that begin with a string, so nlohmann reads them as an object, while
// the two plain strings under args become an array. It has to stay above the constant built from
// its dump, since variables in one file are initialised in the order of their definition.
const nlohmann::json start_request = {{"args", {"--model", "m1"}}, {"controlPath", "/c.json"}};

// One event and what must follow from it. The actions are compared as a whole list, so their order
// and number count, and an empty list demands that the event brings no action at all. The two
// texts after it are optional checks on the engine's state once the event has been handled.
struct Step {
  EngineEvent event;
  std::vector<std::string> actions;
  // "" leaves the evaluation unchecked; otherwise "allowed" or "blocked: codes", then
  // "; notes: codes" when there are any.
  std::string evaluation = "";
  // "" leaves it unchecked; "none" or a UTC time.
  std::string next_wake = "";
};

// The rules are those the engine is constructed with; a case that needs others later sends a saved
// event. The name becomes part of the test's name, so it must be unique and consist of letters,
// digits or underscores. The time zone is the TZ value under which the whole case runs and decides
// what the wall-clock times of a schedule mean.
struct EngineCase {
  std::string name;
  std::string time_zone;
  LendingRules rules;
  std::vector<Step> steps;
};

// Each start carries the same request, which is why one expected text serves both for the first
// launch and for every relaunch. A start while a rule holds brings a paused state and no launch;
// the request is launched later, when the pause ends.
EngineEvent start(const char* at) {
  return UserStart{start_request, utc(at)};
}
// A user's stop is expected to bring just "not lending", with no stop action. A start that comes
// before the agent's exit is answered with "lending" alone, and the launch follows on the exit
// event.
EngineEvent stop(const char* at) {
  return UserStop{utc(at)};
}
// An end that a retry cannot mend (a failed start, a version the platform refuses).
EngineEvent exited(const char* at) {
  // What this brings depends on who wanted the end. Unasked while lending, it gives "not lending".
  // After a stop caused by a rule it brings nothing while the pause lasts, and if the pause ended
  // in the meantime it brings the launch that had to wait for the old agent to go.
  return AgentExited{utc(at), false};
}
// The waits run 5, 10, 20 and 40 seconds, and the fifth such end within fifteen minutes gives up.
// An agent launched at 10:00:30 that ends at 10:10:30 has run for ten minutes, so its next wait is
// 5 seconds again and not 20.
EngineEvent crashed(const char* at) {
  return AgentExited{utc(at), true};
}
// Readings are also how time passes in the cases: a wait or a window takes effect on the first
// event at or after its instant. Left at the default, no source has an answer, which blocks
// nothing and suits cases about schedules and restarts.
EngineEvent reading(const char* at, Readings readings = {}) {
  return ReadingsTaken{std::move(readings), utc(at)};
}
// Replaces the rules in force. Saving default rules lifts an indefinite pause or a rules_file
// pause at once, without the 60 second hold that follows a battery, idle or GPU reason. Saved
// before any start, rules bring no action.
EngineEvent saved(const char* at, LendingRules rules) {
  return RulesSaved{std::move(rules), utc(at)};
}
// Puts the engine into a pause with no known end that calm readings do not lift; newly saved rules
// do. The detail is not compared, since the described state shows reason codes and not their
// texts.
EngineEvent unreadable(const char* at, std::string detail) {
  return RulesUnreadable{std::move(detail), utc(at)};
}

// The text expected wherever the agent is launched. It is made with the same dump() call that
// describes the action, so the two agree on key order and spacing.
const std::string started = "start " + start_request.dump();

// Keeps the order in which the engine lists the reasons, so the expected texts pin that order as
// well, as in "idle_input,programs,full_screen,battery,gpu". An empty list gives an empty text.
std::string codes(const std::vector<Reason>& reasons) {
  std::string text;
  for (const auto& reason : reasons) {
    // The comma goes before every code but the first, which is recognised by the text still being
    // empty.
    text += (text.empty() ? "" : ",") + std::string(reason_code_name(reason.code));
  }
  return text;
}

// The same joining for notes, which have codes and a name function of their own.
std::string codes(const std::vector<Note>& notes) {
  std::string text;
  for (const auto& note : notes) {
    text += (text.empty() ? "" : ",") + std::string(note_code_name(note.code));
  }
  return text;
}

// Turns an action into one short line, so that a failed comparison prints readable lists. The
// alternatives are tried one after another and the published state is taken last, as what remains.
std::string described(const EngineAction& action) {
  if (const auto* start_agent = std::get_if<StartAgent>(&action)) {
    // Dumps the whole request, so a relaunch with changed arguments would not match the expected
    // text.
    return "start " + start_agent->start_request.dump();
  }
  if (const auto* stop_agent = std::get_if<StopAgent>(&action)) {
    return "stop " + stop_agent->reason;
  }
  // The attempt counts from 1 and the wait is printed as its bare count: a first restart reads
  // "restart #1 in 5s".
  if (const auto* planned = std::get_if<RestartPlanned>(&action)) {
    return "restart #" + std::to_string(planned->attempt) + " in " +
           std::to_string(planned->wait.count()) + "s";
  }
  if (std::holds_alternative<RestartsAbandoned>(action)) {
    return "give up";
  }
  // std::get throws if the action holds another alternative, so a new kind of action needs its own
  // branch above this line; otherwise the test fails with an exception.
  const auto& state = std::get<PublishState>(action).state;
  // There is no default branch, which lets a compiler warn about a phase that is not handled here.
  switch (state.phase) {
    case LendingPhase::not_lending:
      return "not lending";
    case LendingPhase::lending:
      return "lending";
    case LendingPhase::paused:
      // The time appears only when the engine can tell when the pause will end. An idle pause
      // reads "paused idle_input" while input goes on, and gains "until 2025-01-06 10:03:50" once
      // the hold time runs.
      return "paused " + codes(state.reasons) +
             (state.resume_at ? " until " + shown(*state.resume_at) : "");
  }
  // Reached when the phase is none of the three above; no expected action has this text, so the
  // step fails.
  return "?";
}

// Reasons are left out when lending is allowed, but notes are shown either way: sources without an
// answer leave it "allowed; notes: ...", while an empty schedule is blocked and carries a warning
// too.
std::string described(const Evaluation& evaluation) {
  std::string text = evaluation.allowed ? "allowed" : "blocked: " + codes(evaluation.reasons);
  // A copy, so that joining the two lists leaves the engine's evaluation as it was. Unanswered
  // sources come first and warnings after them, which fixes the order in the expected texts.
  auto notes = evaluation.unanswered;
  notes.insert(notes.end(), evaluation.warnings.begin(), evaluation.warnings.end());
  if (!notes.empty()) {
    text += "; notes: " + codes(notes);
  }
  return text;
}

// The id is used for both the id and the name, so it is copied and not moved. It is what ties the
// readings of one GPU together when the list changes its order between two events.
GpuReading gpu(std::string id, double temperature, double power) {
  return GpuReading{id, "GPU " + id, temperature, power};
}

// Turns the schedule on even for an empty list, which then blocks for good with schedule_empty. A
// window includes its start and excludes its end: with an end at 06:00, 05:59:59 is allowed and
// 06:00:00 is not. An end earlier than the start falls on the next day, and an end equal to the
// start makes a whole day.
LendingRules schedule_of(std::vector<WeeklyWindow> windows) {
  LendingRules rules;
  rules.schedule = {true, std::move(windows)};
  return rules;
}

// Turns on the rules that depend on readings and leaves schedule and pause at their defaults. Four
// rules can give five reasons, because the programs rule accounts for both programs and
// full_screen.
LendingRules every_reading_rule() {
  LendingRules rules;
  rules.idle = {true, 3};
  rules.programs = {true, {"game.exe"}, true};
  rules.battery = {true};
  rules.gpu = {true, 83, 95};
  return rules;
}

// The rule counts minutes while readings give seconds: with 3 minutes, 180 seconds of idleness are
// enough. The hold of 60 seconds comes on top, so lending resumes at 240.
LendingRules idle_rule(int minutes) {
  LendingRules rules;
  rules.idle = {true, minutes};
  return rules;
}

// The limits are 83 °C and 95 percent power, and reaching one is enough to trip: 82 passes and 83
// blocks. Release needs 83 - 5 = 78 °C or 95 - 10 = 85 percent, so 79 °C or 86 percent still holds
// a GPU that has tripped.
LendingRules gpu_rule() {
  LendingRules rules;
  rules.gpu = {true, 83, 95};
  return rules;
}

// The end is an exact instant with no hold after it: a pause until 11:00:00 still blocks at
// 10:59:59 and lending starts at 11:00:00.
LendingRules pause_until(const char* at) {
  LendingRules rules;
  rules.pause = {PauseMode::until, utc(at)};
  return rules;
}

// Has no end time, so neither a resume time nor a wake-up is expected; lending returns when other
// rules are saved.
LendingRules paused_indefinitely() {
  LendingRules rules;
  rules.pause = {PauseMode::indefinite, {}};
  return rules;
}

// The plainest way to a pause with a hold: back on mains power at 10:00:02, lending resumes at
// 10:01:02.
LendingRules battery_rule() {
  LendingRules rules;
  rules.battery = {true};
  return rules;
}

// Readings with every source calm.
Readings calm() {
  // An hour of idleness exceeds the idle rules used here, and the GPU is far below both limits.
  // The empty program list is an answer, namely that nothing is running, and is not the same as a
  // source that gave none.
  return Readings{3600s, std::vector<std::string>{}, false, false, {gpu("0", 50, 30)}, {}, false};
}

// Changes the idle time alone, so the idle rule is the one thing that can react.
Readings with_idle(std::chrono::seconds idle) {
  Readings readings = calm();
  readings.idle = idle;
  return readings;
}

// The value is passed both ways: true starts a battery pause, and false begins the hold that ends
// it.
Readings on_battery(bool battery) {
  Readings readings = calm();
  readings.on_battery = battery;
  return readings;
}

// Replaces the calm GPU altogether. An empty list is allowed and leads to the no_gpu note, and
// leaving out a GPU that has tripped stops it from blocking.
Readings gpus(std::vector<GpuReading> list) {
  Readings readings = calm();
  readings.gpus = std::move(list);
  return readings;
}

// The table is built once, on the first call, and before a fixture has set TZ, so nothing in it
// may depend on the local zone. Cases with named zones are left out on Windows. For a trace, take
// the idle rule of 3 minutes: at 10:02:50 the idle time reaches 180 seconds, the state becomes
// paused until 10:03:50, a reading at 10:03:49 brings nothing, and the one at 10:03:50 launches
// the agent and publishes "lending".
const std::vector<EngineCase>& engine_cases() {
  static const std::vector<EngineCase> cases = {
      {"NoRuleSetLendsAsWithoutRules",
       "UTC0",
       {},
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}, "allowed", "none"},
           {reading("2025-01-06 10:00:05", Readings{0s, std::vector<std::string>{"game.exe"},
                                                    true, true, {gpu("0", 99, 100)}, {}, false}),
            {},
            "allowed"},
           // An end nobody asked for that a retry cannot mend ends lending; nothing restarts it.
           {exited("2025-01-06 10:01:00"), {"not lending"}},
           {reading("2025-01-06 10:05:00", calm()), {}},
       }},
      {"AnAgentEndingOnItsOwnIsStartedAgainAfterDoublingWaits",
       "UTC0",
       {},
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {crashed("2025-01-06 10:00:10"), {"restart #1 in 5s"}, "", "2025-01-06 10:00:15"},
           {reading("2025-01-06 10:00:14"), {}},
           {reading("2025-01-06 10:00:15"), {started}},
           {crashed("2025-01-06 10:00:20"), {"restart #2 in 10s"}, "", "2025-01-06 10:00:30"},
           {reading("2025-01-06 10:00:30"), {started}},
           // Ten minutes of running start the waits over.
           {crashed("2025-01-06 10:10:30"), {"restart #1 in 5s"}, "", "2025-01-06 10:10:35"},
       }},
      {"FiveEndsWithinFifteenMinutesEndLending",
       "UTC0",
       {},
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {crashed("2025-01-06 10:00:01"), {"restart #1 in 5s"}},
           {reading("2025-01-06 10:00:06"), {started}},
           {crashed("2025-01-06 10:00:07"), {"restart #2 in 10s"}},
           {reading("2025-01-06 10:00:17"), {started}},
           {crashed("2025-01-06 10:00:18"), {"restart #3 in 20s"}},
           {reading("2025-01-06 10:00:38"), {started}},
           {crashed("2025-01-06 10:00:39"), {"restart #4 in 40s"}},
           {reading("2025-01-06 10:01:19"), {started}},
           {crashed("2025-01-06 10:01:20"), {"give up", "not lending"}, "", "none"},
           {reading("2025-01-06 10:30:00"), {}},
           // The user's next start counts afresh.
           {start("2025-01-06 10:31:00"), {started, "lending"}},
           {crashed("2025-01-06 10:31:01"), {"restart #1 in 5s"}},
       }},
      {"StopOrStartWhileWaitingToRestart",
       "UTC0",
       {},
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {crashed("2025-01-06 10:00:10"), {"restart #1 in 5s"}},
           // The user does not wait for the restart.
           {start("2025-01-06 10:00:11"), {started}},
           {crashed("2025-01-06 10:00:20"), {"restart #1 in 5s"}},
           {stop("2025-01-06 10:00:21"), {"not lending"}, "", "none"},
           {reading("2025-01-06 10:00:30"), {}},
       }},
      {"ARuleHoldingDuringTheWaitDelaysTheRestart",
       "UTC0",
       {},
       {
           {saved("2025-01-06 09:00:00", battery_rule()), {}},
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {crashed("2025-01-06 10:00:10"), {"restart #1 in 5s"}},
           {reading("2025-01-06 10:00:12", on_battery(true)), {"paused battery"}},
           {reading("2025-01-06 10:00:20", on_battery(false)),
            {"paused battery until 2025-01-06 10:01:20"}},
           {reading("2025-01-06 10:01:20", on_battery(false)), {started, "lending"}},
       }},
      {"StartWhileARuleHoldsPausesAndResumesAfterTheHold",
       "UTC0",
       idle_rule(3),
       {
           {reading("2025-01-06 10:00:00", with_idle(10s)), {}, "blocked: idle_input"},
           {start("2025-01-06 10:00:00"), {"paused idle_input"}, "", "none"},
           // Idle for the rule's 3 minutes: the hold time starts now.
           {reading("2025-01-06 10:02:50", with_idle(180s)),
            {"paused idle_input until 2025-01-06 10:03:50"},
            "allowed",
            "2025-01-06 10:03:50"},
           {reading("2025-01-06 10:03:49", with_idle(239s)), {}},
           {reading("2025-01-06 10:03:50", with_idle(240s)), {started, "lending"}},
       }},
      {"InputDuringTheHoldStartsItAgain",
       "UTC0",
       idle_rule(1),
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {reading("2025-01-06 10:00:02", with_idle(1s)),
            {"stop lending_rule:idle_input", "paused idle_input"}},
           {exited("2025-01-06 10:00:04"), {}},
           {reading("2025-01-06 10:01:02", with_idle(60s)),
            {"paused idle_input until 2025-01-06 10:02:02"}},
           {reading("2025-01-06 10:01:30", with_idle(0s)), {"paused idle_input"}},
           {reading("2025-01-06 10:02:30", with_idle(60s)),
            {"paused idle_input until 2025-01-06 10:03:30"}},
           {reading("2025-01-06 10:03:30", with_idle(120s)), {started, "lending"}},
       }},
      {"AnAgentStillStoppingIsRestartedOnItsExit",
       "UTC0",
       battery_rule(),
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {reading("2025-01-06 10:00:01", on_battery(true)),
            {"stop lending_rule:battery", "paused battery"}},
           {reading("2025-01-06 10:00:02", on_battery(false)),
            {"paused battery until 2025-01-06 10:01:02"}},
           {reading("2025-01-06 10:01:02", on_battery(false)), {"lending"}},
           {exited("2025-01-06 10:01:10"), {started}},
       }},
      {"StopDuringAPauseEndsLending",
       "UTC0",
       battery_rule(),
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {reading("2025-01-06 10:00:01", on_battery(true)),
            {"stop lending_rule:battery", "paused battery"}},
           {exited("2025-01-06 10:00:03"), {}},
           {stop("2025-01-06 10:00:30"), {"not lending"}, "", "none"},
           {reading("2025-01-06 10:05:00", on_battery(false)), {}},
           {reading("2025-01-06 10:10:00", on_battery(false)), {}},
       }},
      {"StopWhileLendingThenStartBeforeTheAgentEnded",
       "UTC0",
       {},
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {stop("2025-01-06 10:00:10"), {"not lending"}},
           {start("2025-01-06 10:00:11"), {"lending"}},
           // The exit of the agent the user stopped is expected: it does not end lending.
           {exited("2025-01-06 10:00:12"), {started}},
       }},
      {"SeveralReasonsAtOnce",
       "UTC0",
       every_reading_rule(),
       {
           {reading("2025-01-06 10:00:00",
                    Readings{5s, std::vector<std::string>{"game.exe"}, true, true,
                             {gpu("0", 90, 50), gpu("1", 60, 99)}, {}, false}),
            {},
            "blocked: idle_input,programs,full_screen,battery,gpu"},
           {start("2025-01-06 10:00:00"), {"paused idle_input,programs,full_screen,battery,gpu"}},
           // One reason lifting leaves the others in place.
           {reading("2025-01-06 10:00:05",
                    Readings{5s, std::vector<std::string>{}, true, true, {gpu("0", 90, 50)}, {}, false}),
            {"paused idle_input,full_screen,battery,gpu"}},
       }},
      {"SourcesWithoutAnAnswerNeverBlock",
       "UTC0",
       every_reading_rule(),
       {
           {start("2025-01-06 10:00:00"),
            {started, "lending"},
            "allowed; notes: idle_no_source,programs_no_source,full_screen_no_source,"
            "battery_no_source,no_gpu"},
       }},
      {"ScheduleWithNoWindowNeverLendsAndWarns",
       "UTC0",
       schedule_of({}),
       {
           {start("2025-01-06 10:00:00"),
            {"paused schedule_empty"},
            "blocked: schedule_empty; notes: schedule_never_lends",
            "none"},
       }},
      {"GpuTemperatureResumesOnlyFiveDegreesBelow",
       "UTC0",
       gpu_rule(),
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {reading("2025-01-06 10:00:05", gpus({gpu("0", 82, 50)})), {}},
           {reading("2025-01-06 10:00:10", gpus({gpu("0", 83, 50)})),
            {"stop lending_rule:gpu", "paused gpu"}},
           {exited("2025-01-06 10:00:12"), {}},
           // Below the ceiling but not yet 5 °C below it: still held.
           {reading("2025-01-06 10:00:30", gpus({gpu("0", 79, 50)})), {}, "blocked: gpu"},
           {reading("2025-01-06 10:00:40", gpus({gpu("0", 78, 50)})),
            {"paused gpu until 2025-01-06 10:01:40"}},
           // Once released, warming again below the ceiling does not hold it.
           {reading("2025-01-06 10:01:20", gpus({gpu("0", 81, 50)})), {}, "allowed"},
           {reading("2025-01-06 10:01:40", gpus({gpu("0", 82, 50)})), {started, "lending"}},
       }},
      {"GpuPowerResumesOnlyTenPercentBelowAndFollowsEachGpu",
       "UTC0",
       gpu_rule(),
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {reading("2025-01-06 10:00:05", gpus({gpu("0", 60, 95), gpu("1", 60, 40)})),
            {"stop lending_rule:gpu", "paused gpu"}},
           {reading("2025-01-06 10:00:10", gpus({gpu("0", 60, 86), gpu("1", 60, 40)})), {},
            "blocked: gpu"},
           // The other GPU's low reading does not release the one that tripped.
           {reading("2025-01-06 10:00:15", gpus({gpu("1", 60, 20), gpu("0", 60, 85)})),
            {"paused gpu until 2025-01-06 10:01:15"}},
           {exited("2025-01-06 10:00:20"), {}},
           {reading("2025-01-06 10:01:15", gpus({gpu("0", 60, 90), gpu("1", 60, 20)})),
            {started, "lending"}},
       }},
      {"AGpuNoLongerReportedStopsHoldingLendingBack",
       "UTC0",
       gpu_rule(),
       {
           {reading("2025-01-06 10:00:00", gpus({gpu("0", 90, 50), gpu("1", 50, 50)})), {},
            "blocked: gpu"},
           {reading("2025-01-06 10:00:05", gpus({gpu("1", 50, 50)})), {}, "allowed"},
           {reading("2025-01-06 10:00:10", gpus({})), {}, "allowed; notes: no_gpu"},
       }},
      {"PauseNowEndsByItselfOnTheDot",
       "UTC0",
       pause_until("2025-01-06 11:00:00"),
       {
           {reading("2025-01-06 10:00:00", calm()), {}, "blocked: pause_now"},
           {start("2025-01-06 10:00:00"),
            {"paused pause_now until 2025-01-06 11:00:00"},
            "",
            "2025-01-06 11:00:00"},
           {reading("2025-01-06 10:59:59", calm()), {}},
           {reading("2025-01-06 11:00:00", calm()), {started, "lending"}, "allowed", "none"},
       }},
      {"PauseNowUntilResumedAndSetWhileLending",
       "UTC0",
       {},
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {saved("2025-01-06 10:10:00", paused_indefinitely()),
            {"stop lending_rule:pause_now", "paused pause_now"},
            "",
            "none"},
           {exited("2025-01-06 10:10:02"), {}},
           {reading("2025-01-06 12:00:00", calm()), {}},
           {saved("2025-01-06 12:30:00", {}), {started, "lending"}},
       }},
      {"PauseNowEndingBeforeTheScheduleOpensResumesWithTheWindow",
       "UTC0",
       [] {
         // 6 January 2025 is a Monday, so this window opens on the day of the case.
         auto rules = schedule_of({{Weekday::monday, hm(9, 0), hm(17, 0)}});
         // Takes over just the pause, since assigning the whole rules would lose the schedule. At
         // 07:00 both reasons hold: the resume time is the later end, 09:00, while the next
         // wake-up is 08:00, when the pause drops out of the reasons.
         rules.pause = pause_until("2025-01-06 08:00:00").pause;
         return rules;
       }(),
       {
           {start("2025-01-06 07:00:00"),
            {"paused pause_now,schedule_outside until 2025-01-06 09:00:00"},
            "",
            "2025-01-06 08:00:00"},
           {reading("2025-01-06 08:00:00"),
            {"paused schedule_outside until 2025-01-06 09:00:00"},
            "",
            "2025-01-06 09:00:00"},
           {reading("2025-01-06 09:00:00"), {started, "lending"}, "", "2025-01-06 17:00:00"},
       }},
      {"WindowsCrossingMidnight",
       // 2025-01-03 is a Friday.
       "UTC0",
       schedule_of({{Weekday::friday, hm(22, 0), hm(6, 0)}}),
       {
           {start("2025-01-03 21:59:00"),
            {"paused schedule_outside until 2025-01-03 22:00:00"},
            "",
            "2025-01-03 22:00:00"},
           {reading("2025-01-03 22:00:00"), {started, "lending"}, "", "2025-01-04 06:00:00"},
           {reading("2025-01-04 05:59:59"), {}, "allowed"},
           {reading("2025-01-04 06:00:00"),
            {"stop lending_rule:schedule_outside",
             "paused schedule_outside until 2025-01-10 22:00:00"}},
       }},
      {"OverlappingWindowsAcrossTheWeekEndMerge",
       // Sunday 23:00 to Monday 01:00, and Monday 00:30 to 02:00: one span. 2025-01-05 is a
       // Sunday.
       "UTC0",
       schedule_of({{Weekday::monday, hm(0, 30), hm(2, 0)},
                     {Weekday::sunday, hm(23, 0), hm(1, 0)}}),
       {
           {start("2025-01-05 23:00:00"), {started, "lending"}, "allowed", "2025-01-06 02:00:00"},
           {reading("2025-01-06 01:59:59"), {}, "allowed"},
           {reading("2025-01-06 02:00:00"),
            {"stop lending_rule:schedule_outside",
             "paused schedule_outside until 2025-01-12 23:00:00"}},
       }},
      {"StartEqualToEndIsAWholeDay",
       "UTC0",
       schedule_of({{Weekday::monday, hm(8, 0), hm(8, 0)}}),
       {
           {start("2025-01-07 07:59:59"), {started, "lending"}, "", "2025-01-07 08:00:00"},
           {reading("2025-01-07 08:00:00"),
            {"stop lending_rule:schedule_outside",
             "paused schedule_outside until 2025-01-13 08:00:00"}},
       }},
      {"WholeWeekNeverChanges",
       "UTC0",
       schedule_of({{Weekday::monday, hm(0, 0), hm(0, 0)},
                    {Weekday::tuesday, hm(0, 0), hm(0, 0)},
                    {Weekday::wednesday, hm(0, 0), hm(0, 0)},
                    {Weekday::thursday, hm(0, 0), hm(0, 0)},
                    {Weekday::friday, hm(0, 0), hm(0, 0)},
                    {Weekday::saturday, hm(0, 0), hm(0, 0)},
                    {Weekday::sunday, hm(0, 0), hm(0, 0)}}),
       {
           {start("2025-01-07 12:00:00"), {started, "lending"}, "allowed", "none"},
       }},
#ifndef _WIN32
      {"BerlinSpringForwardStartsASkippedTimeAtTheFirstInstantAfter",
       // 2025-03-30 02:00 CET becomes 03:00 CEST at 01:00 UTC.
       "Europe/Berlin",
       schedule_of({{Weekday::sunday, hm(2, 30), hm(5, 0)}}),
       {
           {start("2025-03-29 23:00:00"),
            {"paused schedule_outside until 2025-03-30 01:00:00"},
            "",
            "2025-03-30 01:00:00"},
           {reading("2025-03-30 00:59:59"), {}, "blocked: schedule_outside"},
           {reading("2025-03-30 01:00:00"), {started, "lending"}, "", "2025-03-30 03:00:00"},
           {reading("2025-03-30 03:00:00"),
            {"stop lending_rule:schedule_outside",
             "paused schedule_outside until 2025-04-06 00:30:00"}},
       }},
      {"BerlinSpringForwardWindowFromSaturdayNight",
       // Saturday 22:00 CET to Sunday 04:00 CEST, merged with Sunday 02:30 (03:00 CEST) to 05:00.
       "Europe/Berlin",
       schedule_of({{Weekday::saturday, hm(22, 0), hm(4, 0)},
                    {Weekday::sunday, hm(2, 30), hm(5, 0)}}),
       {
           {start("2025-03-29 20:59:59"), {"paused schedule_outside until 2025-03-29 21:00:00"}},
           {reading("2025-03-29 21:00:00"), {started, "lending"}, "", "2025-03-30 03:00:00"},
       }},
      {"BerlinFallBackCountsTheFirstOccurrence",
       // 2025-10-26 03:00 CEST becomes 02:00 CET at 01:00 UTC; 02:30 happens at 00:30 and 01:30.
       "Europe/Berlin",
       schedule_of({{Weekday::sunday, hm(2, 30), hm(4, 0)}}),
       {
           {start("2025-10-26 00:00:00"),
            {"paused schedule_outside until 2025-10-26 00:30:00"},
            "",
            "2025-10-26 00:30:00"},
           {reading("2025-10-26 00:30:00"), {started, "lending"}, "", "2025-10-26 03:00:00"},
           {reading("2025-10-26 01:30:00"), {}, "allowed"},
           {reading("2025-10-26 03:00:00"),
            {"stop lending_rule:schedule_outside",
             "paused schedule_outside until 2025-11-02 01:30:00"}},
       }},
      {"BerlinFallBackEndsAtTheFirstOccurrence",
       "Europe/Berlin",
       schedule_of({{Weekday::sunday, hm(1, 0), hm(2, 30)}}),
       {
           {start("2025-10-26 00:29:59"), {started, "lending"}, "", "2025-10-26 00:30:00"},
           {reading("2025-10-26 01:15:00"),
            {"stop lending_rule:schedule_outside",
             "paused schedule_outside until 2025-11-02 00:00:00"}},
       }},
      {"SydneySpringForward",
       // 2025-10-05 02:00 AEST becomes 03:00 AEDT at 2025-10-04 16:00 UTC.
       "Australia/Sydney",
       schedule_of({{Weekday::sunday, hm(2, 0), hm(4, 0)}}),
       {
           {start("2025-10-04 15:30:00"),
            {"paused schedule_outside until 2025-10-04 16:00:00"},
            "",
            "2025-10-04 16:00:00"},
           {reading("2025-10-04 16:00:00"), {started, "lending"}, "", "2025-10-04 17:00:00"},
           {reading("2025-10-04 17:00:00"),
            {"stop lending_rule:schedule_outside",
             "paused schedule_outside until 2025-10-11 15:00:00"}},
       }},
      {"SydneyFallBackWithAWindowFromSaturdayNight",
       // 2025-04-06 03:00 AEDT becomes 02:00 AEST at 2025-04-05 16:00 UTC. Saturday 20:00 to
       // Sunday 02:30 (its first occurrence, 15:30 UTC) touches Sunday 02:30 to 03:30 AEST.
       "Australia/Sydney",
       schedule_of({{Weekday::saturday, hm(20, 0), hm(2, 30)},
                    {Weekday::sunday, hm(2, 30), hm(3, 30)}}),
       {
           {start("2025-04-05 09:00:00"), {started, "lending"}, "", "2025-04-05 17:30:00"},
           {reading("2025-04-05 16:30:00"), {}, "allowed"},
           {reading("2025-04-05 17:30:00"),
            {"stop lending_rule:schedule_outside",
             "paused schedule_outside until 2025-04-12 10:00:00"}},
       }},
#endif
      {"UnreadableRulesKeepLendingPausedUntilNewRulesAreSaved",
       "UTC0",
       {},
       {
           {start("2025-01-06 10:00:00"), {started, "lending"}},
           {unreadable("2025-01-06 10:01:00", "/cfg/lending-rules.json：出借规则无效：缺少键 `gpu`"),
            {"stop lending_rule:rules_file", "paused rules_file"},
            "blocked: rules_file",
            "none"},
           {exited("2025-01-06 10:01:02"), {}},
           {reading("2025-01-06 10:30:00", calm()), {}},
           {saved("2025-01-06 10:31:00", {}), {started, "lending"}},
       }},
      {"StartWhileTheRulesAreUnreadable",
       "UTC0",
       {},
       {
           {unreadable("2025-01-06 10:00:00", "x"), {}},
           {start("2025-01-06 10:00:00"), {"paused rules_file"}},
           {stop("2025-01-06 10:00:10"), {"not lending"}},
       }},
  };
  // The reference stays valid because the table is static.
  return cases;
}

// Runs each case under its own time zone. TZ belongs to the whole process, so the value found
// beforehand is put back after each case, and cases must not run at the same time on several
// threads.
class EngineTable : public testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // variable is changed below.
    saved_zone_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
    // Must come before the test body, which creates the engine and evaluates local times. UTC0 is
    // a zone spelled out in full and needs no zone database, unlike Europe/Berlin.
    set_zone(GetParam().time_zone.c_str());
  }
  // GoogleTest calls this after failed expectations as well, so a failing case does not leave its
  // zone to the next one.
  void TearDown() override {
    if (saved_zone_) {
      set_zone(saved_zone_->c_str());
    } else {
      // A variable that was not set has to be removed and not set to an empty text: on POSIX
      // systems an empty TZ means UTC, while a missing one means the system's own zone.
      unset_zone();
    }
  }

 private:
  static void set_zone(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone);
    // The C runtime keeps the zone it worked out earlier; without this call local time conversions
    // could go on using the old one. The same holds for the other tzset calls here.
    _tzset();
#else
    // The last argument allows overwriting a TZ that is already set.
    setenv("TZ", zone, 1);
    tzset();
#endif
  }
  static void unset_zone() {
#ifdef _WIN32
    // On Windows, giving _putenv_s an empty value removes the variable.
    _putenv_s("TZ", "");
    _tzset();
#else
    unsetenv("TZ");
    tzset();
#endif
  }

  // Empty when TZ was not set before the case, which is distinct from a TZ set to an empty text.
  std::optional<std::string> saved_zone_;
};

// Plays a case's events in order and checks the actions after each one, plus the evaluation and
// wake-up time where the step gives them.
TEST_P(EngineTable, EachEventBringsItsActions) {
  const auto& test_case = GetParam();
  // One engine serves the whole case: restart counts, tripped GPUs and hold times carry over from
  // step to step, so steps cannot be reordered or checked singly.
  LendingEngine engine(test_case.rules);
  for (std::size_t index = 0; index < test_case.steps.size(); ++index) {
    const auto& step = test_case.steps[index];
    // Adds the step number, counted from 1, to failures reported within this pass of the loop.
    SCOPED_TRACE("step " + std::to_string(index + 1));
    std::vector<std::string> actions;
    for (const auto& action : engine.handle(step.event)) {
      actions.push_back(described(action));
    }
    // An EXPECT lets the later steps run after a mismatch; since the state carries over, the first
    // failing step is the one to look at.
    EXPECT_EQ(actions, step.actions);
    if (!step.evaluation.empty()) {
      EXPECT_EQ(described(engine.evaluation()), step.evaluation);
    }
    if (!step.next_wake.empty()) {
      // Asked after the event was handled, so it shows the wake-up that follows from the new
      // state. No value means that no passing of time alone is expected to change anything, and
      // reads as "none".
      const auto wake = engine.next_wake();
      EXPECT_EQ(wake ? shown(*wake) : "none", step.next_wake);
    }
  }
}

// ValuesIn copies the table's cases into the suite, giving one test for each.
INSTANTIATE_TEST_SUITE_P(Lending, EngineTable, testing::ValuesIn(engine_cases()),
                         [](const testing::TestParamInfo<EngineCase>& param_info) {
                           // Replaces the default numbering, so a test is called, for example,
                           // Lending/EngineTable.EachEventBringsItsActions/WindowsCrossingMidnight
                           // and can be picked by filter.
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace vediz::lending
