#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "native/commands/app_handle.h"
#include "native/provider_process/process_state.h"

namespace vediz::commands {

inline constexpr std::string_view resume_failed_log_prefix = "无法自动恢复出借：";
// An agent the last run left running gets this long to obey its stop: the server's own wait for
// its agent at a stop, with room to spare.
inline constexpr std::chrono::seconds leftover_agent_wait{30};

// As the app starts: an agent the last run left running (the app was killed) is stopped, and
// lending that was on when the app last ended starts again under the rules, without the page,
// when the user lets it resume (a server with a managed profile always lends at start). Runs on
// the task runner: it may wait for that agent and asks the platform for its version verdict.
// `report` also gets each line it logs (a server prints them, for its service manager's journal).
void resume_lending_at_start(AppHandle& app, provider_process::ProviderProcessState& state,
                             const std::function<void(const std::string&)>& report = {});

}  // namespace vediz::commands
