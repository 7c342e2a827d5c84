/*
 * Drives CrashRestarts through runs of equal length on a simulated clock and compares the waits it
 * asks for, in seconds, or its giving up.
 */
#include "native/lending/crash_restarts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vediz::lending {
namespace {

using namespace std::chrono_literals;

// Each run lasts `run` and ends on its own; the agent is started again after each wait.
std::vector<std::string> waits_for_runs(std::chrono::seconds run, int crashes) {
  CrashRestarts restarts;
  TimePoint now{std::chrono::hours{1000}};
  std::vector<std::string> seen;
  for (int index = 0; index < crashes; ++index) {
    restarts.agent_started(now);
    now += run;
    const CrashVerdict verdict = restarts.agent_crashed(now);
    if (const auto* after = std::get_if<RestartAfter>(&verdict)) {
      seen.push_back(std::to_string(after->wait.count()));
      now += after->wait;
    } else {
      seen.emplace_back("give up");
    }
  }
  return seen;
}

TEST(CrashRestarts, WaitsDoubleUpToFiveMinutesWhileFewerThanFiveEndsFallInFifteen) {
  // The ends fall at 240, 485, 735, 995 and 1275 s. First and fifth lie 1035 s apart, more than
  // the 900 s of fifteen minutes, so it never gives up.
  EXPECT_EQ(waits_for_runs(4min, 9),
            (std::vector<std::string>{"5", "10", "20", "40", "80", "160", "300", "300", "300"}));
}

TEST(CrashRestarts, FiveQuickEndsGiveUp) {
  // Here the ends fall at 1, 7, 18, 39 and 80 s, all within fifteen minutes.
  EXPECT_EQ(waits_for_runs(1s, 5), (std::vector<std::string>{"5", "10", "20", "40", "give up"}));
}

TEST(CrashRestarts, SteadyRunsKeepTheFirstWait) {
  EXPECT_EQ(waits_for_runs(10min, 4), (std::vector<std::string>{"5", "5", "5", "5"}));
}

}  // namespace
}  // namespace vediz::lending
