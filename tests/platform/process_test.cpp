// Child processes through the platform seam, against real programs of the system.

#include "native/platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "native/platform/error.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

ProcessSpec shell(const std::string& script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", script};
  spec.input = InputMode::empty;
  return spec;
}

TEST(Process, ArgumentsReachTheChildUninterpreted) {
  ProcessSpec spec;
  spec.program = "printf";
  spec.arguments = {"[%s]", "two words", "$(id)", "a;b", "", "\"q\""};
  auto run = run_and_capture(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "[two words][$(id)][a;b][][\"q\"]");
}

TEST(Process, EnvironmentOverridesAndWorkingDirectory) {
  testing::TempFolder folder;
  auto spec = shell("printf '%s|%s|%s' \"$VEDIZ_ONE\" \"$HOME\" \"$(pwd)\"");
  spec.environment_overrides = {{"VEDIZ_ONE", "1"}, {"HOME", "/nowhere"}};
  spec.working_directory = folder.path();
  auto run = run_and_capture(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "1|/nowhere|" + std::filesystem::canonical(folder.path()).string());
}

TEST(Process, ExitCodesAndSignalDeaths) {
  struct Case {
    std::string script;
    std::int32_t code;
    std::optional<int> signal;
  };
  // A signal death reads as a shell reports it: 128 + the signal number.
  const std::vector<Case> cases = {
      {"exit 0", 0, {}},
      {"exit 3", 3, {}},
      {"echo out; echo err >&2; exit 255", 255, {}},
      {"kill -TERM $$", 143, 15},
      {"kill -KILL $$", 137, 9},
  };
  for (const auto& c : cases) {
    auto run = run_and_capture(shell(c.script));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status.code, c.code) << c.script;
    EXPECT_EQ(run->status.signal, c.signal) << c.script;
  }
}

TEST(Process, LargeOutputOnBothStreamsNeverBlocks) {
  auto run = run_and_capture(
      shell("i=0; while [ $i -lt 2000 ]; do echo 'out line of some length'; echo 'err line' >&2; "
            "i=$((i+1)); done"));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes.size(), 2000u * 24u);
  EXPECT_EQ(run->stderr_bytes.size(), 2000u * 9u);
}

TEST(Process, EmptyInputReadsEndAtOnce) {
  auto run = run_and_capture(shell("cat; echo done"));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "done\n");
}

TEST(Process, StartFailuresCarryTheSystemText) {
  ProcessSpec missing;
  missing.program = "/nonexistent/program";
  EXPECT_EQ(spawn_process(missing).error(), "No such file or directory (os error 2)");

  testing::TempFolder folder;
  ProcessSpec bad_directory = shell("true");
  bad_directory.working_directory = folder.path() / "absent";
  EXPECT_EQ(spawn_process(bad_directory).error(), "No such file or directory (os error 2)");
}

// A pipe of one child must not leak into another: the reader would then wait for the
// unrelated child before it saw the end of stream.
TEST(Process, OutputPipesAreNotInheritedByOtherChildren) {
  auto first = spawn_process([] {
    auto spec = shell("echo first");
    spec.output = OutputMode::pipe;
    return spec;
  }());
  ASSERT_TRUE(first) << first.error();
  auto bystander = spawn_process(shell("sleep 4"));
  ASSERT_TRUE(bystander);

  auto reader = first->take_stdout();
  std::string output;
  char buffer[64];
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    auto count = reader.read(buffer);
    ASSERT_TRUE(count);
    if (*count == 0) {
      break;
    }
    output.append(buffer, *count);
  }
  EXPECT_EQ(output, "first\n");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3))
      << "end of stream came only when the unrelated child ended";
  ASSERT_TRUE(first->wait());
  ASSERT_TRUE(bystander->wait());
}

// The agent outlives the application, so it must not keep what the application inherited or a
// library opened without close-on-exec.
TEST(Process, ChildrenGetTheirThreeStreamsAndNoOtherDescriptor) {
  const int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(stray, 0);
  for (const auto input : {InputMode::empty, InputMode::inherit}) {
    // The shell's own descriptors, listed by a child of it while the shell waits.
    auto spec = shell("ls /proc/$$/fd; :");
    spec.input = input;
    auto run = run_and_capture(spec);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_bytes, "0\n1\n2\n") << "stray descriptor " << stray;
  }
  ::close(stray);
}

// A batch scheduler's preemption signals every process of the job at once: an agent started to
// hold those signals lives on to hear its stop from the application; SIGKILL ends it regardless.
TEST(Process, ChildrenCanHoldTerminationSignalsForTheApplication) {
  struct Case {
    std::string script;
    bool hold;
    std::int32_t code;
  };
  const std::vector<Case> cases = {
      {"kill -TERM $$; kill -INT $$; kill -HUP $$; echo alive", true, 0},
      {"kill -TERM $$; echo alive", false, 143},
      {"kill -KILL $$; echo alive", true, 137},
  };
  for (const auto& c : cases) {
    auto spec = shell(c.script);
    spec.outlive_parent = true;
    spec.hold_termination_signals = c.hold;
    auto run = run_and_capture(spec);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status.code, c.code) << c.script;
    EXPECT_EQ(run->stdout_bytes, c.code == 0 ? "alive\n" : "") << c.script;
  }
}

TEST(OsErrorText, SystemMessageWithCode) {
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vediz::platform
