/*
 * Checks two small pieces of the lending rules with tables of cases: which listed programs count
 * as running, and when a pause chosen by the user ends. The program cases pass the naming style
 * explicitly, so Windows and POSIX spellings are both checked on any system. The pause cases
 * depend on local time, so their fixture sets the process's TZ to Berlin first and puts it back
 * afterwards; they are left out on Windows.
 */
#include "native/lending/program_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/lending/pause_choice.h"
#ifndef _WIN32
#include <time.h>

#include "tests/support/scoped_variable.h"
#endif

namespace vediz::lending {
namespace {

using Names = std::vector<std::string>;

// The result repeats the list's own spelling, blanks and paths included, and not the running name.
// For the cut names, "steamwebhelper-" is exactly 15 bytes and so matches a longer listed name
// that begins with it, while "steamwebhelper" has 14 and cannot be a cut.
TEST(ProgramMatch, EachSystemSpellsNamesItsOwnWay) {
  struct Case {
    const char* name;
    ProgramNaming naming;
    Names listed;
    Names running;
    Names matched;
  };
  const std::vector<Case> cases = {
      {"windows: case-blind, .exe optional on either side",
       ProgramNaming::windows,
       {"Game.EXE", "obs64", "notepad.exe"},
       {"game.exe", "OBS64.exe", "explorer.exe"},
       {"Game.EXE", "obs64"}},
      {"windows: a listed path compares by its file name",
       ProgramNaming::windows,
       {R"(C:\Games\Elden Ring\eldenring.exe)"},
       {"eldenring.exe"},
       {R"(C:\Games\Elden Ring\eldenring.exe)"}},
      {"windows: a name that only ends like another does not match",
       ProgramNaming::windows,
       {"ring.exe"},
       {"eldenring.exe"},
       {}},
      {"windows: names without case compare as written",
       ProgramNaming::windows,
       {"原神", " 剪映.exe "},
       {"原神.exe", "剪映.exe"},
       {"原神", " 剪映.exe "}},
      {"posix: exact, case counts",
       ProgramNaming::posix,
       {"obs", "Blender", "steam"},
       {"obs", "blender"},
       {"obs"}},
      {"posix: .exe is part of the name", ProgramNaming::posix, {"game"}, {"game.exe"}, {}},
      {"posix: another user's process shows its name cut to 15 bytes",
       ProgramNaming::posix,
       {"steamwebhelper-extra", "factorio"},
       {"steamwebhelper-"},
       {"steamwebhelper-extra"}},
      {"posix: a short running name is no cut of a longer listed one",
       ProgramNaming::posix,
       {"steamwebhelper-extra"},
       {"steamwebhelper"},
       {}},
      {"repeats and blanks in the list count once or not at all",
       ProgramNaming::posix,
       {"obs", "", "  ", "obs"},
       {"obs"},
       {"obs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_programs(c.listed, c.running, c.naming), c.matched);
  }
}

#ifndef _WIN32
// Time zones by name are the C library's on Linux; Windows' runtime knows none.
class InBerlin : public ::testing::Test {
 protected:
  // The member below is initialised before this body runs, so TZ is already set when the C library
  // reads it.
  InBerlin() { ::tzset(); }
  ~InBerlin() override {
    // Ended by hand because members are otherwise destroyed after the destructor's body, too late
    // for the tzset call that follows.
    zone_.reset();
    ::tzset();
  }

 private:
  // Optional so that it can be ended before the fixture itself is.
  std::optional<testing::ScopedVariable> zone_{std::in_place, "TZ", "Europe/Berlin"};
};

TEST_F(InBerlin, PauseUntilMorningIsEightOClockOfTheNextLocalDayAcrossAClockChange) {
  struct Case {
    const char* name;
    TimePoint chosen;
    TimePoint until;
  };
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  const std::vector<Case> cases = {
      // 22:30 local (UTC+1) on 14 Jan → 08:00 local on 15 Jan = 07:00 UTC.
      {"an evening in winter", sys_days{2025y / 1 / 14} + hours{21} + minutes{30},
       sys_days{2025y / 1 / 15} + hours{7}},
      // 01:00 local on 15 Jan is already "tomorrow" of the 14th: the next morning is the 16th.
      {"after midnight", sys_days{2025y / 1 / 15} + hours{0}, sys_days{2025y / 1 / 16} + hours{7}},
      // The evening before the spring change: 08:00 on 30 March is already summer time (UTC+2).
      {"the night the clocks go forward", sys_days{2025y / 3 / 29} + hours{21},
       sys_days{2025y / 3 / 30} + hours{6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pause = pause_for(PauseChoice::until_morning, c.chosen);
    EXPECT_EQ(pause.mode, PauseMode::until);
    EXPECT_EQ(pause.until, c.until);
  }
  // An hour is added to the instant itself, with no local time involved: 21:30 UTC gives 22:30
  // UTC.
  EXPECT_EQ(pause_for(PauseChoice::one_hour, cases[0].chosen).until, cases[0].chosen + hours{1});
  EXPECT_EQ(pause_for(PauseChoice::until_resumed, cases[0].chosen).mode, PauseMode::indefinite);
}
#endif

}  // namespace
}  // namespace vediz::lending
