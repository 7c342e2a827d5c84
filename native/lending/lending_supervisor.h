#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "native/lending/lending_engine.h"
#include "native/lending/lending_snapshot.h"
#include "native/lending/lending_status.h"
#include "native/lending/pause_choice.h"
#include "native/lending/readings_sampler.h"
#include "native/lending/rules_store.h"
#include "native/lending/wanted_store.h"
#include "native/platform/result.h"
#include "native/provider_process/launch.h"
#include "native/provider_process/process_state.h"
#include "native/provider_process/provider_host.h"
#include "native/provider_process/stop.h"

namespace vediz::lending {

inline constexpr std::string_view lending_event_type = "lending";
inline constexpr std::string_view paused_log_prefix = "已暂停出借：";
inline constexpr std::string_view resumed_log_text = "已恢复出借";
inline constexpr std::string_view resume_failed_log_prefix = "无法恢复出借：";
inline constexpr std::string_view rule_stop_failed_log_prefix = "无法按出借规则停止供应进程：";
inline constexpr std::string_view unattended_resume_log_text = "已自动恢复出借";
inline constexpr std::string_view restarts_abandoned_text = "代理程序多次异常退出，已停止自动重启";
inline constexpr std::string_view wanted_record_failed_log_prefix = "无法记录出借状态：";
// The agent's own words for a desktop version the platform no longer accepts: starting it again
// would only be refused again.
inline constexpr std::string_view version_refused_token = "PROVIDER_VERSION_TOO_OLD";

struct SupervisorSettings {
  // Hands one serialised lending event to the page's event channel; never blocks.
  std::function<void(std::string payload)> publish_event;
  std::function<TimePoint()> clock;  // the wall clock, to the second
  std::chrono::seconds resume_hold = lending::resume_hold;
  RestartTiming restarts;
  std::unique_ptr<ReadingsSampler> sampler;
};

// The system's clock and sources, the engine's own hold.
SupervisorSettings system_supervisor_settings(std::function<void(std::string)> publish_event);

struct RulesLoad {
  std::filesystem::path file;
  std::optional<LendingRules> rules;
  std::optional<std::string> error;
};

// Keeps the agent to the lending rules: "启动" and "停止" pass through it, it reads the sources
// its rules need on a thread of its own, and starts and stops the agent as the engine says (a
// stop through the control file, never a kill). Every public call may come from any thread.
class LendingSupervisor {
 public:
  LendingSupervisor(provider_process::ProviderHost& host,
                    std::shared_ptr<provider_process::ProviderProcessState> state,
                    SupervisorSettings settings);
  ~LendingSupervisor();
  LendingSupervisor(const LendingSupervisor&) = delete;
  LendingSupervisor& operator=(const LendingSupervisor&) = delete;

  // "启动": the agent starts now when the rules allow; otherwise lending waits, paused, and the
  // reply is the agent's snapshot as it is.
  Result<provider_process::ProviderProcessSnapshot> start(
      const provider_process::ProviderStartRequest& request);
  // "停止": lending ends, paused or not, and the stop goes to the control file as always.
  Result<provider_process::ProviderProcessSnapshot> stop(
      const provider_process::ProviderStopRequest& request);
  // A start nobody pressed for: the app starting again with lending wanted, or a server with a
  // profile it manages. Lending starts under the rules as with "启动", and the log says so.
  Result<provider_process::ProviderProcessSnapshot> start_unattended(
      const provider_process::ProviderStartRequest& request);
  // Whether lending was on when the app last ended, and the agent it left running if it ended
  // without stopping it; an unreadable record is an error naming it.
  Result<WantedRecord> record_at_start();

  // The agent ended, with its exit code when it has one. Never blocks on the engine: called from
  // the agent's exit watcher.
  void agent_exited(std::optional<int> exit_code);
  // The agent said the platform refuses this version (`version_refused_token`): its coming end
  // is not retried. Called from the agent's reader; never blocks on the engine.
  void agent_refused_version();

  RulesLoad load_rules();
  Result<nlohmann::ordered_json> save_rules(const LendingRules& rules);
  Result<nlohmann::ordered_json> pause(PauseChoice choice);
  Result<nlohmann::ordered_json> resume();
  // With fresh readings of the sources the rules that are on read, or of every source for the
  // rules page. Nothing else reads a source the rules do not need: opening display and bus
  // connections while the app starts up has kept its tray icon from registering.
  Result<nlohmann::ordered_json> snapshot(bool every_source);
  // The app is ending: nothing is started or stopped any more, and the thread ends.
  void shut_down();
  // As of the last step the supervisor took; never waits for one in progress.
  LendingStatus status() const;

 private:
  using Lock = std::unique_lock<std::mutex>;

  void ensure_loaded(const Lock& lock);
  std::vector<EngineAction> feed(const EngineEvent& event, const Lock& lock);
  // Carries out the engine's actions; the start result of a start among them.
  std::optional<Result<provider_process::ProviderProcessSnapshot>> perform(
      const std::vector<EngineAction>& actions, bool user_start, const Lock& lock);
  void drain_exits(const Lock& lock);
  // An agent that started a moment before the stop may have cleared it unread as a stale one.
  void repeat_unheard_stop(const Lock& lock);
  void take_readings(bool every_source, const Lock& lock);
  void announce(const Lock& lock);
  void keep_status(const Lock& lock);
  LendingSnapshot current(const Lock& lock) const;
  Result<nlohmann::ordered_json> save_and_apply(const LendingRules& rules, const Lock& lock);
  Result<nlohmann::ordered_json> set_pause(const std::function<PauseNow(TimePoint)>& pause_at);
  void log_line(const std::string& text) const;
  // Writes down whether lending is wanted and which agent runs, when either changed.
  void follow_record(const Lock& lock);
  void write_record(const Lock& lock);
  Result<provider_process::ProviderProcessSnapshot> begin_lending(
      const provider_process::ProviderStartRequest& request, bool unattended, Lock& lock);
  void signal_worker();
  void run();

  provider_process::ProviderHost& host_;
  std::shared_ptr<provider_process::ProviderProcessState> state_;
  std::function<TimePoint()> clock_;
  std::unique_ptr<ReadingsSampler> sampler_;

  std::mutex mutex_;  // everything below; held while actions are carried out
  LendingEngine engine_;
  std::optional<RulesStore> store_;
  std::optional<WantedStore> wanted_store_;
  std::optional<Result<WantedRecord>> record_at_start_;
  bool engine_wanted_ = false;  // what the engine wanted when last looked at
  WantedRecord record_;         // what the record should say now
  std::optional<WantedRecord> recorded_;
  std::optional<int> last_exit_code_;
  LendingRules rules_;
  std::optional<std::string> rules_error_;
  bool loaded_ = false;
  Readings readings_;
  std::optional<provider_process::ProviderStartRequest> start_request_;
  nlohmann::ordered_json announced_;
  LendingPhase logged_phase_ = LendingPhase::not_lending;
  std::function<void(std::string)> publish_event_;
  // The last stop the rules asked for, until the agent has ended.
  struct RuleStop {
    std::string reason;
    std::chrono::steady_clock::time_point written;
  };
  std::optional<RuleStop> rule_stop_;
  bool restarts_given_up_ = false;
  bool version_refused_end_ = false;
  std::uint64_t crash_restarts_ = 0;

  mutable std::mutex status_mutex_;  // apart from the engine's lock, so a scrape never waits
  LendingStatus status_;

  // The worker's wake-ups, apart from the engine's lock: the exit watcher never waits on it.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::deque<std::optional<int>> pending_exits_;  // exit codes, oldest first
  bool version_refused_ = false;  // the running agent said so; its end is not retried
  bool poked_ = false;
  bool ending_ = false;

  std::thread worker_;
};

}  // namespace vediz::lending
