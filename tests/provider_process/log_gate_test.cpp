// Holding agent log lines back while the window is hidden, and replaying them.

#include "native/provider_process/log_gate.h"

#include <gtest/gtest.h>

#include "tests/support/event_recorder.h"

namespace vediz::provider_process {
namespace {

// Drives the log gate as the application would: lines are published, visibility is switched, and
// the recorder shows what was sent on. While the stream is hidden the lines collect in the shared
// state, and showing it again sends them in order. The tests cover that replay, the limit on held
// lines and repeated switches.
class LogGate : public ::testing::Test {
 protected:
  // Odd numbers go to stdout and even ones to stderr, so a sent line shows both its place and its
  // stream.
  void publish(int count, int first = 1) {
    for (int index = first; index < first + count; ++index) {
      publish_log_line(recorder.app(), *state, index % 2 == 0 ? stderr_stream : stdout_stream,
                       "line " + std::to_string(index));
    }
  }
  void set_visible(bool visible) {
    // A failed ASSERT_TRUE leaves only this helper; the calling test carries on.
    ASSERT_TRUE(set_log_stream_visible(recorder.app(), *state, visible));
  }
  std::vector<std::string> sent_lines() {
    std::vector<std::string> lines;
    for (const auto& event : recorder.events()) {
      lines.push_back(event["stream"].get<std::string>() + ":" + event["line"].get<std::string>());
    }
    return lines;
  }

  testing::EventRecorder recorder{[] { return std::optional<std::filesystem::path>(); }};
  // GoogleTest builds a new fixture for each test, so held lines and visibility do not pass from
  // one to the next.
  std::shared_ptr<ProviderProcessState> state = std::make_shared<ProviderProcessState>();
};

TEST_F(LogGate, VisibleStreamSendsAtOnce) {
  publish(2);
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"stdout:line 1", "stderr:line 2"}));
}

TEST_F(LogGate, HiddenLinesReplayInOrderWithoutNoticeWhenNothingWasDropped) {
  set_visible(false);
  publish(3);
  EXPECT_TRUE(recorder.events().empty());
  set_visible(true);
  EXPECT_EQ(sent_lines(),
            (std::vector<std::string>{"stdout:line 1", "stderr:line 2", "stdout:line 3"}));
}

TEST_F(LogGate, OverflowDropsTheOldestAndSendsANoticeFirst) {
  set_visible(false);
  publish(502);
  set_visible(true);
  const auto lines = sent_lines();
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines[0], "system:窗口隐藏期间省略了 2 条较早日志，仅恢复最近 500 条。");
  EXPECT_EQ(lines[1], "stdout:line 3");
  EXPECT_EQ(lines[500], "stderr:line 502");
}

TEST_F(LogGate, RepeatedSwitchesKeepOrReplayOnce) {
  set_visible(false);
  set_visible(true);
  EXPECT_TRUE(recorder.events().empty()) << "nothing held, nothing sent";

  set_visible(false);
  publish(2);
  set_visible(false);
  EXPECT_TRUE(recorder.events().empty()) << "hiding twice keeps the held lines";
  set_visible(true);
  set_visible(true);
  EXPECT_EQ(recorder.events().size(), 2u) << "showing twice replays once";
}

TEST_F(LogGate, OmittedCountStartsAfreshAfterAReplay) {
  set_visible(false);
  publish(501);
  set_visible(true);
  recorder.clear();
  set_visible(false);
  publish(1, 1000);
  set_visible(true);
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"stderr:line 1000"}));
}

}  // namespace
}  // namespace vediz::provider_process
