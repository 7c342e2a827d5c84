/*
 * Ties the log stream to the main window: showing or focusing it turns the stream on, hiding it or
 * losing focus turns it off.
 */
#include "native/main/window_rules.h"

#include "native/provider_process/log_gate.h"

namespace vediz::main {

void show_main_window(shell::WindowHost& host, const commands::AppHandle& app,
                      provider_process::ProviderProcessState& state) {
  (void)provider_process::set_log_stream_visible(app, state, true);
  // Without a window the stream has still been switched on; the remaining steps are skipped.
  if (!host.has_window(main_window_label)) {
    return;
  }
  host.show();
  host.unminimize();
  host.focus();
}

void handle_window_event(shell::WindowHost& host, const commands::AppHandle& app,
                         provider_process::ProviderProcessState& state, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::close_requested:
      // Cancelled so the window survives for show_main_window to bring back.
      event.close_cancelled = true;
      (void)provider_process::set_log_stream_visible(app, state, false);
      host.hide();
      return;
    case shell::WindowEvent::Kind::focus_changed:
      (void)provider_process::set_log_stream_visible(app, state, event.focused);
      return;
  }
}

}  // namespace vediz::main
