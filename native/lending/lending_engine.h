#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "native/lending/crash_restarts.h"
#include "native/lending/lending_reasons.h"
#include "native/lending/lending_rules.h"
#include "native/lending/readings.h"
#include "native/lending/rule_evaluator.h"

namespace vediz::lending {

// Readings flicker (a key pressed once, a program restarted, a GPU at the edge of a ceiling):
// after a pause, lending resumes only once no reading has held it back for this long. The idle
// rule's own minutes come on top, as its threshold. The clock does not flicker, so a pause that
// only the schedule or pause-now held ends on the dot.
inline constexpr std::chrono::seconds resume_hold{60};

enum class LendingPhase { not_lending, lending, paused };

struct LendingState {
  LendingPhase phase = LendingPhase::not_lending;
  std::vector<Reason> reasons;         // while paused: every rule holding lending back
  std::optional<TimePoint> resume_at;  // while paused: when lending resumes, if the clock says
  friend bool operator==(const LendingState&, const LendingState&) = default;
};

// "启动", with the start request the page made; the engine keeps it unread and hands it back
// every time it starts the agent.
struct UserStart {
  nlohmann::json start_request;
  TimePoint now;
};
// "停止": the stop command of the page stops the agent itself; the engine leaves lending.
struct UserStop {
  TimePoint now;
};
struct ReadingsTaken {
  Readings readings;
  TimePoint now;
};
// The agent ended, whoever asked it to (or failed to start). An end nobody asked for is started
// again after a wait when a retry may mend it; otherwise (a start that failed, a version the
// platform refuses) it ends lending.
struct AgentExited {
  TimePoint now;
  bool retry_may_mend = false;
};
struct RulesSaved {
  LendingRules rules;
  TimePoint now;
};
// The rules file exists but cannot be used; `detail` names the file and why.
struct RulesUnreadable {
  std::string detail;
  TimePoint now;
};
using EngineEvent =
    std::variant<UserStart, UserStop, ReadingsTaken, AgentExited, RulesSaved, RulesUnreadable>;

struct StartAgent {
  nlohmann::json start_request;
};
// Through the control file, as every stop; `reason` names the rules, "lending_rule:idle_input".
struct StopAgent {
  std::string reason;
};
struct PublishState {
  LendingState state;
};
// The agent ended on its own; it is started again after `wait`.
struct RestartPlanned {
  std::chrono::seconds wait;
  int attempt;
};
// It ended on its own too often: lending ends.
struct RestartsAbandoned {};
using EngineAction =
    std::variant<StartAgent, StopAgent, PublishState, RestartPlanned, RestartsAbandoned>;

// When the agent runs: lending as the user asked, held back by the rules. A pure state machine
// with no clock of its own and no thread: each event carries its time, and the caller carries out
// the actions in order. Not thread-safe; one owner feeds it.
class LendingEngine {
 public:
  // `hold` is the resume hold and `restarts` the crash restarts' timing; tests and test builds
  // shorten them.
  explicit LendingEngine(LendingRules rules = {}, std::chrono::seconds hold = resume_hold,
                         RestartTiming restarts = {});

  std::vector<EngineAction> handle(const EngineEvent& event);

  const LendingState& state() const { return state_; }
  // Lending is on, paused or not: what a restart of the app should come back to.
  bool wants_lending() const { return wants_lending_; }
  // The agent ended on its own and waits to be started again.
  bool restart_pending() const { return restart_at_.has_value(); }
  // The latest evaluation, for showing each rule's answer.
  const Evaluation& evaluation() const { return evaluation_; }
  // When to send readings again even if none changed: a time rule changes or a hold time ends.
  std::optional<TimePoint> next_wake() const;

 private:
  void on(const UserStart& event);
  void on(const UserStop& event);
  void on(const ReadingsTaken& event);
  void on(const AgentExited& event);
  void on(const RulesSaved& event);
  void on(const RulesUnreadable& event);

  void reevaluate(TimePoint now);
  bool settled(TimePoint now) const;
  void settle_phase(TimePoint now, std::vector<EngineAction>& actions);
  std::optional<TimePoint> expected_resume(TimePoint now) const;

  LendingRules rules_;
  std::chrono::seconds hold_;
  std::optional<std::string> rules_error_;
  Readings readings_;
  GpuCeilingState gpu_state_;
  Evaluation evaluation_;
  // Since when no reading has held lending back; until one first does, nothing has to settle.
  std::optional<TimePoint> settled_since_ = TimePoint{};

  bool wants_lending_ = false;
  nlohmann::json start_request_;
  bool agent_running_ = false;  // started by us and not yet ended
  bool stop_asked_ = false;     // the running agent was asked to stop, by a rule or the user
  CrashRestarts crashes_;
  std::optional<TimePoint> restart_at_;
  std::vector<EngineAction> noted_;  // actions an event brings before the phase settles
  LendingState state_;
};

}  // namespace vediz::lending
