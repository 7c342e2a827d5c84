// The headless host's output path: a reader that stops reading holds up nobody.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>

#include "output_queue.h"
#include "tests/support/host_session.h"
#include "tests/support/temp_folder.h"

namespace vediz::native_host {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(OutputQueue, KeepsRepliesDropsEventsBeyondTheLimitAndSaysHowMany) {
  OutputQueue queue(10);
  queue.post_event("e1-4");
  queue.post_event("e2-4");
  queue.post_event("e3-4");  // 12 bytes would wait: dropped
  queue.post_reply("reply-with-a-long-text");
  queue.post_event("e4-4");  // still full
  EXPECT_EQ(queue.take_lines(),
            (std::vector<std::string>{"e1-4", "e2-4", "reply-with-a-long-text"}));
  queue.post_event("e5-4");
  EXPECT_EQ(queue.take_lines(), (std::vector<std::string>{dropped_events_line(2), "e5-4"}));
  queue.post_event("a single line over the limit goes when nothing waits");
  queue.close();
  EXPECT_EQ(queue.take_lines().size(), 1u);
  EXPECT_TRUE(queue.take_lines().empty());
  EXPECT_EQ(dropped_events_line(2),
            R"({"event":"native-host-events-dropped","payload":{"dropped":2}})");
}

TEST(OutputQueue, ATakerWaitsForTheFirstLine) {
  OutputQueue queue(100);
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    queue.post_reply("late");
  });
  EXPECT_EQ(queue.take_lines(), std::vector<std::string>{"late"});
  poster.join();
}

// Waits until the agent's transcript shows the line, so the test knows how far the agent got
// without reading the host's output.
bool wait_for_transcript_line(const std::filesystem::path& transcript, std::string_view text,
                              std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(transcript) &&
        testing::read_file(transcript).find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The host's output goes through a pipe that a stand-in reader leaves unread until the gate
// file appears, while the agent floods.
TEST(NativeHostOutput, AReaderThatStopsReadingHoldsUpNoCommand) {
  testing::TempFolder folder;
  const auto transcript = folder.path() / "transcript.jsonl";
  const auto gate = folder.path() / "gate";
  const auto wrapper = folder.path() / "stalled-reader";
  testing::write_file(wrapper, "#!/bin/sh\n'" + (testing::bin_folder() / "native-host").string() +
                                   "' | { while [ ! -e '" + gate.string() +
                                   "' ]; do sleep 0.05; done; exec cat; }\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  testing::HostSession host({{"XDG_CONFIG_HOME", folder.path().string()}}, wrapper);

  const int start = host.send(
      "provider_start",
      {{"request",
        {{"args",
          {"start", "--api-key", "vdz-test-key", "--model", "qwen3.8:27b", "--api-format",
           "unsloth", "--state-path", "state.json", "--supervisor-control-path", "control.json"}},
         {"env",
          {{"AGENT_SIM_SCENARIO", "flood"},
           {"AGENT_SIM_LINES", "60000"},
           {"AGENT_SIM_TRANSCRIPT", transcript.string()}}},
         {"controlPath", "control.json"}}}});
  // Once the agent has written its whole flood, the host has read all of it but what its pipe
  // holds: about 9 MB of events against a 4 MiB queue whose writer is stuck.
  ASSERT_TRUE(wait_for_transcript_line(transcript, "agent.flood.done", 120s));
  const int snapshot = host.send("provider_process_snapshot");
  std::this_thread::sleep_for(1s);  // time to answer it while nobody reads
  testing::write_file(gate, "");

  EXPECT_TRUE(host.reply(start)["ok"]);
  const json snapshot_reply = host.reply(snapshot);
  EXPECT_EQ(snapshot_reply["value"]["status"], "running") << snapshot_reply.dump();
  const json notice = host.wait_for_event(
      [](const json& payload) { return payload.is_object() && payload.contains("dropped"); });
  EXPECT_GT(notice["dropped"].get<std::uint64_t>(), 0u);

  // The snapshot was answered before the reader came back: its reply waits ahead of the count
  // of what was dropped meanwhile.
  const auto lines = host.lines();
  std::ptrdiff_t reply_at = -1;
  std::ptrdiff_t notice_at = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].value("id", json()) == snapshot) {
      reply_at = static_cast<std::ptrdiff_t>(i);
    }
    if (notice_at < 0 && lines[i].value("event", "") == dropped_events_channel) {
      notice_at = static_cast<std::ptrdiff_t>(i);
    }
  }
  ASSERT_GE(reply_at, 0);
  EXPECT_LT(reply_at, notice_at);

  host.call("provider_stop",
            {{"request", {{"controlPath", "control.json"}, {"reason", "gui_stop"}}}});
  host.wait_for_event([](const json& payload) { return payload.value("type", "") == "exited"; });
  EXPECT_EQ(host.close_and_wait(), 0);
}

}  // namespace
}  // namespace vediz::native_host
