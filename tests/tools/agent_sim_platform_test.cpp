// The agent stand-in started through the platform's own process seam, as the desktop starts it,
// on every system the desktop runs on: the stop through the control file, the child that keeps
// the outputs open after the agent, one-shot commands, and text that is not ASCII.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vediz::platform {
namespace {

using namespace std::chrono_literals;

// Only a guard against a hung run: a test waits this long before it reports the output so far.
constexpr auto kPatience = 30s;

// The agent lies next to the test program, so its path comes from the running executable and not
// from the current folder.
std::filesystem::path agent_program() {
#ifdef _WIN32
  std::wstring own(MAX_PATH, L'\0');
  // The call returns the length without the terminator, and the resize cuts the buffer to it.
  own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  return std::filesystem::path(own).parent_path() / VEDIZ_AGENT_NAME;
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / VEDIZ_AGENT_NAME;
#endif
}

class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter = 0;
#ifdef _WIN32
    const auto process = static_cast<unsigned long>(::GetCurrentProcessId());
#else
    const auto process = static_cast<unsigned long>(::getpid());
#endif
    // The process id keeps test programs running at the same time apart, and the counter keeps the
    // folders of one process apart.
    path_ = std::filesystem::temp_directory_path() /
            ("vediz-agent-" + std::to_string(process) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const {
    return path_;
  }

 private:
  std::filesystem::path path_;
};

// u8string gives UTF-8 on every system, where string() on Windows would use the narrow code page
// and could lose the Chinese folder names. The copy only changes char8_t to char.
std::string utf8_of(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Both outputs of a running agent, each read to its end on its own thread.
class RunningAgent {
 public:
  // The spec is taken by value, so the caller's copy keeps its modes while this one pipes both
  // outputs and leaves the input empty.
  explicit RunningAgent(ProcessSpec spec) {
    spec.output = OutputMode::pipe;
    spec.input = InputMode::empty;
    auto started = spawn_process(spec);
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    child_.emplace(std::move(started.value()));
    // Each output needs its own thread: reading one to its end first could leave the agent blocked
    // on a full pipe for the other.
    out_reader_ = std::thread(&RunningAgent::drain, this, child_->take_stdout(), &out_);
    err_reader_ = std::thread(&RunningAgent::drain, this, child_->take_stderr(), &err_);
  }
  RunningAgent(const RunningAgent&) = delete;
  RunningAgent& operator=(const RunningAgent&) = delete;
  // A thread still joinable when destroyed ends the program, so a test that stops at a failed
  // ASSERT joins here, which waits until both outputs end.
  ~RunningAgent() { join_readers(); }

  bool wait_for_out(const std::string& text) {
    std::unique_lock lock(mutex_);
    // The search covers all output so far, so a text that came before the call is found at once.
    return changed_.wait_for(lock, kPatience, [&] { return out_.find(text) != std::string::npos; });
  }

  // Waits for the exit, then for both outputs to end.
  std::int32_t finish() {
    auto status = child_->wait();
    // Joining after the wait lets the readers take what is still in the pipes, and what a child of
    // the agent writes after the agent itself has ended.
    join_readers();
    EXPECT_TRUE(status) << status.error();
    return status ? status->code : -1;
  }

  std::string out() {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  void drain(PipeReader reader, std::string* sink) {
    char buffer[4096];
    for (;;) {
      // The blocking read happens without the lock; holding it would stop wait_for_out and out
      // until the agent writes again.
      auto count = reader.read(buffer);
      if (!count || *count == 0) {
        return;
      }
      std::lock_guard lock(mutex_);
      sink->append(buffer, *count);
      changed_.notify_all();
    }
  }

  void join_readers() {
    if (out_reader_.joinable()) {
      out_reader_.join();
    }
    if (err_reader_.joinable()) {
      err_reader_.join();
    }
  }

  std::optional<ChildProcess> child_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::thread out_reader_;
  std::thread err_reader_;
};

class AgentSimThroughPlatform : public ::testing::Test {
 protected:
  // Puts the state and control files in folders with Chinese names, so each run also tests how
  // such paths pass through the command line. Pauses between phases and tasks are set to 0, and
  // the state folder is made before the agent starts.
  ProcessSpec start(const std::string& scenario, const std::string& node_name) {
    ProcessSpec spec;
    spec.program = agent_program();
    spec.arguments = {"start",
                      "--api-key",
                      "vdz_live_do_not_print_4f2a91",
                      "--model",
                      "qwen3.8:27b",
                      "--api-format",
                      "unsloth",
                      "--node-name",
                      node_name,
                      "--state-path",
                      utf8_of(folder_.path() / u8"状态" / "state.json"),
                      "--supervisor-control-path",
                      utf8_of(control_path())};
    spec.environment_overrides = {{"AGENT_SIM_SCENARIO", scenario},
                                  {"AGENT_SIM_STEP_MS", "0"},
                                  {"AGENT_SIM_TASK_INTERVAL_MS", "0"},
                                  {"AGENT_SIM_LINGER_MS", "300"},
                                  {"AGENT_SIM_TRANSCRIPT", utf8_of(transcript_path())}};
    std::filesystem::create_directories(folder_.path() / u8"状态");
    return spec;
  }

  void request_stop() {
    // The temporary stream closes at the end of this statement, so the whole command is in the
    // file on return.
    std::ofstream(control_path(), std::ios::binary) << R"({"command":"stop","reason":"gui_stop"})";
  }

  std::filesystem::path control_path() const { return folder_.path() / u8"控制" / "control.json"; }
  std::filesystem::path transcript_path() const { return folder_.path() / "transcript.jsonl"; }

  void SetUp() override { std::filesystem::create_directories(control_path().parent_path()); }

  ScratchFolder folder_;
};

TEST_F(AgentSimThroughPlatform, StopsThroughTheControlFile) {
  RunningAgent agent(start("normal", "节点 一"));
  ASSERT_TRUE(agent.wait_for_out(R"("status":"ready")")) << agent.out() << agent.err();
  request_stop();
  EXPECT_EQ(agent.finish(), 0) << agent.err();
  const auto out = agent.out();
  const auto stopped = out.find(R"({"status":"stopped")");
  ASSERT_NE(stopped, std::string::npos) << out;
  // The search starts at the stopped record, so a reason found in the earlier stopping record does
  // not count.
  EXPECT_NE(out.find(R"("stopReason":"gui_stop"})", stopped), std::string::npos) << out;
  // The node name and paths came through the command line whole, and lines end in a line feed
  // alone.
  EXPECT_NE(out.find(R"("nodeName":"节点 一")"), std::string::npos) << out;
  EXPECT_NE(out.find("控制"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  // The API key given on the command line must not show up in the output.
  EXPECT_EQ(out.find("vdz_live_do_not_print_4f2a91"), std::string::npos);
  std::ifstream state(folder_.path() / u8"状态" / "state.json", std::ios::binary);
  std::string state_text((std::istreambuf_iterator<char>(state)), {});
  EXPECT_NE(state_text.find(R"("status":"stopped")"), std::string::npos) << state_text;
}

TEST_F(AgentSimThroughPlatform, LingeringChildHoldsTheOutputsUntilItEnds) {
  RunningAgent agent(start("lingering-child", "Test Node 1"));
  ASSERT_TRUE(agent.wait_for_out("agent.child.started")) << agent.out() << agent.err();
  request_stop();
  EXPECT_EQ(agent.finish(), 0) << agent.err();
  // The outputs end only once the child is gone, so its last line is the last one read.
  const auto out = agent.out();
  const auto stopped = out.find(R"("status":"stopped")");
  const auto child_exit = out.find("agent.child.exit");
  ASSERT_NE(child_exit, std::string::npos) << out;
  // A missing stopped record gives npos, the largest value, and fails here too.
  EXPECT_LT(stopped, child_exit) << out;
  std::ifstream transcript(transcript_path(), std::ios::binary);
  std::string records((std::istreambuf_iterator<char>(transcript)), {});
  EXPECT_NE(records.find("agent.child.exit"), std::string::npos) << records;
}

TEST_F(AgentSimThroughPlatform, OneShotCommandsAnswerOnOneLine) {
  ProcessSpec models;
  models.program = agent_program();
  models.arguments = {"models", "--json"};
  models.input = InputMode::empty;
  auto run = run_and_capture(models);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.code, 0);
  // Needed before the next check: for empty output, find gives npos and size() - 1 wraps round to
  // the same value, so they would match.
  ASSERT_FALSE(run->stdout_bytes.empty());
  EXPECT_EQ(run->stdout_bytes.find('\n'), run->stdout_bytes.size() - 1) << run->stdout_bytes;
  EXPECT_EQ(run->stdout_bytes.find('\r'), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run->stdout_bytes.rfind(R"({"ok":true,"command":"models")", 0), 0u);

  ProcessSpec unknown = models;
  unknown.arguments = {"bogus"};
  auto refused = run_and_capture(unknown);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status.code, 2);
  EXPECT_NE(refused->stderr_bytes.find("unknown command 'bogus'"), std::string::npos);
}

}  // namespace
}  // namespace vediz::platform
