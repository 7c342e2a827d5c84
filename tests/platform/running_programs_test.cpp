// The process scan against real processes: a copy of the system's sleep program under a name of
// ours, started and ended by the test.

#include "native/platform/running_programs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "native/platform/process.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> scan() {
  auto names = running_program_names();
  EXPECT_TRUE(names) << names.error();
  return names ? *names : std::vector<std::string>{};
}

// A running copy of /bin/sleep named `name`, ended (and reaped) when dropped.
class NamedSleeper {
 public:
  NamedSleeper(const std::filesystem::path& folder, const std::string& name)
      : program_(folder / name) {
    std::filesystem::copy_file("/bin/sleep", program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    ProcessSpec spec;
    spec.program = program_;
    spec.arguments = {"60"};
    spec.input = InputMode::empty;
    auto started = spawn_process(spec);
    EXPECT_TRUE(started) << started.error();
    if (started) {
      child_.emplace(std::move(*started));
    }
  }
  ~NamedSleeper() { end(); }

  const std::filesystem::path& program() const { return program_; }

  void end() {
    if (child_) {
      ::kill(static_cast<pid_t>(child_->pid()), SIGKILL);
      (void)child_->wait();
      child_.reset();
    }
  }

 private:
  std::filesystem::path program_;
  std::optional<ChildProcess> child_;
};

TEST(RunningPrograms, AStartedProgramIsListedByItsFileNameUntilItEnds) {
  struct Case {
    std::string name;
    bool remove_file_while_running;  // an updated or uninstalled program still running
  };
  const std::vector<Case> cases = {
      {"vediz-test-game", false},
      // Longer than the kernel's 15-byte command name: the scan must not use that name.
      {"vediz-test-game-with-a-long-name", false},
      {"vediz-test-removed-game", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    NamedSleeper sleeper(folder.path(), c.name);
    if (c.remove_file_while_running) {
      std::filesystem::remove(sleeper.program());
    }
    const auto running = scan();
    EXPECT_TRUE(listed(running, c.name));
    EXPECT_FALSE(listed(running, c.name + " (deleted)"));
    EXPECT_EQ(std::count(running.begin(), running.end(), c.name), 1);
    sleeper.end();
    EXPECT_FALSE(listed(scan(), c.name));
  }
}

TEST(RunningPrograms, EachNameOnceAndNoKernelThreads) {
  testing::TempFolder one_folder;
  testing::TempFolder another_folder;
  NamedSleeper first(one_folder.path(), "vediz-test-twice");
  NamedSleeper second(another_folder.path(), "vediz-test-twice");
  const auto running = scan();
  EXPECT_TRUE(std::is_sorted(running.begin(), running.end()));
  EXPECT_EQ(std::adjacent_find(running.begin(), running.end()), running.end());
  EXPECT_EQ(std::count(running.begin(), running.end(), "vediz-test-twice"), 1);
  // kthreadd is the kernel's, with no executable behind it.
  EXPECT_FALSE(listed(running, "kthreadd"));
}

// Another user's process hides its executable link; its name comes from the kernel's command
// name, cut to 15 bytes. Seen from a child that gives up root for an unprivileged user.
TEST(RunningPrograms, AnotherUsersProgramIsNamedByItsCommandName) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to scan as another user";
  }
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  testing::TempFolder folder;
  NamedSleeper sleeper(folder.path(), "vediz-test-game-with-a-long-name");

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t scanner = ::fork();
  ASSERT_GE(scanner, 0);
  if (scanner == 0) {
    ::close(report[0]);
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
      ::_exit(2);
    }
    const auto names = running_program_names();
    std::string text;
    for (const auto& name : names ? *names : std::vector<std::string>{}) {
      text += name + "\n";
    }
    const bool written =
        ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(names && written ? 0 : 1);
  }
  ::close(report[1]);
  std::string text = "\n";
  char buffer[4096];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(scanner, &status, 0), scanner);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(text.find("\nvediz-test-game\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("vediz-test-game-with-a-long-name"), std::string::npos);
}

}  // namespace
}  // namespace vediz::platform
