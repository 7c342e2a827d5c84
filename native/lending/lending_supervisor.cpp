#include "native/lending/lending_supervisor.h"

#include <algorithm>
#include <utility>

#include "native/platform/paths.h"
#include "native/provider_process/defaults.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/process_events.h"

namespace vediz::lending {
namespace {

namespace pp = provider_process;
using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

// The worker looks at the clock at least this often, so a wall clock set or a machine woken
// from sleep is noticed without a reading to bring it.
constexpr std::chrono::seconds longest_sleep{30};
// The engine's wake times are whole seconds of a clock read to the second: waking a little after
// the second has turned keeps the worker from spinning through the rest of it.
constexpr std::chrono::milliseconds wake_margin{300};
// A rules' stop the agent has not obeyed by then is written again: an agent clears its control
// file as it starts, so a stop written in that moment goes unheard.
constexpr std::chrono::seconds stop_repeat_after{5};

std::string joined_reasons(const std::vector<Reason>& reasons) {
  std::string text;
  for (const auto& reason : reasons) {
    if (!text.empty()) {
      text += "；";
    }
    text += reason.text;
  }
  return text;
}

}  // namespace

LendingSupervisor::LendingSupervisor(pp::ProviderHost& host,
                                     std::shared_ptr<pp::ProviderProcessState> state,
                                     SupervisorSettings settings)
    : host_(host),
      state_(std::move(state)),
      clock_(std::move(settings.clock)),
      sampler_(std::move(settings.sampler)),
      engine_(LendingRules{}, settings.resume_hold, settings.restarts),
      publish_event_(std::move(settings.publish_event)) {
  worker_ = std::thread([this] { run(); });
}

LendingSupervisor::~LendingSupervisor() {
  shut_down();
}

void LendingSupervisor::shut_down() {
  {
    const std::lock_guard wake_lock(wake_mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
    worker_.join();
  }
}

void LendingSupervisor::signal_worker() {
  {
    const std::lock_guard wake_lock(wake_mutex_);
    poked_ = true;
  }
  wake_.notify_all();
}

void LendingSupervisor::agent_exited(std::optional<int> exit_code) {
  {
    const std::lock_guard wake_lock(wake_mutex_);
    pending_exits_.push_back(exit_code);
  }
  wake_.notify_all();
}

void LendingSupervisor::agent_refused_version() {
  const std::lock_guard wake_lock(wake_mutex_);
  version_refused_ = true;
}

void LendingSupervisor::log_line(const std::string& text) const {
  pp::publish_log_line(host_, *state_, pp::system_stream, text);
}

void LendingSupervisor::ensure_loaded(const Lock& lock) {
  if (loaded_) {
    return;
  }
  loaded_ = true;
  const auto folder = pp::resolve_data_directory(host_);
  if (!folder) {
    rules_error_ = folder.error();
  } else {
    store_.emplace(*folder);
    wanted_store_.emplace(*folder);
    record_at_start_ = wanted_store_->load();
    if (*record_at_start_) {
      record_ = **record_at_start_;
      recorded_ = record_;
    }
    auto loaded = store_->load();
    if (loaded) {
      rules_ = *loaded;
    } else {
      rules_error_ = loaded.error();
    }
  }
  const TimePoint now = clock_();
  if (rules_error_) {
    log_line(rules_file_reason(*rules_error_).text);
    perform(feed(RulesUnreadable{*rules_error_, now}, lock), false, lock);
  } else {
    perform(feed(RulesSaved{rules_, now}, lock), false, lock);
  }
}

std::vector<EngineAction> LendingSupervisor::feed(const EngineEvent& event, const Lock&) {
  return engine_.handle(event);
}

// Only the engine's own changes of what it wants are written down: at start-up it wants nothing
// yet, and that must not overwrite what the last run left for the resume to read.
void LendingSupervisor::follow_record(const Lock& lock) {
  if (const bool wanted = engine_.wants_lending(); wanted != engine_wanted_) {
    engine_wanted_ = wanted;
    record_.wanted = wanted;
  }
  record_.agent.reset();
  if (auto record = state_->supervisor.lock(); record) {
    const auto& agent = **record;
    if (agent.refuses_launch() && agent.pid && agent.active_control_path) {
      record_.agent =
          RunningAgent{*agent.pid, platform::path_from_text(*agent.active_control_path)};
    }
  }
  write_record(lock);
}

void LendingSupervisor::write_record(const Lock&) {
  if (recorded_ == record_ || !wanted_store_) {
    return;
  }
  recorded_ = record_;
  if (auto saved = wanted_store_->save(record_); !saved) {
    log_line(std::string(wanted_record_failed_log_prefix) + saved.error());
  }
}

std::optional<Result<pp::ProviderProcessSnapshot>> LendingSupervisor::perform(
    const std::vector<EngineAction>& actions, bool user_start, const Lock& lock) {
  std::optional<Result<pp::ProviderProcessSnapshot>> start_result;
  // Before anything of this step is told: whoever sees its lines finds the record already so.
  follow_record(lock);
  for (const auto& action : actions) {
    if (const auto* planned = std::get_if<RestartPlanned>(&action)) {
      const std::string code =
          last_exit_code_ ? "退出码 " + std::to_string(*last_exit_code_) : "无退出码";
      log_line("代理程序异常退出（" + code + "），" + std::to_string(planned->wait.count()) +
               " 秒后第 " + std::to_string(planned->attempt) + " 次自动重启");
      ++crash_restarts_;
    } else if (std::holds_alternative<RestartsAbandoned>(action)) {
      log_line(std::string(restarts_abandoned_text));
      restarts_given_up_ = true;
    } else if (std::holds_alternative<StartAgent>(action)) {
      auto started =
          start_request_
              ? pp::provider_start(host_, *state_, *start_request_)
              : Result<pp::ProviderProcessSnapshot>(Failure{"no start request to repeat"});
      if (!started) {
        if (!user_start) {
          log_line(std::string(resume_failed_log_prefix) + started.error());
        }
        // A start that failed ends lending: starting again would fail again.
        perform(feed(AgentExited{clock_(), false}, lock), false, lock);
      }
      start_result = std::move(started);
    } else if (const auto* stop = std::get_if<StopAgent>(&action)) {
      if (auto asked = pp::request_stop_for_exit(*state_, stop->reason); !asked) {
        log_line(std::string(rule_stop_failed_log_prefix) + asked.error());
      }
      rule_stop_ = RuleStop{stop->reason, SteadyClock::now()};
    } else if (const auto* publish = std::get_if<PublishState>(&action)) {
      const LendingPhase phase = publish->state.phase;
      if (phase == LendingPhase::paused && logged_phase_ != LendingPhase::paused) {
        log_line(std::string(paused_log_prefix) + joined_reasons(publish->state.reasons));
      } else if (phase == LendingPhase::lending && logged_phase_ == LendingPhase::paused) {
        log_line(std::string(resumed_log_text));
      }
      logged_phase_ = phase;
    }
  }
  // The agent a start among the actions began.
  follow_record(lock);
  announce(lock);
  keep_status(lock);
  return start_result;
}

void LendingSupervisor::keep_status(const Lock&) {
  LendingStatus status;
  status.wanted = engine_.wants_lending();
  status.phase = engine_.state().phase;
  for (const auto& reason : engine_.state().reasons) {
    status.paused_by.push_back(reason.code);
  }
  status.restart_pending = engine_.restart_pending();
  status.restarts_given_up = restarts_given_up_;
  status.version_refused = version_refused_end_;
  status.crash_restarts = crash_restarts_;
  status.gpus = readings_.gpus;
  const std::lock_guard status_lock(status_mutex_);
  status_ = std::move(status);
}

LendingStatus LendingSupervisor::status() const {
  const std::lock_guard status_lock(status_mutex_);
  return status_;
}

void LendingSupervisor::drain_exits(const Lock& lock) {
  std::deque<std::optional<int>> exits;
  bool version_refused = false;
  {
    const std::lock_guard wake_lock(wake_mutex_);
    exits = std::exchange(pending_exits_, {});
    if (!exits.empty()) {
      version_refused = std::exchange(version_refused_, false);
    }
  }
  for (const auto& exit_code : exits) {
    // An exit that arrives after a newer agent has started belongs to the old one.
    {
      auto record = state_->supervisor.lock();
      if (record && (*record)->refuses_launch()) {
        continue;
      }
    }
    rule_stop_.reset();
    last_exit_code_ = exit_code;
    version_refused_end_ = version_refused_end_ || version_refused;
    perform(feed(AgentExited{clock_(), !version_refused}, lock), false, lock);
  }
}

void LendingSupervisor::repeat_unheard_stop(const Lock&) {
  // Only while the rules hold lending back: a stop of the user's own is not the rules' to repeat.
  if (rule_stop_ && engine_.state().phase != LendingPhase::paused) {
    rule_stop_.reset();
  }
  if (!rule_stop_ || SteadyClock::now() - rule_stop_->written < stop_repeat_after) {
    return;
  }
  bool agent_active = false;
  if (auto record = state_->supervisor.lock(); record) {
    agent_active = (*record)->refuses_launch();
  }
  if (!agent_active) {
    rule_stop_.reset();
    return;
  }
  (void)pp::request_stop_for_exit(*state_, rule_stop_->reason);
  rule_stop_->written = SteadyClock::now();
}

void LendingSupervisor::take_readings(bool every_source, const Lock&) {
  const SourceSet sources = every_source ? SourceSet::all() : SourceSet::of(rules_);
  if (!sources.any()) {
    readings_ = {};
    return;
  }
  readings_ = sampler_->take(sources, rules_.programs, SteadyClock::now());
}

LendingSnapshot LendingSupervisor::current(const Lock&) const {
  return {engine_.state(), engine_.evaluation(), readings_, rules_error_};
}

void LendingSupervisor::announce(const Lock& lock) {
  const LendingSnapshot snapshot = current(lock);
  Json announced = announced_part(snapshot);
  if (announced == announced_ || !publish_event_) {
    return;
  }
  announced_ = std::move(announced);
  Json event;
  event["type"] = lending_event_type;
  event.update(to_json(snapshot));
  publish_event_(event.dump());
}

Result<pp::ProviderProcessSnapshot> LendingSupervisor::start(
    const pp::ProviderStartRequest& request) {
  Lock lock(mutex_);
  return begin_lending(request, false, lock);
}

Result<pp::ProviderProcessSnapshot> LendingSupervisor::start_unattended(
    const pp::ProviderStartRequest& request) {
  Lock lock(mutex_);
  return begin_lending(request, true, lock);
}

Result<WantedRecord> LendingSupervisor::record_at_start() {
  Lock lock(mutex_);
  ensure_loaded(lock);
  if (!record_at_start_) {
    return Failure{rules_error_.value_or("")};
  }
  return *record_at_start_;
}

Result<pp::ProviderProcessSnapshot> LendingSupervisor::begin_lending(
    const pp::ProviderStartRequest& request, bool unattended, Lock& lock) {
  ensure_loaded(lock);
  drain_exits(lock);
  // An agent still running (one that has not obeyed a stop yet) is refused as always.
  bool agent_active = false;
  if (auto record = state_->supervisor.lock(); record) {
    agent_active = (*record)->refuses_launch();
  }
  if (agent_active) {
    return pp::provider_start(host_, *state_, request);
  }
  switch (engine_.state().phase) {
    case LendingPhase::paused:
      return pp::provider_process_snapshot(*state_);
    case LendingPhase::lending:
      // Lending already: the agent's own answer, a refusal while it runs. Only an agent that
      // ended on its own and waits to be started again is started now.
      if (!engine_.restart_pending()) {
        return pp::provider_start(host_, *state_, request);
      }
      break;
    case LendingPhase::not_lending:
      break;
  }
  start_request_ = request;
  restarts_given_up_ = false;
  version_refused_end_ = false;
  const TimePoint now = clock_();
  take_readings(false, lock);
  perform(feed(ReadingsTaken{readings_, now}, lock), false, lock);
  if (unattended) {
    log_line(std::string(unattended_resume_log_text));
  }
  auto started = perform(feed(UserStart{nullptr, now}, lock), !unattended, lock);
  if (engine_.state().phase == LendingPhase::not_lending) {
    start_request_.reset();
  }
  signal_worker();
  if (started) {
    return std::move(*started);
  }
  return pp::provider_process_snapshot(*state_);
}

Result<pp::ProviderProcessSnapshot> LendingSupervisor::stop(
    const pp::ProviderStopRequest& request) {
  Lock lock(mutex_);
  ensure_loaded(lock);
  drain_exits(lock);
  restarts_given_up_ = false;
  version_refused_end_ = false;
  perform(feed(UserStop{clock_()}, lock), false, lock);
  // Also when this run never lent: lending wanted by an earlier one ends here too.
  record_.wanted = false;
  write_record(lock);
  start_request_.reset();
  signal_worker();
  return pp::provider_stop(host_, *state_, request);
}

RulesLoad LendingSupervisor::load_rules() {
  Lock lock(mutex_);
  ensure_loaded(lock);
  RulesLoad load;
  if (store_) {
    load.file = store_->file();
  }
  if (rules_error_) {
    load.error = rules_error_;
  } else {
    load.rules = rules_;
  }
  return load;
}

Result<Json> LendingSupervisor::save_and_apply(const LendingRules& rules, const Lock& lock) {
  if (!store_) {
    return Failure{rules_error_.value_or("")};
  }
  const TimePoint now = clock_();
  if (auto saved = store_->save(rules, now); !saved) {
    return saved.failure();
  }
  rules_ = rules;
  rules_error_.reset();
  take_readings(false, lock);
  perform(feed(ReadingsTaken{readings_, now}, lock), false, lock);
  perform(feed(RulesSaved{rules_, now}, lock), false, lock);
  signal_worker();
  return to_json(current(lock));
}

Result<Json> LendingSupervisor::save_rules(const LendingRules& rules) {
  Lock lock(mutex_);
  ensure_loaded(lock);
  drain_exits(lock);
  return save_and_apply(rules, lock);
}

Result<Json> LendingSupervisor::pause(PauseChoice choice) {
  return set_pause([choice](TimePoint now) { return pause_for(choice, now); });
}

Result<Json> LendingSupervisor::resume() {
  return set_pause([](TimePoint) { return PauseNow{}; });
}

Result<Json> LendingSupervisor::set_pause(const std::function<PauseNow(TimePoint)>& pause_at) {
  Lock lock(mutex_);
  ensure_loaded(lock);
  drain_exits(lock);
  // Pausing writes the rules file; one that cannot be read is the user's to replace, from the
  // rules page, not to be overwritten by a pause. Lending is paused by it already.
  if (rules_error_) {
    return Failure{rules_file_reason(*rules_error_).text};
  }
  LendingRules rules = rules_;
  rules.pause = pause_at(clock_());
  return save_and_apply(rules, lock);
}

Result<Json> LendingSupervisor::snapshot(bool every_source) {
  Lock lock(mutex_);
  ensure_loaded(lock);
  drain_exits(lock);
  take_readings(every_source, lock);
  perform(feed(ReadingsTaken{readings_, clock_()}, lock), false, lock);
  return to_json(current(lock));
}

void LendingSupervisor::run() {
  for (;;) {
    auto deadline = SteadyClock::time_point::max();
    {
      Lock lock(mutex_);
      if (loaded_) {
        drain_exits(lock);
        if (engine_.state().phase != LendingPhase::not_lending) {
          take_readings(false, lock);
          const TimePoint now = clock_();
          perform(feed(ReadingsTaken{readings_, now}, lock), false, lock);
          const auto steady_now = SteadyClock::now();
          deadline = steady_now + longest_sleep;
          const SourceSet sources = SourceSet::of(rules_);
          if (sources.any()) {
            deadline = std::min(deadline, sampler_->next_due(sources));
          }
          repeat_unheard_stop(lock);
          if (rule_stop_) {
            deadline = std::min(deadline, rule_stop_->written + stop_repeat_after);
          }
          if (const auto wake = engine_.next_wake()) {
            const auto delay = std::max(std::chrono::seconds{0}, *wake - clock_());
            deadline = std::min(deadline, steady_now + delay + wake_margin);
          }
        }
      }
    }
    std::unique_lock wake_lock(wake_mutex_);
    wake_.wait_until(wake_lock, deadline,
                     [this] { return ending_ || poked_ || !pending_exits_.empty(); });
    if (ending_) {
      return;
    }
    poked_ = false;
  }
}

}  // namespace vediz::lending
