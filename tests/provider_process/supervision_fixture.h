#pragma once

// The fixture of the supervision suites: whole agent runs with the real stand-in agent as the
// child process.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "native/provider_process/launch.h"
#include "native/provider_process/output_capture.h"
#include "native/provider_process/stop.h"
#include "tests/support/event_recorder.h"
#include "tests/support/temp_folder.h"

namespace vediz::provider_process {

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

  std::filesystem::path data_directory() const { return config_folder / "com.brindle.vediz"; }

  std::chrono::milliseconds ms(int value) { return std::chrono::milliseconds(value); }

  testing::TempFolder folder;
  std::filesystem::path config_folder = folder.path();
  testing::EventRecorder recorder{[this] { return std::optional(config_folder); }};
  std::shared_ptr<ProviderProcessState> state = std::make_shared<ProviderProcessState>();
  int started_runs_ = 0;
};

inline bool is_ready_state(const json& event) {
  return event["type"] == "runtimeState" && event["snapshot"]["status"] == "ready";
}

}  // namespace vediz::provider_process
