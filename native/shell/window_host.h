#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "native/page/asset_table.h"
#include "native/platform/result.h"
#include "native/shell/icon_image.h"

namespace vediz::shell {

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  IconImage icon;  // the default window icon
};

// Where the page comes from: the embedded table under the host's own scheme, or a development
// server. Page messages are accepted only from `origin`.
struct PageSource {
  std::span<const page::EmbeddedAsset> assets;  // empty when `start_url` points at a server
  std::string start_url;
  std::string origin;
};

struct HostSettings {
  WindowSettings window;
  PageSource page;
  std::filesystem::path data_folder;  // the page's storage; must not change between versions
  std::filesystem::path cache_folder;
  std::string script_at_document_start;
  bool automation = false;    // lets WebKit's WebDriver take over the window
  bool start_hidden = false;  // the window is made but not shown until show() (tray only)
};

struct WindowEvent {
  enum class Kind { close_requested, focus_changed };
  Kind kind;
  bool focused = false;
  bool close_cancelled = false;
};

// One desktop window hosting a web view, and the event loop around it. The public methods are
// the whole contract the application uses; each backend supplies the protected *_impl parts.
// Every method except post_to_ui_thread belongs to the UI thread.
class WindowHost {
 public:
  using WindowEventHandler = std::function<void(WindowEvent&)>;
  using PageMessageHandler = std::function<void(std::string_view)>;

  WindowHost() = default;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  virtual ~WindowHost() = default;

  bool has_window(std::string_view label) const { return label == label_impl(); }
  void show() { show_impl(); }
  void unminimize() { unminimize_impl(); }
  void focus() { focus_impl(); }
  void hide() { hide_impl(); }
  void evaluate_page_script(const std::string& script) { evaluate_page_script_impl(script); }

  // Safe from any thread: runs `task` on the UI thread soon, in posting order.
  void post_to_ui_thread(std::function<void()> task) { post_to_ui_thread_impl(std::move(task)); }

  // Runs the event loop until quit(); returns the exit code quit() was given.
  int run() { return run_impl(); }
  void quit(int exit_code) { quit_impl(exit_code); }
  // After run(): closes the window and ends its web view before the process ends, giving the web
  // engine a bounded time to write the page's storage and let go of its files.
  void shut_down() { shut_down_impl(); }

  void on_window_event(WindowEventHandler handler) { window_event_handler_ = std::move(handler); }
  void on_page_message(PageMessageHandler handler) { page_message_handler_ = std::move(handler); }

 protected:
  void raise_window_event(WindowEvent& event) {
    if (window_event_handler_) {
      window_event_handler_(event);
    }
  }
  void raise_page_message(std::string_view text) {
    if (page_message_handler_) {
      page_message_handler_(text);
    }
  }

  virtual std::string_view label_impl() const = 0;
  virtual void show_impl() = 0;
  virtual void unminimize_impl() = 0;
  virtual void focus_impl() = 0;
  virtual void hide_impl() = 0;
  virtual void evaluate_page_script_impl(const std::string& script) = 0;
  virtual void post_to_ui_thread_impl(std::function<void()> task) = 0;
  virtual int run_impl() = 0;
  virtual void quit_impl(int exit_code) = 0;
  virtual void shut_down_impl() = 0;

 private:
  WindowEventHandler window_event_handler_;
  PageMessageHandler page_message_handler_;
};

// The platform's backend. Fails with a readable text when no window can be made, for example
// without a display.
Result<std::unique_ptr<WindowHost>> create_window_host(HostSettings settings);

// A script expression for the function the page-side interface posts its messages with: the
// platform backend's page message channel.
std::string_view page_post_function();

}  // namespace vediz::shell
