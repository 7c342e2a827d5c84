// The input idle time from the desktop's D-Bus services: stand-ins for GNOME's idle monitor and
// the freedesktop screen saver on a private session bus, and for logind on a private system bus.
// No display, so the X11 source is out of the way.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "native/platform/input_idle.h"
#include "tests/platform/private_bus.h"
#include "tests/platform/read_until.h"
#include "tests/platform/test_children.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

using std::chrono::milliseconds;

std::chrono::microseconds monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::microseconds(now.tv_nsec / 1000);
}

// Whether a reading came from `source`.
auto from(const std::string& source) {
  // The lambda keeps its own copy of the name, since the argument is often a temporary that is
  // gone before the predicate runs. An empty reading never matches.
  return [source](const std::optional<InputIdle>& idle) { return idle && idle->source == source; };
}

class IdleOnPrivateBuses : public ::testing::Test {
 protected:
  // One stand-in per service, each with its own values, so one that hangs holds no other up.
  // nullptr: the service is not on its bus.
  struct Services {
    const char* mutter;
    const char* screensaver;
    const char* logind;
  };

  void start(const Services& services) {
    stand_ins.clear();
    start_one(session_bus, "mutter", services.mutter);
    start_one(session_bus, "screensaver", services.screensaver);
    start_one(system_bus, "logind", services.logind);
  }

  testing::TempFolder temp;
  testing::PrivateBus session_bus;
  testing::PrivateBus system_bus;
  testing::ScopedVariable no_display{"DISPLAY", std::nullopt};
  testing::ScopedVariable no_wayland{"WAYLAND_DISPLAY", std::nullopt};
  testing::ScopedVariable session_address{"DBUS_SESSION_BUS_ADDRESS", session_bus.address()};
  testing::ScopedVariable system_address{"DBUS_SYSTEM_BUS_ADDRESS", system_bus.address()};
  // Cleared so that the desktop the tests happen to run on has no influence; the KDE test sets it
  // per case.
  testing::ScopedVariable desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
  std::vector<std::unique_ptr<testing::ServiceStandIn>> stand_ins;

 private:
  void start_one(const testing::PrivateBus& bus, const std::string& service, const char* values) {
    // nullptr and "\n" differ: with nullptr nothing is started, while "\n" starts a service that
    // has no value to give.
    if (values == nullptr) {
      return;
    }
    const auto file = temp.path() / service;
    testing::write_file(file, values);
    stand_ins.push_back(
        std::make_unique<testing::ServiceStandIn>(bus, file, std::vector<std::string>{service}));
  }
};

TEST_F(IdleOnPrivateBuses, TheFirstSourceThatAnswersWins) {
  // Taken once, before the cases run: at a clock of 100 s it is 95000000. The idle time keeps
  // growing until the logind case is reached, hence that case's range of 5000 to 60000 ms. The
  // string must outlive the cases, which hold only a pointer to its text.
  const std::string idle_for_five_seconds =
      "IdleHint=true\nIdleSinceHintMonotonic=" +
      std::to_string((monotonic_now() - std::chrono::seconds(5)).count()) + "\n";
  struct Case {
    const char* what;
    Services services;
    std::optional<std::string> source;  // nothing: no source answers
    milliseconds at_least;
    milliseconds at_most;
  };
  // The cases walk down the order of preference: mutter, then screensaver, then logind. Mutter's
  // 4200 is already in milliseconds, while the screen saver's 9 is in seconds and becomes 9000. In
  // the hanging case mutter would answer only after 3000 ms, so the reader has to move on without
  // it.
  const std::vector<Case> cases = {
      {"every service answers",
       {"Idletime=4200\n", "SessionIdleTime=9\n", "IdleHint=false\n"},
       "mutter",
       milliseconds(4200),
       milliseconds(4200)},
      {"GNOME's monitor fails; the screen saver counts seconds",
       {"\n", "SessionIdleTime=9\n", "IdleHint=false\n"},
       "screensaver",
       milliseconds(9000),
       milliseconds(9000)},
      {"GNOME's monitor hangs",
       {"Idletime=4200\nDelayMs=3000\n", "SessionIdleTime=2\n", nullptr},
       "screensaver",
       milliseconds(2000),
       milliseconds(2000)},
      {"only logind, idle for five seconds",
       {nullptr, nullptr, idle_for_five_seconds.c_str()},
       "logind",
       milliseconds(5000),
       milliseconds(60000)},
      {"only logind, not idle",
       {nullptr, "\n", "IdleHint=false\n"},
       "logind",
       milliseconds(0),
       milliseconds(0)},
      {"nothing answers", {"\n", "\n", "\n"}, std::nullopt, {}, {}},
      {"no service at all", {nullptr, nullptr, nullptr}, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.services);
    InputIdleReader reader;
    // Polls until the source is the expected one, so a slow start of a service is no failure.
    // Where no source is expected, an empty answer ends the wait.
    const auto idle = testing::read_until(reader, [&](const auto& answer) {
      return answer.has_value() == c.source.has_value() && (!answer || answer->source == c.source);
    });
    // Must stop the test on a mismatch, because the source of the case is dereferenced below.
    ASSERT_EQ(idle.has_value(), c.source.has_value());
    if (idle) {
      EXPECT_EQ(idle->source, *c.source);
      EXPECT_GE(idle->idle, c.at_least);
      EXPECT_LE(idle->idle, c.at_most);
    }
  }
}

// KDE's screen saver counts milliseconds where the others count seconds. It is recognised by
// the program that serves it: a copy of the stand-in named as KDE's.
TEST_F(IdleOnPrivateBuses, KdesScreenSaverCountsMilliseconds) {
  struct Case {
    const char* program;
    const char* current_desktop;
    milliseconds idle;
  };
  // The same 9 is read as 9 ms from ksmserver, even when the desktop variable says GNOME, and as
  // 9000 ms from another program, even when it says KDE. The variable alone must not decide.
  const std::vector<Case> cases = {
      {"ksmserver", nullptr, milliseconds(9)},
      {"ksmserver", "GNOME", milliseconds(9)},
      {"xfce4-screensaver", "KDE", milliseconds(9000)},
  };
  const auto values = temp.path() / "screensaver";
  testing::write_file(values, "SessionIdleTime=9\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.current_desktop ? c.current_desktop : "-"));
    testing::TempFolder programs;
    const auto program = programs.path() / c.program;
    std::filesystem::copy_file(testing::bin_folder() / "bus_service_stand_in", program);
    platform::ProcessSpec spec;
    spec.program = program;
    spec.arguments = {session_bus.address(), values.string(), "screensaver"};
    testing::TestChild screensaver(spec);
    // Waits until the service reports itself ready, so the reader is not built before there is
    // something to ask.
    ASSERT_EQ(screensaver.read_line(), "ready");
    testing::ScopedVariable current_desktop("XDG_CURRENT_DESKTOP",
                                            c.current_desktop != nullptr
                                                ? std::optional<std::string>(c.current_desktop)
                                                : std::nullopt);
    InputIdleReader reader;
    const auto idle = testing::read_until(reader, from("screensaver"));
    ASSERT_TRUE(idle.has_value());
    EXPECT_EQ(idle->source, "screensaver");
    EXPECT_EQ(idle->idle, c.idle);
  }
}

TEST_F(IdleOnPrivateBuses, FollowsTheAnswerAndASourceThatComesLater) {
  // Not named "mutter", the file name start() would use for that service.
  const auto mutter_values = temp.path() / "mutter-later";
  testing::write_file(mutter_values, "Idletime=700000\n");
  start({nullptr, "SessionIdleTime=30\n", nullptr});
  InputIdleReader reader;
  // Makes sure the reader has settled on the screen saver before the preferred source turns up.
  EXPECT_TRUE(from("screensaver")(testing::read_until(reader, from("screensaver"))));
  // GNOME's monitor appears on the bus the reader is already connected to.
  testing::ServiceStandIn mutter(session_bus, mutter_values, {"mutter"});
  // The screen saver still answers, so this also shows that a better source replaces one already
  // in use.
  const auto later = testing::read_until(reader, from("mutter"));
  ASSERT_TRUE(from("mutter")(later));
  EXPECT_EQ(later->idle, milliseconds(700000));
  testing::write_file(mutter_values, "Idletime=15\n");
  // Waits for the new value and not just for the source, since mutter was already the source with
  // the old 700000.
  const auto after_input = testing::read_until(
      reader, [](const auto& idle) { return idle && idle->idle == milliseconds(15); });
  EXPECT_TRUE(from("mutter")(after_input));
  EXPECT_EQ(after_input->idle, milliseconds(15));
}

TEST(IdleWithoutSession, NoBusAndNoDisplayIsNoAnswer) {
  testing::TempFolder temp;
  // The path lies in a fresh, empty folder, so there is no socket to connect to.
  const std::string nowhere = "unix:path=" + (temp.path() / "no-bus").string();
  testing::ScopedVariable no_display{"DISPLAY", std::nullopt};
  testing::ScopedVariable session{"DBUS_SESSION_BUS_ADDRESS", nowhere};
  testing::ScopedVariable system{"DBUS_SYSTEM_BUS_ADDRESS", nowhere};
  InputIdleReader reader;
  // A single read without polling: the very first answer must already be empty.
  EXPECT_FALSE(reader.read().has_value());
}

}  // namespace
}  // namespace vediz::platform
