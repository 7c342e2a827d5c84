#include "native/shell/tray_retry.h"

#include <gtest/gtest.h>

namespace vediz::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Every try the schedule allows, with the wait before each, until it gives up.
struct WholeRun {
  unsigned tries = 0;
  milliseconds waited{0};
};

WholeRun run_to_the_end() {
  WholeRun run;
  for (unsigned failed = 1; failed < 10000; ++failed) {
    const auto delay = tray_icon_retry_delay(failed);
    if (!delay) {
      run.tries = failed;
      return run;
    }
    run.waited += *delay;
  }
  ADD_FAILURE() << "the schedule never gives up";
  return run;
}

TEST(TrayIconRetries, QuickAtFirstThenSparserAndGivingUpAfterThePatience) {
  struct Case {
    unsigned failed;
    std::optional<milliseconds> delay;
  } cases[] = {
      {1, seconds(1)},  {2, seconds(1)},    {30, seconds(1)},   {31, seconds(5)},
      {84, seconds(5)}, {85, std::nullopt}, {86, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_icon_retry_delay(c.failed), c.delay) << c.failed;
  }

  // Explorer may take minutes at a slow logon; the icon is waited for that long, and no longer.
  const WholeRun run = run_to_the_end();
  EXPECT_EQ(run.waited, tray_icon_patience);
  EXPECT_EQ(run.tries, 85U) << "tries, the one at start-up included";
}

}  // namespace
}  // namespace vediz::shell
