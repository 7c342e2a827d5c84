// Supervision where POSIX shows it: signals, inherited descriptors and /proc.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "tests/provider_process/supervision_fixture.h"

namespace vediz::provider_process {
namespace {

// The page reads a killed agent as crashed only when the exit carries a code.
TEST_F(Supervision, ASignalDeathEndsAsCrashedWithTheShellsCode) {
  start_until_ready();
  const auto pid = *provider_process_snapshot(*state)->pid;
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  wait_for_exits(1);
  EXPECT_EQ(recorder.events().back(), (json{{"type", "exited"}, {"exitCode", 137}}));
  auto polled = provider_process_snapshot(*state);
  EXPECT_EQ(polled->status, "crashed");
  EXPECT_EQ(polled->last_exit_code, 137);
}

std::vector<std::string> descriptor_targets(std::uint32_t pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  return targets;
}

TEST_F(Supervision, TheAgentKeepsNoDescriptorOfTheApplication) {
  const auto marker = folder.path() / "stray-descriptor";
  testing::write_file(marker, "");
  const int stray = ::open(marker.c_str(), O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(stray, 0);
  auto started = start("normal");
  ::close(stray);
  ASSERT_TRUE(started) << started.error();
  const auto targets = descriptor_targets(*started->pid);
  EXPECT_GE(targets.size(), 3u);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), marker.string()), 0)
      << "the agent holds the application's stray descriptor";
  wait_for(is_ready_state);
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
}

// Children of this test process that run the agent program.
int running_agents() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid;
    std::string name;
    std::string state_letter;
    pid_t parent = 0;
    if (stat >> pid >> name >> state_letter >> parent && parent == ::getpid() &&
        name == "(ferrule)" && state_letter != "Z") {
      ++count;
    }
  }
  return count;
}

// When a supervision thread cannot be made, nothing may be left running unwatched (and no
// record stuck at "running"): the launch fails before the agent exists.
TEST_F(Supervision, AThreadThatCannotBeStartedFailsTheLaunchBeforeTheAgentExists) {
  const std::string refusal = "Resource temporarily unavailable (os error 11)";
  for (int failing = 0; failing < 3; ++failing) {
    int started_threads = 0;
    const ThreadStarter starter = [&](std::function<void()> body) -> Result<std::thread> {
      if (started_threads++ == failing) {
        return Failure{refusal};
      }
      return start_system_thread(std::move(body));
    };
    auto reply = provider_start(recorder.app(), *state, request("normal"), starter);
    ASSERT_FALSE(reply) << "thread " << failing;
    EXPECT_EQ(reply.error(), refusal);
    EXPECT_EQ(running_agents(), 0) << "thread " << failing;
    EXPECT_TRUE(recorder.events().empty());
    auto polled = provider_process_snapshot(*state);
    EXPECT_EQ(polled->status, "idle") << "the record is untouched";
    EXPECT_FALSE(polled->pid);
  }
  start_until_ready();
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
}

}  // namespace
}  // namespace vediz::provider_process
