/*
 * Passes events from the agent process to the page's sink and keeps the lending supervisor
 * informed of the ones it needs. The supervisor is created by the first call of lending, and
 * lending_mutex_ guards the pointer to it; until then, agent lines and exits concern only the
 * page.
 */
#include "native/commands/app_handle.h"
#include "native/platform/paths.h"

namespace vediz::commands {

// The folder is looked up at each request, not once at construction.
AppHandle::AppHandle(EventSink sink)
    : AppHandle(std::move(sink), [] { return platform::user_config_folder(); }) {}

AppHandle::AppHandle(EventSink sink, FolderSource user_config_folder)
    : sink_(std::move(sink)), user_config_folder_(std::move(user_config_folder)) {}

AppHandle::AppHandle(EventSink sink, FolderSource user_config_folder,
                     TaskRunner::ThreadStarter starter)
    : sink_(std::move(sink)),
      user_config_folder_(std::move(user_config_folder)),
      tasks_(std::move(starter)) {}

// Exceptions of the sink pass through; report_event and the lending callback catch them.
void AppHandle::deliver_event(std::string_view channel, std::string payload) const {
  sink_(channel, std::move(payload));
}

void AppHandle::observe_agent_line(std::string_view line) const noexcept {
  // Every line of a flooding agent comes through here: only the rare one that matters locks.
  if (line.find(lending::version_refused_token) == std::string_view::npos) {
    return;
  }
  const std::lock_guard lock(lending_mutex_);
  if (lending_) {
    lending_->agent_refused_version();
  }
}

std::optional<std::filesystem::path> AppHandle::user_config_folder() const {
  return user_config_folder_();
}

void AppHandle::report_event(const provider_process::ProviderProcessEvent& event) const noexcept {
  if (const auto* exited = std::get_if<provider_process::ExitedEvent>(&event)) {
    // The lock ends with this block, before the sink is called, so a sink that needs the
    // supervisor does not find the mutex held by its own thread.
    const std::lock_guard lock(lending_mutex_);
    if (lending_) {
      lending_->agent_exited(exited->exit_code);
    }
  }
  try {
    deliver_event(provider_process::provider_event_channel, provider_process::to_json_text(event));
  } catch (...) {
    // The page misses this one event; the caller (often an agent reader) must go on.
  }
}

}  // namespace vediz::commands

namespace vediz::commands {

// The state matters only to the call that creates the supervisor and must be owned by a shared_ptr
// for shared_from_this to work. If creation throws, lending_ stays empty and the next call tries
// again.
lending::LendingSupervisor& AppHandle::lending(provider_process::ProviderProcessState& state) {
  const std::lock_guard lock(lending_mutex_);
  if (!lending_) {
    auto settings = lending::system_supervisor_settings([this](std::string payload) {
      try {
        deliver_event(provider_process::provider_event_channel, std::move(payload));
      } catch (...) {
        // As every event: the page misses this one.
      }
    });
    // Read only at creation, so test timing set later has no effect. The clock drops fractions
    // before adding the offset: 12:00:00.7 with an offset of one hour gives 13:00:00.
    if (lending_test_timing_) {
      settings.clock = [offset = lending_test_timing_->clock_offset] {
        return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset;
      };
      settings.resume_hold = lending_test_timing_->resume_hold;
      settings.restarts = lending_test_timing_->restarts;
    }
    lending_ = std::make_unique<lending::LendingSupervisor>(*this, state.shared_from_this(),
                                                            std::move(settings));
  }
  return *lending_;
}

// Shuts down but keeps the object, so references handed out by lending stay valid and a later call
// gets the same supervisor, not a new one.
void AppHandle::end_lending() {
  const std::lock_guard lock(lending_mutex_);
  if (lending_) {
    lending_->shut_down();
  }
}

}  // namespace vediz::commands
