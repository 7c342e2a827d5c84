/*
 * Keeps no state: the time already waited is added up again from the count of failed tries.
 */
#include "native/shell/tray_retry.h"

namespace vediz::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr unsigned quick_tries = 30;
constexpr milliseconds quick_delay = seconds(1);
constexpr milliseconds slow_delay = seconds(5);

milliseconds delay_after(unsigned failed_tries) {
  return failed_tries <= quick_tries ? quick_delay : slow_delay;
}

}  // namespace

std::optional<milliseconds> tray_icon_retry_delay(unsigned failed_tries) {
  milliseconds waited{0};
  for (unsigned tries = 1; tries < failed_tries; ++tries) {
    waited += delay_after(tries);
  }
  // Thirty quick waits make 30 s and 54 slow ones 270 s, so 85 failed tries is the first count to
  // get nothing.
  if (waited >= tray_icon_patience) {
    return std::nullopt;
  }
  return delay_after(failed_tries);
}

}  // namespace vediz::shell
