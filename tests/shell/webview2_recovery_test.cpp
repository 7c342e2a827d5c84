/*
 * Checks how a recovery plan answers failures of the web view's processes. One table gives a fresh
 * plan a single failure and expects the answer for that kind. The other feeds one plan a series of
 * failures and looks at the last answer, because what the plan answers depends on the failures it
 * was told of before. Times are passed in, so no test has to wait.
 */
#include "native/shell/webview2_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

namespace vediz::shell {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

struct FailureCase {
  const char* name;
  WebViewFailure failure;
  WebViewRecovery recovery;
};

// gtest finds this through the argument's type and prints the name for the parameter; without it a
// failing case would show the struct's raw bytes.
void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.name;
}

class FirstRecovery : public testing::TestWithParam<FailureCase> {};

TEST_P(FirstRecovery, FollowsWhichProcessFailed) {
  // A new plan for each case, so no earlier failure can influence the answer.
  WebViewRecoveryPlan plan;
  EXPECT_EQ(plan.after(GetParam().failure, Clock::time_point{}), GetParam().recovery);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FirstRecovery,
    testing::Values(
        FailureCase{"browser", WebViewFailure::browser_exited, WebViewRecovery::recreate_view},
        FailureCase{"renderer", WebViewFailure::page_renderer_exited, WebViewRecovery::reload_page},
        FailureCase{"hung renderer", WebViewFailure::page_renderer_hung,
                    WebViewRecovery::reload_page},
        FailureCase{"other", WebViewFailure::other_process_exited, WebViewRecovery::none}));

// Failures of one kind at these seconds, and the recovery the last of them gets.
struct SeriesCase {
  const char* name;
  std::vector<int> at_seconds;
  WebViewFailure failure;
  WebViewRecovery last;
};

void PrintTo(const SeriesCase& series, std::ostream* out) {
  *out << series.name;
}

class RecoverySeries : public testing::TestWithParam<SeriesCase> {};

TEST_P(RecoverySeries, GivesUpOnlyWhenRecoveriesComeTooFast) {
  WebViewRecoveryPlan plan;
  // The seconds in the table are offsets from this point: second 59 is 1059 s on the clock.
  const Clock::time_point start{seconds(1000)};
  WebViewRecovery last = WebViewRecovery::none;
  for (const int second : GetParam().at_seconds) {
    last = plan.after(GetParam().failure, start + seconds(second));
  }
  // Answers before the last are overwritten unchecked; a row says nothing about them.
  EXPECT_EQ(last, GetParam().last) << GetParam().name;
}

// The minute's edge is pinned from both sides. With failures at 0, 1, 2 and 59, the first is 59 s
// old at the fourth, still counts, and the plan gives up. With the fourth at 60 the first is
// exactly 60 s old and no longer counts, which leaves two earlier ones and a reload.
INSTANTIATE_TEST_SUITE_P(
    Series, RecoverySeries,
    testing::Values(SeriesCase{"three in a minute are all recovered",
                               {0, 1, 2},
                               WebViewFailure::page_renderer_exited,
                               WebViewRecovery::reload_page},
                    SeriesCase{"a fourth within the minute is reported",
                               {0, 1, 2, 59},
                               WebViewFailure::page_renderer_exited,
                               WebViewRecovery::give_up},
                    SeriesCase{"the browser ending at every start is reported too",
                               {0, 5, 10, 15},
                               WebViewFailure::browser_exited,
                               WebViewRecovery::give_up},
                    SeriesCase{"once the oldest is a minute old, recovering goes on",
                               {0, 1, 2, 60},
                               WebViewFailure::page_renderer_exited,
                               WebViewRecovery::reload_page},
                    SeriesCase{"one every half minute goes on for good",
                               {0, 30, 60, 90, 120, 150, 180, 210},
                               WebViewFailure::browser_exited,
                               WebViewRecovery::recreate_view},
                    SeriesCase{"failures the runtime copes with never count",
                               {0, 0, 0, 0, 0, 0},
                               WebViewFailure::other_process_exited,
                               WebViewRecovery::none}));

}  // namespace
}  // namespace vediz::shell
