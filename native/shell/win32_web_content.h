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
  std::function<void(std::string)> failed;             // the content cannot come up after all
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
  virtual void evaluate_script(const std::string& script) = 0;
};

// Makes the content for `parent` from the host's settings. What can be known at once (no web
// view runtime, for example) is a failure here; what goes wrong later arrives as `failed`.
Result<std::unique_ptr<WebContent>> create_web_content(HWND parent, const HostSettings& settings,
                                                       WebContentEvents events);

}  // namespace vediz::shell
