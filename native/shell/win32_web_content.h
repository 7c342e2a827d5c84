#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "native/platform/result.h"
#include "native/shell/window_host.h"

namespace vediz::shell {

// What the web content reports to the window that holds it, on the UI thread.
struct WebContentEvents {
  std::function<void(std::string_view)> page_message;  // a message of the page's own origin
  // The content cannot come up after all, or cannot be brought back. May be raised inside the
  // web view's own handlers, so the window shows it only once they have returned.
  std::function<void(std::string)> failed;
  // Runs a task on the UI thread soon, from any thread.
  std::function<void(std::function<void()>)> post_to_ui_thread;
};

// The web view filling the main window's client area. The release program links the WebView2
// one; the Wine tests link a stand-in that talks over standard input and output, so the release
// program carries no test path. All methods belong to the UI thread.
class WebContent {
 public:
  WebContent() = default;
  WebContent(const WebContent&) = delete;
  WebContent& operator=(const WebContent&) = delete;
  virtual ~WebContent() = default;

  virtual void resize(const RECT& client_area) = 0;
  // Hidden or minimised, the page is told it is not seen (document.visibilityState), as a
  // hidden GTK window tells WebKit's page.
  virtual void set_visible(bool visible) = 0;
  // Hands the keyboard focus to the page when the window gets it.
  virtual void focus() = 0;
  virtual void evaluate_script(const std::string& script) = 0;
  // The main window moved on the screen.
  virtual void parent_moved() = 0;
  // Ends the content before the process does: closes the view and gives the web engine a few
  // seconds at most to write the page's storage and release its files. Messages of the UI thread
  // go on being handled meanwhile.
  virtual void close() = 0;
};

// Makes the content for `parent` from the host's settings. What can be known at once (no web
// view runtime, for example) is a failure here; what goes wrong later arrives as `failed`.
Result<std::unique_ptr<WebContent>> create_web_content(HWND parent, const HostSettings& settings,
                                                       WebContentEvents events);

}  // namespace vediz::shell
