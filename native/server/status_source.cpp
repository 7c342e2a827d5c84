/*
 * Puts together each status afresh from the app, the shared agent state and the hub, then times
 * the agent's state under its own mutex. The supervisor record is let go before that mutex is
 * taken.
 */
#include "native/server/status_source.h"

#include "deployment_settings.h"

namespace vediz::server {

StatusSource::StatusSource(commands::AppHandle& app, provider_process::ProviderProcessState& state,
                           const ConnectionHub& hub)
    : app_(app), state_(state), hub_(hub), since_(std::chrono::steady_clock::now()) {}

ServerStatus StatusSource::status() {
  ServerStatus status;
  status.version = std::string(deployment::version);
  status.target = VEDIZ_BUILD_TARGET;
  status.managed_profile = app_.managed_profile().has_value();
  status.lending = app_.lending(state_).status();
  if (auto record = state_.supervisor.lock()) {
    status.agent = agent_state_of(**record);
  }
  status.activity = provider_process::counts_of(state_.activity);
  status.tabs = hub_.size();

  // A state is timed from when a check first saw it, or from the server's start.
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  // On the first call last_state_ is empty and since_ stays at construction, so an agent first
  // seen 10 seconds after that reports 10.
  if (last_state_ && *last_state_ != status.agent) {
    since_ = now;
  }
  last_state_ = status.agent;
  status.agent_state_for = std::chrono::duration_cast<std::chrono::seconds>(now - since_);
  return status;
}

}  // namespace vediz::server
