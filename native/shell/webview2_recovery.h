#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

namespace vediz::shell {

// A failed process of the web view, as far as bringing the page back is concerned.
enum class WebViewFailure {
  browser_exited,        // the browser process ended: every view of its environment is closed
  page_renderer_exited,  // the top-level document's renderer ended, leaving an error page
  page_renderer_hung,    // that renderer stopped answering the user's input
  other_process_exited,  // a subframe's renderer, the GPU or a utility: the runtime copes
};

enum class WebViewRecovery {
  none,
  reload_page,    // load the page again; it asks for the agent's snapshot as it starts
  recreate_view,  // a new environment and view, then the page
  give_up,        // recovering keeps failing: report it rather than loop
};

inline constexpr std::string_view web_view_keeps_failing_text =
    "the WebView2 processes keep failing: the page was brought back 3 times within a minute";

// How to bring the page back after each failure. Recoveries are limited to three a minute, so a
// page that brings its renderer down as it loads, or a runtime that ends as it starts, ends in a
// report instead of a loop that never lets go of the processor. Belongs to the UI thread.
class WebViewRecoveryPlan {
 public:
  static constexpr std::size_t recoveries_per_period = 3;
  static constexpr std::chrono::seconds period{60};

  WebViewRecovery after(WebViewFailure failure, std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> recent_recoveries_;
};

}  // namespace vediz::shell
