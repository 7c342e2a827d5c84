// Whole agent runs with the real stand-in agent as the child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "native/provider_process/launch.h"
#include "native/provider_process/output_capture.h"
#include "native/provider_process/stop.h"
#include "tests/support/event_recorder.h"
#include "tests/support/temp_folder.h"

namespace vediz::provider_process {
namespace {

using nlohmann::json;

class Supervision : public ::testing::Test {
 protected:
  ~Supervision() override {
    // Agent threads hold the recorder's handle; never leave a run behind.
    if (started_runs_ > 0) {
      wait_for_exits(started_runs_);
    }
  }

  ProviderStartRequest request(const std::string& scenario, EnvironmentMap extra = {}) {
    ProviderStartRequest start;
    start.args = {
        "start",        "--api-key", "vdz-test-key", "--model",    "qwen3.8:27b",
        "--api-format", "unsloth",   "--state-path", "state.json", "--supervisor-control-path",
        "control.json"};
    start.env = {{"AGENT_SIM_SCENARIO", scenario},
                 {"AGENT_SIM_STEP_MS", "0"},
                 {"AGENT_SIM_TASK_INTERVAL_MS", "20"}};
    start.env.merge(extra);
    start.control_path = "control.json";
    return start;
  }

  Result<ProviderProcessSnapshot> start(const std::string& scenario, EnvironmentMap extra = {}) {
    auto reply = provider_start(recorder.app(), *state, request(scenario, std::move(extra)));
    if (reply) {
      ++started_runs_;
    }
    return reply;
  }

  // The agent clears a stale control file as it starts, so stops wait until it is ready, as a
  // user's would.
  void start_until_ready(const std::string& scenario = "normal") {
    const auto before = ready_states();
    auto started = start(scenario);
    ASSERT_TRUE(started) << started.error();
    for (int attempt = 0; attempt < 2000 && ready_states() == before; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(ready_states(), before);
  }

  int ready_states() const {
    int count = 0;
    for (const auto& event : recorder.events()) {
      count += event["type"] == "runtimeState" && event["snapshot"]["status"] == "ready" ? 1 : 0;
    }
    return count;
  }

  void wait_for_exits(int count) {
    for (int attempt = 0; attempt < 2000 && exits() < count; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The watcher sends exited after releasing the record; give it the same short moment.
    ASSERT_EQ(exits(), count);
  }

  int exits() const {
    int count = 0;
    for (const auto& event : recorder.events()) {
      count += event["type"] == "exited" ? 1 : 0;
    }
    return count;
  }

  json wait_for(const std::function<bool(const json&)>& matches) {
    auto event = recorder.wait_for(matches);
    EXPECT_FALSE(event.is_null()) << "expected event did not arrive";
    return event;
  }

  std::filesystem::path data_directory() const { return folder.path() / "com.brindle.vediz"; }

  std::chrono::milliseconds ms(int value) { return std::chrono::milliseconds(value); }

  testing::TempFolder folder;
  testing::EventRecorder recorder{[this] { return std::optional(folder.path()); }};
  std::shared_ptr<ProviderProcessState> state = std::make_shared<ProviderProcessState>();
  int started_runs_ = 0;
};

bool is_ready_state(const json& event) {
  return event["type"] == "runtimeState" && event["snapshot"]["status"] == "ready";
}

TEST_F(Supervision, StartReadyStopExitInOrder) {
  auto started = start("normal");
  ASSERT_TRUE(started) << started.error();
  const auto pid = *started->pid;
  EXPECT_EQ(to_json(*started).dump(), R"({"status":"running","pid":)" + std::to_string(pid) +
                                          R"(,"lastExitCode":null,"stopReason":null})");

  const auto ready = wait_for(is_ready_state);
  EXPECT_EQ(ready["pid"], pid);
  EXPECT_TRUE(ready["snapshot"]["acceptingRequests"]);
  auto polled = provider_process_snapshot(*state);
  EXPECT_EQ(polled->status, "running");
  EXPECT_EQ(polled->runtime->status, "ready");

  auto stopped = provider_stop(recorder.app(), *state, {"control.json", "gui_stop"});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, "stopping");
  EXPECT_EQ(stopped->pid, pid);
  EXPECT_EQ(stopped->stop_reason, "gui_stop");
  EXPECT_EQ(testing::read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"gui_stop"})");

  wait_for_exits(1);
  const auto events = recorder.events();
  EXPECT_EQ(events.front(), (json{{"type", "started"}, {"pid", pid}}));
  EXPECT_EQ(events.back(), (json{{"type", "exited"}, {"exitCode", 0}}));
  polled = provider_process_snapshot(*state);
  EXPECT_EQ(polled->status, "stopped");
  EXPECT_FALSE(polled->pid);
  EXPECT_EQ(polled->last_exit_code, 0);
  EXPECT_EQ(polled->runtime->status, "stopped") << "the last runtime record is kept";
  EXPECT_EQ(polled->stop_reason, "gui_stop");
}

TEST_F(Supervision, StateLinesNeverReachTheLogAndPathFlagsArriveAbsolute) {
  start_until_ready();
  for (const auto& event : recorder.events()) {
    if (event["type"] == "log") {
      EXPECT_EQ(event["line"].get<std::string>().find("@brindle/provider-state"),
                std::string::npos);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(data_directory())) << "the data directory is created";
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
}

TEST_F(Supervision, ASecondStartIsRefusedWhileAnAgentRuns) {
  start_until_ready();
  EXPECT_EQ(provider_start(recorder.app(), *state, request("normal")).error(),
            "provider process is already active");
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(1);
  EXPECT_EQ(provider_process_snapshot(*state)->status, "stopped");
}

TEST_F(Supervision, AnExitWithoutStopRequestIsACrashAndANewStartClearsIt) {
  ASSERT_TRUE(start("crash"));
  wait_for_exits(1);
  auto crashed = provider_process_snapshot(*state);
  EXPECT_EQ(crashed->status, "crashed");
  EXPECT_EQ(crashed->last_exit_code, 3);

  start_until_ready();
  auto running = provider_process_snapshot(*state);
  EXPECT_EQ(running->status, "running");
  EXPECT_FALSE(running->last_exit_code);
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(2);
}

TEST_F(Supervision, IllFormedOutputIsRepairedAndReadingGoesOn) {
  ASSERT_TRUE(start("invalid-utf8"));
  wait_for([](const json& event) {
    return event["type"] == "log" &&
           event["line"].get<std::string>().find("\xEF\xBF\xBD") != std::string::npos;
  });
  wait_for(is_ready_state);
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(1);
  EXPECT_EQ(provider_process_snapshot(*state)->status, "stopped");
}

TEST_F(Supervision, ImagesAreRedactedBeforeThePageSeesThem) {
  start_until_ready("images");
  wait_for([](const json& event) {
    return event["type"] == "log" &&
           event["line"].get<std::string>().find("[REDACTED_IMAGE_BASE64:") != std::string::npos;
  });
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(1);
}

TEST_F(Supervision, ReadersWaitForAChildThatKeepsThePipesOpen) {
  start_until_ready("lingering-child");
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(1);
  const auto events = recorder.events();
  EXPECT_EQ(events.back()["type"], "exited") << "every line is published before exited";
}

TEST_F(Supervision, StopWithoutARunningAgentLeavesStartsPossible) {
  auto stopped = provider_stop(recorder.app(), *state, {"control.json", "gui_stop"});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, "idle");
  EXPECT_EQ(stopped->stop_reason, "gui_stop");
  EXPECT_EQ(testing::read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"gui_stop"})");

  start_until_ready();
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(1);
}

TEST_F(Supervision, QuitRequestWritesTheControlFileResolvedAtLaunch) {
  EXPECT_FALSE(*request_stop_for_exit(*state, "app_exit")) << "no agent, nothing written";
  EXPECT_FALSE(std::filesystem::exists(data_directory() / "control.json"));

  start_until_ready();
  auto requested = request_stop_for_exit(*state, "app_exit");
  ASSERT_TRUE(requested) << requested.error();
  EXPECT_TRUE(*requested);
  EXPECT_EQ(testing::read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"app_exit"})");
  wait_for_exits(1);
  EXPECT_EQ(provider_process_snapshot(*state)->status, "stopped");
}

TEST_F(Supervision, StateLinesOfAnotherAgentChangeNothing) {
  handle_agent_line(recorder.app(), *state, stdout_stream, 99,
                    R"(@brindle/provider-state {"status":"ready","acceptingRequests":true})");
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_FALSE(provider_process_snapshot(*state)->runtime);

  handle_agent_line(recorder.app(), *state, stderr_stream, 99,
                    R"(@brindle/provider-state {"status":"ready","acceptingRequests":true})");
  ASSERT_EQ(recorder.events().size(), 1u) << "on stderr it is an ordinary line";
  EXPECT_EQ(recorder.events()[0]["stream"], "stderr");
}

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

TEST_F(Supervision, AMissingDataFolderIsReportedBeforeAnythingStarts) {
  testing::EventRecorder unknown{[] { return std::optional<std::filesystem::path>(); }};
  EXPECT_EQ(provider_start(unknown.app(), *state, request("normal")).error(), "unknown path");
  EXPECT_EQ(provider_stop(unknown.app(), *state, {"c.json", "gui_stop"}).error(), "unknown path");
}

}  // namespace
}  // namespace vediz::provider_process
