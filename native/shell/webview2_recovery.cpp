/*
 * Picks a recovery from a sliding window of the times at which earlier ones were granted, oldest
 * first.
 */
#include "native/shell/webview2_recovery.h"

namespace vediz::shell {

WebViewRecovery WebViewRecoveryPlan::after(WebViewFailure failure,
                                           std::chrono::steady_clock::time_point now) {
  if (failure == WebViewFailure::other_process_exited) {
    return WebViewRecovery::none;
  }
  while (!recent_recoveries_.empty() && recent_recoveries_.front() <= now - period) {
    recent_recoveries_.pop_front();
  }
  // A refusal is not recorded: after recoveries at 0, 10 and 20 s, one at 59 s is refused but one
  // at 60 s is granted.
  if (recent_recoveries_.size() >= recoveries_per_period) {
    return WebViewRecovery::give_up;
  }
  recent_recoveries_.push_back(now);
  return failure == WebViewFailure::browser_exited ? WebViewRecovery::recreate_view
                                                   : WebViewRecovery::reload_page;
}

}  // namespace vediz::shell
