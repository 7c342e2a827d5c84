#include "native/lending/lending_engine.h"

#include <algorithm>
#include <utility>

namespace vediz::lending {
namespace {

// Readings and rules stay as they are while a pause that the clock holds runs out, so a few
// steps through the time rules' changes find the resume time (pause-now ending inside a window,
// a window opening after pause-now ends).
constexpr int resume_search_steps = 8;

std::string stop_reason(const std::vector<Reason>& reasons) {
  std::string text = "lending_rule:";
  for (std::size_t index = 0; index < reasons.size(); ++index) {
    if (index > 0) {
      text += ",";
    }
    text += reason_code_name(reasons[index].code);
  }
  return text;
}

bool any_reading_reason(const std::vector<Reason>& reasons) {
  return std::any_of(reasons.begin(), reasons.end(),
                     [](const Reason& reason) { return is_reading_reason(reason.code); });
}

}  // namespace

LendingEngine::LendingEngine(LendingRules rules, std::chrono::seconds hold, RestartTiming restarts)
    : rules_(std::move(rules)), hold_(hold), crashes_(restarts) {}

std::vector<EngineAction> LendingEngine::handle(const EngineEvent& event) {
  const LendingState before = state_;
  std::visit([this](const auto& each) { on(each); }, event);
  std::vector<EngineAction> actions = std::exchange(noted_, {});
  settle_phase(std::visit([](const auto& each) { return each.now; }, event), actions);
  if (state_ != before) {
    actions.emplace_back(PublishState{state_});
  }
  return actions;
}

void LendingEngine::on(const UserStart& event) {
  crashes_.clear();
  // Waiting to restart an agent that ended on its own: the user's start does it now.
  restart_at_.reset();
  if (wants_lending_) {
    return;
  }
  wants_lending_ = true;
  start_request_ = event.start_request;
  reevaluate(event.now);
  // The user asked just now: no hold time before a start the rules allow.
  state_.phase = evaluation_.allowed ? LendingPhase::lending : LendingPhase::paused;
}

void LendingEngine::on(const UserStop& event) {
  crashes_.clear();
  restart_at_.reset();
  wants_lending_ = false;
  start_request_ = nullptr;
  if (agent_running_) {
    stop_asked_ = true;
  }
  reevaluate(event.now);
}

void LendingEngine::on(const ReadingsTaken& event) {
  readings_ = event.readings;
  reevaluate(event.now);
}

void LendingEngine::on(const AgentExited& event) {
  const bool asked = stop_asked_;
  agent_running_ = false;
  stop_asked_ = false;
  if (!asked && state_.phase == LendingPhase::lending) {
    std::optional<RestartAfter> restart;
    if (event.retry_may_mend) {
      const CrashVerdict verdict = crashes_.agent_crashed(event.now);
      if (const auto* after = std::get_if<RestartAfter>(&verdict)) {
        restart = *after;
      } else {
        noted_.emplace_back(RestartsAbandoned{});
      }
    }
    if (restart) {
      restart_at_ = event.now + restart->wait;
      noted_.emplace_back(RestartPlanned{restart->wait, restart->attempt});
    } else {
      wants_lending_ = false;
      start_request_ = nullptr;
    }
  }
  reevaluate(event.now);
}

void LendingEngine::on(const RulesSaved& event) {
  rules_ = event.rules;
  rules_error_.reset();
  reevaluate(event.now);
}

void LendingEngine::on(const RulesUnreadable& event) {
  rules_error_ = event.detail;
  reevaluate(event.now);
}

void LendingEngine::reevaluate(TimePoint now) {
  evaluation_ = evaluate_rules(rules_, readings_, gpu_state_, now);
  gpu_state_ = evaluation_.gpu_state;
  if (rules_error_) {
    evaluation_.reasons.insert(evaluation_.reasons.begin(), rules_file_reason(*rules_error_));
    evaluation_.allowed = false;
  }
  if (any_reading_reason(evaluation_.reasons)) {
    settled_since_.reset();
  } else if (!settled_since_) {
    settled_since_ = now;
  }
}

bool LendingEngine::settled(TimePoint now) const {
  return settled_since_ && now - *settled_since_ >= hold_;
}

void LendingEngine::settle_phase(TimePoint now, std::vector<EngineAction>& actions) {
  if (!wants_lending_) {
    state_ = LendingState{};
    return;
  }
  if (!evaluation_.allowed) {
    state_.phase = LendingPhase::paused;
  } else if (state_.phase == LendingPhase::paused && settled(now)) {
    state_.phase = LendingPhase::lending;
  }

  if (state_.phase == LendingPhase::paused && agent_running_ && !stop_asked_) {
    actions.emplace_back(StopAgent{stop_reason(evaluation_.reasons)});
    stop_asked_ = true;
  }
  // An agent still stopping is left to end first; its exit brings the start. One that ended on
  // its own is started again once its wait is over.
  if (state_.phase == LendingPhase::lending && !agent_running_ &&
      (!restart_at_ || now >= *restart_at_)) {
    actions.emplace_back(StartAgent{start_request_});
    agent_running_ = true;
    stop_asked_ = false;
    restart_at_.reset();
    crashes_.agent_started(now);
  }

  if (state_.phase == LendingPhase::lending) {
    state_.reasons.clear();
    state_.resume_at.reset();
    return;
  }
  // While the hold time runs no rule objects any more; the page keeps showing what paused it.
  if (!evaluation_.reasons.empty()) {
    state_.reasons = evaluation_.reasons;
  }
  state_.resume_at = expected_resume(now);
}

std::optional<TimePoint> LendingEngine::expected_resume(TimePoint now) const {
  if (rules_error_ || any_reading_reason(evaluation_.reasons) || !settled_since_) {
    return std::nullopt;
  }
  const TimePoint hold_ends = *settled_since_ + hold_;
  if (evaluation_.allowed) {
    return hold_ends;
  }
  std::optional<TimePoint> change = evaluation_.next_change;
  for (int step = 0; step < resume_search_steps && change && *change > now; ++step) {
    const Evaluation then = evaluate_rules(rules_, readings_, gpu_state_, *change);
    if (then.allowed) {
      return std::max(*change, hold_ends);
    }
    change = then.next_change;
  }
  return std::nullopt;
}

std::optional<TimePoint> LendingEngine::next_wake() const {
  if (!wants_lending_) {
    return std::nullopt;
  }
  std::optional<TimePoint> wake = evaluation_.next_change;
  if (restart_at_ && (!wake || *restart_at_ < *wake)) {
    wake = restart_at_;
  }
  if (state_.phase == LendingPhase::paused && evaluation_.allowed && settled_since_) {
    const TimePoint hold_ends = *settled_since_ + hold_;
    if (!wake || hold_ends < *wake) {
      wake = hold_ends;
    }
  }
  return wake;
}

}  // namespace vediz::lending
