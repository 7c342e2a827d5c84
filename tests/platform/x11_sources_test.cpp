// The X11 sources against X servers of the test's own (Xvfb): the idle time with xdotool's input,
// and the full-screen state of real windows under a real window manager (openbox).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "native/platform/full_screen.h"
#include "native/platform/input_idle.h"
#include "tests/platform/private_x_server.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

using std::chrono::milliseconds;

// No bus answers, so whatever answers comes from the display.
class OnPrivateDisplay : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  testing::PrivateXServer server;
  testing::ScopedVariable display{"DISPLAY", server.display()};
  testing::ScopedVariable no_wayland{"WAYLAND_DISPLAY", std::nullopt};
  std::string nowhere = "unix:path=" + (temp.path() / "no-bus").string();
  testing::ScopedVariable session_bus{"DBUS_SESSION_BUS_ADDRESS", nowhere};
  testing::ScopedVariable system_bus{"DBUS_SYSTEM_BUS_ADDRESS", nowhere};
};

milliseconds x11_idle(InputIdleReader& reader) {
  const auto idle = reader.read();
  EXPECT_TRUE(idle.has_value());
  if (!idle) {
    return milliseconds::max();
  }
  EXPECT_EQ(idle->source, "x11");
  return idle->idle;
}

TEST_F(OnPrivateDisplay, IdleGrowsWithoutInputAndDropsAfterIt) {
  InputIdleReader reader;
  const auto first = x11_idle(reader);
  std::this_thread::sleep_for(milliseconds(600));
  const auto later = x11_idle(reader);
  EXPECT_GE(later - first, milliseconds(500));
  ASSERT_EQ(testing::run_on_display(server, "xdotool", {"mousemove", "200", "150"}), 0);
  const auto after_input = x11_idle(reader);
  EXPECT_LT(after_input, later);
  EXPECT_LT(after_input, milliseconds(500));
}

TEST_F(OnPrivateDisplay, AWaylandSessionIsNotAskedThroughX) {
  testing::ScopedVariable wayland{"WAYLAND_DISPLAY", "wayland-0"};
  InputIdleReader reader;
  EXPECT_FALSE(reader.read().has_value());
}

TEST_F(OnPrivateDisplay, ServersThatGoAwayAndComeAreFollowed) {
  InputIdleReader idle_reader;
  FullScreenReader full_screen_reader;
  x11_idle(idle_reader);
  // Connected; no window manager yet, so it cannot say.
  EXPECT_FALSE(full_screen_reader.read().has_value());

  server.end();
  // The process survives its connections' server going away; nothing answers.
  EXPECT_FALSE(idle_reader.read().has_value());
  EXPECT_FALSE(full_screen_reader.read().has_value());

  testing::PrivateXServer next_server;
  testing::ScopedVariable next_display{"DISPLAY", next_server.display()};
  x11_idle(idle_reader);
  testing::DisplayClient window_manager(next_server, "openbox", {"--sm-disable"});
  // Once the window manager runs, the root names an active window (none yet).
  std::optional<bool> full_screen;
  for (int attempt = 0; attempt < 100 && !full_screen; ++attempt) {
    std::this_thread::sleep_for(milliseconds(50));
    full_screen = full_screen_reader.read();
  }
  EXPECT_EQ(full_screen, false);
}

TEST(FullScreenWithoutDisplay, NoDisplayIsNoAnswer) {
  testing::ScopedVariable no_display{"DISPLAY", std::nullopt};
  FullScreenReader reader;
  EXPECT_FALSE(reader.read().has_value());
}

// The window manager applies a change a moment after it is asked; the reader is asked until it
// says `expected` or a few seconds have passed.
std::optional<bool> settles_at(FullScreenReader& reader, std::optional<bool> expected) {
  std::optional<bool> answer = reader.read();
  for (int attempt = 0; attempt < 60 && answer != expected; ++attempt) {
    std::this_thread::sleep_for(milliseconds(50));
    answer = reader.read();
  }
  return answer;
}

TEST_F(OnPrivateDisplay, TheActiveWindowsFullScreenState) {
  FullScreenReader reader;
  // A display without a window manager that keeps EWMH cannot say.
  EXPECT_EQ(reader.read(), std::nullopt);

  testing::DisplayClient window_manager(server, "openbox", {"--sm-disable"});
  EXPECT_EQ(settles_at(reader, false), false);
  const std::string window_program = VEDIZ_PLAIN_WINDOW;
  testing::DisplayClient game(server, window_program, {"vediz-test-game"}, "shown");
  testing::DisplayClient editor(server, window_program, {"vediz-test-editor"}, "shown");
  const auto wmctrl = [&](const std::vector<std::string>& arguments) {
    EXPECT_EQ(testing::run_on_display(server, "wmctrl", arguments), 0);
  };

  struct Step {
    const char* what;
    std::vector<std::string> wmctrl;
    bool full_screen;
  };
  const std::vector<Step> steps = {
      {"a window active, not full screen", {"-a", "vediz-test-game"}, false},
      {"made full screen", {"-r", "vediz-test-game", "-b", "add,fullscreen"}, true},
      {"another window active", {"-a", "vediz-test-editor"}, false},
      {"the full-screen window active again", {"-a", "vediz-test-game"}, true},
      {"back from full screen", {"-r", "vediz-test-game", "-b", "remove,fullscreen"}, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    wmctrl(step.wmctrl);
    EXPECT_EQ(settles_at(reader, step.full_screen), step.full_screen);
  }
}

}  // namespace
}  // namespace vediz::platform
