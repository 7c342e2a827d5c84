// The snapshot the page polls, and what a poisoned lock does to every user of the state.

#include "native/provider_process/process_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "native/provider_process/log_gate.h"
#include "native/provider_process/output_capture.h"
#include "native/provider_process/stop.h"
#include "tests/support/event_recorder.h"
#include "tests/support/temp_folder.h"

namespace vediz::provider_process {
namespace {

// Checks how the supervisor's record becomes the snapshot and its JSON, and how the state's users
// behave after a lock holder failed. The snapshot tests are pure conversions of hand-made records,
// whose agent part comes from this helper; it accepts requests only when the status is "ready".
// The poison tests break one lock, then call the public functions and look at their errors and the
// recorded events.
ProviderRuntimeSnapshot runtime(std::string status, std::optional<std::string> stop_reason = {}) {
  ProviderRuntimeSnapshot snapshot;
  snapshot.status = std::move(status);
  snapshot.accepting_requests = snapshot.status == "ready";
  snapshot.stop_reason = std::move(stop_reason);
  return snapshot;
}

TEST(ProcessSnapshot, StatusFollowsTheRecordAndTheAgentsOwnEnd) {
  struct Case {
    const char* name;
    SupervisorRecord record;
    std::string status;
  };
  // The agent's word replaces "running" only when it says stopping or stopped; "ready" leaves it
  // as "running". Once the record itself says crashed, a kept runtime of "stopped" does not change
  // that.
  const std::vector<Case> cases = {
      {"never started", {}, "idle"},
      {"running and ready", {"running", "/c", runtime("ready"), 42u, {}}, "running"},
      {"agent says stopping", {"running", "/c", runtime("stopping"), 42u, {}}, "stopping"},
      {"agent says stopped", {"running", "/c", runtime("stopped"), 42u, {}}, "stopped"},
      {"exited, runtime kept", {"crashed", {}, runtime("stopped"), {}, 3}, "crashed"},
      {"stopped", {"stopped", {}, {}, {}, 0}, "stopped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapshot_of(c.record).status, c.status) << c.name;
  }
}

TEST(ProcessSnapshot, JsonMembersInOrderAndRuntimeOnlyWhenPresent) {
  // The comparison is on dumped text, so member order counts. Empty pid, exit code and stop reason
  // appear as null, while an empty runtime is left out altogether.
  EXPECT_EQ(to_json(snapshot_of({})).dump(),
            R"({"status":"idle","pid":null,"lastExitCode":null,"stopReason":null})");

  // The stop reason is set only in the runtime, yet it must show at the top level as well. Exit
  // code 0 must stay a number and not turn into null.
  SupervisorRecord exited{"stopped", {}, runtime("stopped", "gui_stop"), {}, 0};
  exited.runtime->node_id = "node-1";
  EXPECT_EQ(to_json(snapshot_of(exited)).dump(),
            R"({"status":"stopped","pid":null,"lastExitCode":0,"stopReason":"gui_stop",)"
            R"("runtime":{"status":"stopped","acceptingRequests":false,"nodeId":"node-1",)"
            R"("stopReason":"gui_stop"}})");

  SupervisorRecord no_reason{"running", "/c", runtime("ready"), 7u, {}};
  EXPECT_EQ(to_json(snapshot_of(no_reason)).dump(),
            R"({"status":"running","pid":7,"lastExitCode":null,"stopReason":null,)"
            R"("runtime":{"status":"ready","acceptingRequests":true}})");
}

class PoisonedState : public ::testing::Test {
 protected:
  void poison_supervisor() {
    // The exception has to leave the block while record still holds the lock, since that is what
    // poisons it. The catch lets the test go on.
    try {
      auto record = state->supervisor.lock();
      (*record)->status = "half-written";
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }
  void poison_log_stream() {
    try {
      auto buffer = state->log_stream.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  // Declared before recorder, whose callback reads it: members are destroyed in reverse order, so
  // the folder outlives the recorder.
  testing::TempFolder folder;
  testing::EventRecorder recorder{[this] { return std::optional(folder.path()); }};
  std::shared_ptr<ProviderProcessState> state = std::make_shared<ProviderProcessState>();
};

TEST_F(PoisonedState, CommandsNeedingTheRecordAnswerWithThePoisonText) {
  poison_supervisor();
  const std::string text = "poisoned lock: another task failed inside";
  EXPECT_EQ(provider_process_snapshot(*state).error(), text);
  EXPECT_EQ(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}).error(), text);
  EXPECT_EQ(request_stop_for_exit(*state, "app_exit").error(), text);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "com.brindle.vediz" / "control.json"))
      << "nothing is written once the record is poisoned";
}

TEST_F(PoisonedState, ReadersDropStateLinesButStillSendLogLines) {
  poison_supervisor();
  // With a healthy lock this call could not show the difference on its own, so a plain line
  // follows; the single event proves that only the state line was dropped.
  handle_agent_line(recorder.app(), *state, stdout_stream, 1,
                    R"(@brindle/provider-state {"status":"ready","acceptingRequests":true})");
  handle_agent_line(recorder.app(), *state, stdout_stream, 1, "plain line");
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["line"], "plain line");
}

TEST_F(PoisonedState, BrokenLogGateSendsEveryLineAtOnceAndRefusesSwitching) {
  // Hiding first gives the next check its meaning: a working gate would hold the line back, so the
  // one event shows that the poisoned gate lets it through.
  ASSERT_TRUE(set_log_stream_visible(recorder.app(), *state, false));
  poison_log_stream();
  publish_log_line(recorder.app(), *state, stderr_stream, "still delivered");
  EXPECT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(set_log_stream_visible(recorder.app(), *state, true).error(),
            "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace vediz::provider_process
