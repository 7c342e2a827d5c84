/*
 * Builds the tray icon with its menu and carries out what the user picks there. setup_tray hands
 * the tray three callbacks that lead to the menu, icon and failure handlers below. Those handlers
 * act on the window host, the app and the provider state through the shared TrayContext.
 */
#include "native/main/tray_rules.h"

#include <string>

#include "deployment_settings.h"
#include "native/main/packaged_window.h"
#include "native/main/window_rules.h"
#include "native/platform/paths.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/process_events.h"
#include "native/provider_process/stop.h"
#include "native/shell/start_failure.h"

namespace vediz::main {

namespace {

// The session's runtime folder when there is one, else the user's cache: either belongs to this
// user alone, unlike the shared temporary folder.
std::filesystem::path tray_image_folder() {
  auto base = platform::user_runtime_folder();
  if (!base) {
    base = platform::user_cache_folder();
  }
  // With neither folder known, the tray gets an empty path.
  if (!base) {
    return {};
  }
  return *base / std::string(deployment::application_identifier) / "tray";
}

}  // namespace

Result<std::unique_ptr<shell::Tray>> setup_tray(const TrayContext& context) {
  shell::TraySettings settings{"main-tray",
                               std::string(deployment::product_name),
                               default_window_icon(),
                               {{std::string(show_main_window_item), "显示主窗口"},
                                {std::string(pause_lending_item), "暂停出借"},
                                {std::string(resume_lending_item), "恢复出借"},
                                {std::string(quit_app_item), "退出"}},
                               std::string(deployment::application_identifier),
                               tray_image_folder()};
  // Each callback holds its own copy of the context, whose shared pointers keep the host, app and
  // state alive for as long as the tray can call back.
  return shell::create_tray(
      settings, [context](std::string_view item) { handle_tray_menu_event(context, item); },
      [context](const shell::TrayIconEvent& event) { handle_tray_icon_event(context, event); },
      [context](const std::string& reason) { handle_tray_failure(context, reason); });
}

// The reason is reported before the quit, while the app is still running, and the exit code is
// 101.
void handle_tray_failure(const TrayContext& context, const std::string& reason) {
  shell::report_start_failure(deployment::product_name, reason);
  context.host->quit(start_failure_exit_code);
}

// The ids are those given to the menu in setup_tray; an id that matches none of them does nothing.
void handle_tray_menu_event(const TrayContext& context, std::string_view item_id) {
  if (item_id == quit_app_item) {
    // The rules must not start the agent again behind the stop.
    context.app->end_lending();
    // The agent outlives the app and would go on unasked: the user hears of it before the end.
    if (auto asked = provider_process::request_stop_for_exit(*context.state, "app_exit"); !asked) {
      shell::report_start_failure(deployment::product_name,
                                  std::string(agent_stop_failure_text) + asked.error());
    }
    // Reached whether or not the stop request was written, so a failed request is reported but
    // does not keep the app open.
    context.host->quit(0);
  } else if (item_id == show_main_window_item) {
    show_main_window(*context.host, *context.app, *context.state);
  } else if (item_id == pause_lending_item || item_id == resume_lending_item) {
    auto& lending = context.app->lending(*context.state);
    // One branch serves both items, so a refused pause and a refused resume end in the same log
    // line on the system stream.
    const auto changed = item_id == pause_lending_item
                             ? lending.pause(lending::PauseChoice::until_resumed)
                             : lending.resume();
    if (!changed) {
      provider_process::publish_log_line(*context.app, *context.state,
                                         provider_process::system_stream, changed.error());
    }
  }
}

void handle_tray_icon_event(const TrayContext& context, const shell::TrayIconEvent& event) {
  // A click arrives as separate press and release events; acting on the release alone brings the
  // window back once per click.
  if (event.button == shell::TrayIconEvent::Button::left &&
      event.phase == shell::TrayIconEvent::Phase::released) {
    show_main_window(*context.host, *context.app, *context.state);
  }
}

}  // namespace vediz::main
