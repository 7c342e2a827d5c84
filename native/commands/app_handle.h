#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "native/commands/task_runner.h"
#include "native/lending/lending_supervisor.h"
#include "native/platform/login_start.h"
#include "native/provider_process/key_store.h"
#include "native/provider_process/profile_record.h"
#include "native/provider_process/provider_host.h"

namespace vediz::commands {

// What commands and agent threads need from the shell that hosts them: a way to reach the
// page's event listeners, the runner for long commands, the per-user settings folder and the
// store of the profile's keys.
class AppHandle final : public provider_process::ProviderHost {
 public:
  // Delivers one serialised event on a channel. Called from any thread; the shell must keep the
  // order of one thread's events and must not block on the page.
  using EventSink = std::function<void(std::string_view channel, std::string payload)>;
  using FolderSource = std::function<std::optional<std::filesystem::path>()>;

  explicit AppHandle(EventSink sink);
  AppHandle(EventSink sink, FolderSource user_config_folder);
  // With the way the task runner starts its threads replaced, to see a start that fails.
  AppHandle(EventSink sink, FolderSource user_config_folder, TaskRunner::ThreadStarter starter);
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  void deliver_event(std::string_view channel, std::string payload) const;
  // Serialises the event and hands it to the shell; a failed delivery is dropped silently.
  void report_event(const provider_process::ProviderProcessEvent& event) const noexcept override;
  void observe_agent_line(std::string_view line) const noexcept override;
  std::optional<std::filesystem::path> user_config_folder() const override;
  bool agent_holds_termination_signals() const noexcept override {
    return agent_holds_termination_signals_;
  }
  TaskRunner& tasks() { return tasks_; }

  // The headless server's agent holds SIGTERM, SIGINT and SIGHUP: a batch scheduler signals the
  // whole job, and the server stops the agent through its control file. Set before the first
  // command, like the key store.
  void hold_agent_termination_signals() { agent_holds_termination_signals_ = true; }

  // The system's store unless the host chose another. Commands read it without a lock, so it is
  // chosen before the first command is dispatched and never changed after.
  void use_key_store(provider_process::KeyStore store) { key_store_ = std::move(store); }
  const provider_process::KeyStore& key_store() const { return key_store_; }

  // The settings a file fixed for this app (the server's managed profile), or nothing. Set like
  // the key store, before the first command, and never changed after.
  void use_managed_profile(provider_process::ManagedProfile profile) {
    managed_profile_ = std::move(profile);
  }
  const std::optional<provider_process::ManagedProfile>& managed_profile() const {
    return managed_profile_;
  }

  // The entry that starts this program at login, set by a host the user logs in to (the desktop
  // app); nothing where the host cannot start at login (the server, the headless host). Chosen
  // before the first command, like the key store.
  void use_login_start(platform::LoginStartEntry entry) { login_start_ = std::move(entry); }
  const std::optional<platform::LoginStartEntry>& login_start() const { return login_start_; }

  // Test tools only: the lending rules' clock moved by `clock_offset`, their resume hold and the
  // crash restarts' waits shortened, so a schedule's end, a resume or a crash loop can be seen in
  // seconds. Set before the first command, like the key store.
  void use_lending_test_timing(std::chrono::seconds clock_offset, std::chrono::seconds resume_hold,
                               lending::RestartTiming restarts) {
    lending_test_timing_ = {clock_offset, resume_hold, restarts};
  }

  // The lending rules' supervisor of this app's one agent, made on first use.
  lending::LendingSupervisor& lending(provider_process::ProviderProcessState& state);
  // The app is ending: the rules start and stop nothing any more.
  void end_lending();

 private:
  struct LendingTestTiming {
    std::chrono::seconds clock_offset;
    std::chrono::seconds resume_hold;
    lending::RestartTiming restarts;
  };

  EventSink sink_;
  FolderSource user_config_folder_;
  TaskRunner tasks_;
  provider_process::KeyStore key_store_ = provider_process::system_key_store();
  std::optional<provider_process::ManagedProfile> managed_profile_;
  std::optional<LendingTestTiming> lending_test_timing_;
  std::optional<platform::LoginStartEntry> login_start_;
  bool agent_holds_termination_signals_ = false;
  // Last, so that its thread, which calls back into the handle, ends first.
  mutable std::mutex lending_mutex_;
  std::unique_ptr<lending::LendingSupervisor> lending_;
};

}  // namespace vediz::commands
