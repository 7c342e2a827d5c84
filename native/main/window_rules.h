#pragma once

#include "native/commands/app_handle.h"
#include "native/provider_process/process_state.h"
#include "native/shell/window_host.h"

namespace vediz::main {

inline constexpr std::string_view main_window_label = "main";

// Brings the main window back: replays held log lines first, then shows, restores and focuses
// the window. Never fails; every step's error is ignored.
void show_main_window(shell::WindowHost& host, const commands::AppHandle& app,
                      provider_process::ProviderProcessState& state);

// A close only hides the window (the agent and the page run on); focus switches the log stream.
void handle_window_event(shell::WindowHost& host, const commands::AppHandle& app,
                         provider_process::ProviderProcessState& state, shell::WindowEvent& event);

}  // namespace vediz::main
