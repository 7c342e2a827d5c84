// The host's leak check: agents started, crashed, flooded, ignoring the stop and leaving a child
// behind, over and over through the real headless host, must leave it holding exactly the
// descriptors, threads and children it held before. Memory is only printed.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "tests/soak/process_figures.h"
#include "tests/soak/soak_run.h"

extern char** environ;

namespace vediz::soak {
namespace {

using namespace std::chrono_literals;

// The readings see what a leak leaves behind: a descriptor, a thread, an unreaped child.
TEST(ProcessFigures, SeeADescriptorAThreadAndAZombieChild) {
  const pid_t self = ::getpid();
  // ThreadSanitizer starts a helper thread of its own with the first thread; before the reading.
  std::thread([] {}).join();
  const ProcessFigures start = read_process_figures(self);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_EQ(read_process_figures(self).descriptors, start.descriptors + 2);

  std::promise<void> release;
  std::thread parked([done = release.get_future()]() mutable { done.wait(); });
  EXPECT_EQ(read_process_figures(self).threads, start.threads + 1);
  release.set_value();
  parked.join();

  pid_t child = 0;
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  ProcessFigures unreaped;
  for (int attempt = 0; attempt < 500; ++attempt) {
    unreaped = read_process_figures(self);
    if (unreaped.zombie_children > start.zombie_children) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(unreaped.zombie_children, start.zombie_children + 1);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ::close(ends[0]);
  ::close(ends[1]);

  const ProcessFigures end = read_process_figures(self);
  EXPECT_TRUE(same_holdings(start, end));
  EXPECT_GT(end.resident_kib, 0);
}

TEST(HostSoak, DescriptorsThreadsAndChildrenReturnToTheirStartingValues) {
  const SoakResult result = run_soak({.cycles = 150, .host_program = {}});
  std::cout << format_soak_result(result);

  EXPECT_EQ(result.after.descriptors, result.before.descriptors);
  EXPECT_EQ(result.after.threads, result.before.threads);
  EXPECT_EQ(result.after.zombie_children, result.before.zombie_children);
  EXPECT_EQ(result.after.live_children, 0);
  EXPECT_EQ(result.host_exit_code, 0);
}

}  // namespace
}  // namespace vediz::soak
