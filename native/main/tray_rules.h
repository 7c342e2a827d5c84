#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "native/commands/app_handle.h"
#include "native/platform/result.h"
#include "native/provider_process/process_state.h"
#include "native/shell/tray.h"
#include "native/shell/window_host.h"

namespace vediz::main {

inline constexpr std::string_view show_main_window_item = "show-main-window";
inline constexpr std::string_view quit_app_item = "quit-app";
inline constexpr std::string_view pause_lending_item = "pause-lending";
inline constexpr std::string_view resume_lending_item = "resume-lending";

// What the tray's handlers act on; all of it lives as long as the process.
struct TrayContext {
  std::shared_ptr<shell::WindowHost> host;
  std::shared_ptr<commands::AppHandle> app;
  std::shared_ptr<provider_process::ProviderProcessState> state;
};

inline constexpr int start_failure_exit_code = 101;

// The icon "main-tray" with the application icon and the menu "显示主窗口", "暂停出借",
// "恢复出借", "退出". An error
// here is a start-up failure. An icon the notification area does not take yet is tried again
// while the app runs (at logon Explorer may come up after the app).
Result<std::unique_ptr<shell::Tray>> setup_tray(const TrayContext& context);

// Without its icon the app could neither be brought back nor ended: when the tray gives up, the
// app ends as a failed start does.
void handle_tray_failure(const TrayContext& context, const std::string& reason);

inline constexpr std::string_view agent_stop_failure_text = "cannot ask the agent to stop: ";

// "退出" asks a running agent to stop ("app_exit") and ends the app with 0; the agent is never
// waited for (only the web view, a few seconds at most, as the app closes). A stop request that
// could not be written is reported first, as a failure of the app. "显示主窗口" brings the window
// back. "暂停出借" pauses lending until it is resumed, "恢复出借" ends a pause, as the rules page's
// buttons do; a pause that cannot be kept says why in the log.
void handle_tray_menu_event(const TrayContext& context, std::string_view item_id);

// A left click, on release, brings the window back; nothing else acts.
void handle_tray_icon_event(const TrayContext& context, const shell::TrayIconEvent& event);

}  // namespace vediz::main
