// Whole agent runs with the real stand-in agent as the child process.

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "native/platform/paths.h"
#include "native/provider_process/leftover_agent.h"
#include "tests/provider_process/supervision_fixture.h"

namespace vediz::provider_process {
namespace {

// Starts an agent through the fixture, follows it by its recorded events and polled snapshots, and
// ends it through the control file. State lines from the agent become runtimeState events and
// update the shared record, while its other output becomes log events. A stop request only writes
// the file; the run is over when the exited event arrives. Tests that stop an agent therefore wait
// for readiness first and for the exit before checking final values. The last test stops an agent
// by process id and control file alone, without the shared state.
TEST_F(Supervision, StartReadyStopExitInOrder) {
  auto started = start("normal");
  ASSERT_TRUE(started) << started.error();
  const auto pid = *started->pid;
  // The start reply has no runtime member, because that part is filled from the agent's own state
  // lines.
  EXPECT_EQ(to_json(*started).dump(), R"({"status":"running","pid":)" + std::to_string(pid) +
                                          R"(,"lastExitCode":null,"stopReason":null})");

  const auto ready = wait_for(is_ready_state);
  EXPECT_EQ(ready["pid"], pid);
  EXPECT_TRUE(ready["snapshot"]["acceptingRequests"]);
  auto polled = provider_process_snapshot(*state);
  // The process status and the agent's status are separate values: the first stays "running" while
  // the second says "ready".
  EXPECT_EQ(polled->status, "running");
  EXPECT_EQ(polled->runtime->status, "ready");

  auto stopped = provider_stop(recorder.app(), *state, {"control.json", "gui_stop"});
  ASSERT_TRUE(stopped) << stopped.error();
  // The reply comes while the agent is still shutting down, so it says "stopping" and still
  // carries the pid.
  EXPECT_EQ(stopped->status, "stopping");
  EXPECT_EQ(stopped->pid, pid);
  EXPECT_EQ(stopped->stop_reason, "gui_stop");
  EXPECT_EQ(testing::read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"gui_stop"})");

  wait_for_exits(1);
  const auto events = recorder.events();
  // The started event opens the run and exited closes it, with log and state events in between.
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
  // The agent is ready by now, so at least one state line has been read, and its absence from the
  // log events means something.
  for (const auto& event : recorder.events()) {
    if (event["type"] == "log") {
      EXPECT_EQ(event["line"].get<std::string>().find("@brindle/provider-state"),
                std::string::npos);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(data_directory())) << "the data directory is created";
  // No wait is needed here, as the fixture's destructor waits for the exit of each counted run.
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
}

TEST_F(Supervision, ASecondStartIsRefusedWhileAnAgentRuns) {
  start_until_ready();
  EXPECT_EQ(provider_start(recorder.app(), *state, request("normal")).error(),
            "provider process is already active");
  // The refused start must leave the first run's record and control path intact, so this stop
  // still reaches the agent and ends in "stopped".
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(1);
  EXPECT_EQ(provider_process_snapshot(*state)->status, "stopped");
}

TEST_F(Supervision, AnExitWithoutStopRequestIsACrashAndANewStartClearsIt) {
  ASSERT_TRUE(start("crash"));
  wait_for_exits(1);
  // No stop was requested before this exit and the agent ended with code 3, so the record says
  // "crashed" and keeps the code.
  auto crashed = provider_process_snapshot(*state);
  EXPECT_EQ(crashed->status, "crashed");
  EXPECT_EQ(crashed->last_exit_code, 3);

  // This waits for one more ready event than before the call, so a ready event from the crashed
  // run cannot satisfy it.
  start_until_ready();
  auto running = provider_process_snapshot(*state);
  EXPECT_EQ(running->status, "running");
  EXPECT_FALSE(running->last_exit_code);
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  // Exits are counted over the whole test, so the end of the second run is number 2.
  wait_for_exits(2);
}

TEST_F(Supervision, IllFormedOutputIsRepairedAndReadingGoesOn) {
  ASSERT_TRUE(start("invalid-utf8"));
  // The bytes EF BF BD are the UTF-8 form of U+FFFD, the replacement character put in place of
  // ill-formed input.
  wait_for([](const json& event) {
    return event["type"] == "log" &&
           event["line"].get<std::string>().find("\xEF\xBF\xBD") != std::string::npos;
  });
  // Unlike start_until_ready, start returns without waiting for readiness, so the wait stands
  // here, before the stop.
  wait_for(is_ready_state);
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(1);
  EXPECT_EQ(provider_process_snapshot(*state)->status, "stopped");
}

TEST_F(Supervision, ImagesAreRedactedBeforeThePageSeesThem) {
  start_until_ready("images");
  // Only the start of the marker is matched; what follows the colon is left unchecked.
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
  // A pipe reports its end only when each copy of its write end is closed. The agent's own death
  // is therefore not enough while its child holds one, and exited has to wait for the readers.
  wait_for_exits(1);
  const auto events = recorder.events();
  EXPECT_EQ(events.back()["type"], "exited") << "every line is published before exited";
}

TEST_F(Supervision, StopWithoutARunningAgentLeavesStartsPossible) {
  auto stopped = provider_stop(recorder.app(), *state, {"control.json", "gui_stop"});
  ASSERT_TRUE(stopped) << stopped.error();
  // With no agent to stop, the status stays "idle", though the reason is noted and the control
  // file is written.
  EXPECT_EQ(stopped->status, "idle");
  EXPECT_EQ(stopped->stop_reason, "gui_stop");
  EXPECT_EQ(testing::read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"gui_stop"})");

  // The control file still holds the stop command from above, and the new agent must become ready
  // in spite of it.
  start_until_ready();
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(1);
}

TEST_F(Supervision, QuitRequestWritesTheControlFileResolvedAtLaunch) {
  EXPECT_FALSE(*request_stop_for_exit(*state, "app_exit")) << "no agent, nothing written";
  EXPECT_FALSE(std::filesystem::exists(data_directory() / "control.json"));

  start_until_ready();
  // No file name is passed, unlike in provider_stop: the path comes from the record made at
  // launch. The result is true when a stop was requested and false when there was no agent.
  auto requested = request_stop_for_exit(*state, "app_exit");
  ASSERT_TRUE(requested) << requested.error();
  EXPECT_TRUE(*requested);
  EXPECT_EQ(testing::read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"app_exit"})");
  wait_for_exits(1);
  EXPECT_EQ(provider_process_snapshot(*state)->status, "stopped");
}

// User folders named in Chinese: the data folder, the working folder and the control file kept
// as text until the quit must each reach the system as the same folder.
TEST_F(Supervision, FoldersNamedInChineseHoldTheWholeRun) {
  // The recorder's callback reads config_folder when it is called, so changing it before the start
  // moves the data folder for this whole run.
  config_folder = folder.path() / platform::path_from_text("用户 配置");
  const auto working = folder.path() / platform::path_from_text("工作 目录");
  std::filesystem::create_directories(working);
  auto start_request = request("normal");
  start_request.cwd = platform::path_text(working);
  auto started = provider_start(recorder.app(), *state, start_request);
  ASSERT_TRUE(started) << started.error();
  // The changed request bypasses the fixture's start, so the run is counted by hand; otherwise the
  // destructor would not wait for it if the test ended early.
  ++started_runs_;
  wait_for(is_ready_state);

  auto requested = request_stop_for_exit(*state, "app_exit");
  ASSERT_TRUE(requested) << requested.error();
  EXPECT_EQ(testing::read_file(data_directory() / "control.json"),
            R"({"command":"stop","reason":"app_exit"})");
  // The relative state.json must land in the data folder although the agent's working folder is a
  // different one.
  EXPECT_TRUE(std::filesystem::exists(data_directory() / "state.json"))
      << "the agent writes its state file in the same folder";
  wait_for_exits(1);
  EXPECT_EQ(recorder.events().back(), (json{{"type", "exited"}, {"exitCode", 0}}));
}

TEST_F(Supervision, StateLinesOfAnotherAgentChangeNothing) {
  // No agent has been started, so process id 99 matches no record and the line is dropped without
  // an event.
  handle_agent_line(recorder.app(), *state, stdout_stream, 99,
                    R"(@brindle/provider-state {"status":"ready","acceptingRequests":true})");
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_FALSE(provider_process_snapshot(*state)->runtime);

  // The state marker counts on stdout only, so the same text on stderr becomes a log event even
  // from an unknown process.
  handle_agent_line(recorder.app(), *state, stderr_stream, 99,
                    R"(@brindle/provider-state {"status":"ready","acceptingRequests":true})");
  ASSERT_EQ(recorder.events().size(), 1u) << "on stderr it is an ordinary line";
  EXPECT_EQ(recorder.events()[0]["stream"], "stderr");
}

TEST_F(Supervision, AMissingDataFolderIsReportedBeforeAnythingStarts) {
  // This recorder's folder callback returns nothing, which leaves both commands without a data
  // folder to resolve their paths against.
  testing::EventRecorder unknown{[] { return std::optional<std::filesystem::path>(); }};
  EXPECT_EQ(provider_start(unknown.app(), *state, request("normal")).error(), "unknown path");
  EXPECT_EQ(provider_stop(unknown.app(), *state, {"c.json", "gui_stop"}).error(), "unknown path");
}

}  // namespace
}  // namespace vediz::provider_process

namespace vediz::provider_process {
namespace {

std::uint32_t this_process_id() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  // pid_t is signed, but the id of a running process is positive, so the cast keeps its value.
  return static_cast<std::uint32_t>(::getpid());
#endif
}

// An agent left running by an earlier run of the app: the next run finds it by its process id,
// stops it through its control file and waits for it; an id now naming another program is left
// alone and its control file untouched.
TEST_F(Supervision, ALeftoverAgentIsStoppedThroughItsControlFileAndWaitedFor) {
  start_until_ready();
  // The pid is read while the agent runs, because the record drops it once the agent has exited.
  const auto pid = *provider_process_snapshot(*state)->pid;
  const auto control_file = data_directory() / "control.json";

  // The call returns once the agent has ended or 20 seconds have passed; the fixture's own watcher
  // still reports the exit afterwards.
  const auto stopped = stop_leftover_agent(pid, control_file, std::chrono::seconds{20});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, LeftoverAgent::stopped);
  wait_for_exits(1);
  EXPECT_EQ(recorder.events().back(), (json{{"type", "exited"}, {"exitCode", 0}}));

  // Emptying the file makes a write by either of the next two calls visible in the last check.
  testing::write_file(control_file, "");
  const auto again = stop_leftover_agent(pid, control_file, std::chrono::seconds{1});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, LeftoverAgent::none) << "the agent has ended";
  // This process is certainly alive, so the answer none has to come from its being a different
  // program, not from a missing process.
  const auto this_process =
      stop_leftover_agent(this_process_id(), control_file, std::chrono::seconds{1});
  ASSERT_TRUE(this_process) << this_process.error();
  EXPECT_EQ(*this_process, LeftoverAgent::none) << "a process of another program";
  EXPECT_EQ(testing::read_file(control_file), "");
}

}  // namespace
}  // namespace vediz::provider_process
