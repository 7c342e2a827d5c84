/*
 * Drives the bridge between the page and the native side, from a message's text to the text of its
 * answer. A message enters through receive_page_message, its command is run or refused, and the
 * reply waits in a PageOutbox until the test, standing in for the UI thread, takes a delivery.
 * Events enter the same outbox through the AppHandle, possibly from other threads, and reach the
 * page only while it listens. The last tests use an outbox directly to check its bound and its
 * count of waiting replies.
 */
#include "native/page/page_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vediz::page {
namespace {

using nlohmann::json;

// A bridge over the real command table, with the UI thread played by the test: wake-ups are
// counted and the delivery script is read back as the list of deliveries it hands the page.
class BridgeFixture : public ::testing::Test {
 protected:
  // The wake-up callback may run on whichever thread posts, so it counts under the mutex. The
  // handle holds its own shared pointer to the outbox, which therefore stays alive as long as the
  // handle can emit.
  BridgeFixture()
      : outbox_(std::make_shared<PageOutbox>([this] {
          std::lock_guard lock(mutex_);
          ++wakes_;
          woken_.notify_all();
        })),
        app_([outbox = outbox_](std::string_view channel, std::string payload) {
          outbox->post(PageOutbox::Emission{std::string(channel), std::move(payload)});
        }),
        bridge_(app_, state_, outbox_) {}

  void send(const json& message) { bridge_.receive_page_message(message.dump()); }

  // Taking empties what was waiting, so each call returns only what came since the last one. An
  // empty script means nothing to deliver; otherwise the fixed call in front and the two
  // characters `);` at the end are cut off, which leaves the JSON array.
  json deliveries() {
    const auto script = bridge_.take_delivery_script();
    if (script.empty()) {
      return json::array();
    }
    const std::string prefix = "window.__VEDIZ_HOST_RECEIVE__(";
    EXPECT_EQ(script.substr(0, prefix.size()), prefix);
    EXPECT_EQ(script.substr(script.size() - 2), ");");
    return json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  }

  // Fits only commands that answer before receive_page_message returns, and only while nothing
  // else is waiting, since exactly one delivery is expected.
  json reply_to(const json& message) {
    send(message);
    const auto all = deliveries();
    EXPECT_EQ(all.size(), 1u) << all.dump();
    return all.empty() ? json() : all[0];
  }

  // The count runs from the start of the test and is checked under the lock, so a wake-up that
  // came before this call is not missed. The 20 seconds pass in full only when the test fails.
  bool wait_for_wake(int count) {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, std::chrono::seconds(20), [&] { return wakes_ >= count; });
  }

  // The payload is JSON text here and arrives in the delivery as a JSON value.
  void emit(const std::string& payload) { app_.deliver_event("provider-process-event", payload); }

  // Declared ahead of the outbox together with the condition and the count, because members are
  // built in this order and the outbox's callback uses all three.
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
  std::shared_ptr<PageOutbox> outbox_;
  commands::AppHandle app_;
  provider_process::ProviderProcessState state_;
  PageBridge bridge_;
};

// `id` is only the message's number, by which its reply is matched. The listener gets an id of its
// own, which is the value of that reply.
json listen_message(int id) {
  return {{"id", id},
          {"command", "plugin:event|listen"},
          {"args",
           {{"event", "provider-process-event"}, {"target", {{"kind", "Any"}}}, {"handler", 3}}}};
}

TEST_F(BridgeFixture, CommandsOfTheTableAnswerWithTheirResultOrErrorText) {
  const auto node =
      reply_to({{"id", 1}, {"command", "provider_default_node_name"}, {"args", json::object()}});
  EXPECT_EQ(node["id"], 1);
  EXPECT_EQ(node["ok"], true);
  EXPECT_TRUE(node["value"].is_string());

  const auto start = reply_to({{"id", 2}, {"command", "provider_start"}, {"args", json::object()}});
  EXPECT_EQ(start["ok"], false);
  // The error has to name the argument that is missing, here `request`.
  EXPECT_NE(start["error"].get<std::string>().find("`request`"), std::string::npos) << start;

  // Sent without `args`, which counts as giving none.
  const auto snapshot = reply_to({{"id", 3}, {"command", "provider_process_snapshot"}});
  EXPECT_EQ(snapshot["value"]["status"], "idle") << snapshot;
}

TEST_F(BridgeFixture, UnknownAndMisspelledCommandsAreRejectedByTheShell) {
  // Names must match exactly: different case is not accepted, and `plugin:event|emit` is unknown
  // although it starts like the listen command.
  for (const auto* name : {"Provider_Default_Node_Name", "plugin:event|emit", ""}) {
    const auto reply = reply_to({{"id", 9}, {"command", name}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "unknown command `" + std::string(name) + "`");
  }
}

// The id is taken from the front of the text even if the rest is not valid JSON, so the page's
// call gets an answer instead of waiting for one. Where two ids are given, the reply goes to the
// first, 8.
TEST_F(BridgeFixture, BrokenMessagesWithAReadableIdAreAnsweredWithTheReason) {
  const struct {
    std::string text;
    std::uint64_t id;
    const char* error;
  } cases[] = {
      // What an engine makes of a lone surrogate: an escape a strict reader refuses.
      {R"({"id":4,"command":"provider_start","args":{"x":"\ud800"}})", 4,
       "invalid message: not a valid JSON text"},
      {"{\"id\":5,\"command\":\"provider_\xff\"}", 5, "invalid message: not a valid JSON text"},
      {R"({"id":6,"command":"provider_process_snapshot")", 6,
       "invalid message: not a valid JSON text"},
      {R"({"id":7,"command":7})", 7, "invalid message: `command` must be a text"},
      {R"({"id":8,"id":9,"command":"provider_process_snapshot"})", 8,
       "invalid message: `id` is given more than once"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    bridge_.receive_page_message(test_case.text);
    const auto all = deliveries();
    ASSERT_EQ(all.size(), 1u) << all.dump();
    EXPECT_EQ(all[0]["id"], test_case.id);
    EXPECT_EQ(all[0]["ok"], false);
    EXPECT_EQ(all[0]["error"], test_case.error);
  }
}

// The JSON library refuses by default to write strings that are not UTF-8, so bad bytes are
// replaced first. The bytes `\xe9` and `\xff` each become one U+FFFD, and so does `\xc3`, the
// start of a sequence that never ends.
TEST_F(BridgeFixture, RepliesCarryingBytesThatAreNotUtf8StillReachThePage) {
  // An operating-system message in a Latin-1 locale, say.
  outbox_->post(PageOutbox::Reply{1, Failure{"No such file \xe9\xff"}});
  outbox_->post(PageOutbox::Reply{2, commands::CommandReply(nlohmann::ordered_json("out \xc3"))});
  const auto all = deliveries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["error"], "No such file \ufffd\ufffd");
  EXPECT_EQ(all[1]["value"], "out \ufffd");
}

TEST_F(BridgeFixture, MessagesWithoutAnIdAreDroppedUnanswered) {
  // The last text has an id, but a negative number does not count as one.
  for (const auto* text : {"not json", "[1]", R"({"command":"provider_process_snapshot"})",
                           R"({"id":-1,"command":"provider_process_snapshot"})"}) {
    bridge_.receive_page_message(text);
    EXPECT_EQ(deliveries(), json::array()) << text;
  }
}

TEST_F(BridgeFixture, EmissionsReachListenersUntilTheyUnlisten) {
  // This event is used up by the delivery that finds no listener: the replies to the listen
  // messages below arrive alone.
  emit(R"({"type":"started","pid":1})");
  EXPECT_EQ(deliveries(), json::array()) << "nobody listens yet";

  const auto first = reply_to(listen_message(1))["value"];
  const auto second = reply_to(listen_message(2))["value"];
  ASSERT_TRUE(first.is_number_unsigned());
  EXPECT_NE(first, second);

  emit(R"({"type":"exited","exitCode":0})");
  auto all = deliveries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["event"], "provider-process-event");
  // An event goes out once with the ids of all its listeners, not once for each of them.
  EXPECT_EQ(all[0]["listeners"], json::array({first, second}));
  EXPECT_EQ(all[0]["payload"], json::parse(R"({"type":"exited","exitCode":0})"));

  // An emission already queued when the unlisten arrives is not delivered to that listener.
  emit(R"({"type":"log","stream":"stdout","line":"a"})");
  send({{"id", 3},
        {"command", "plugin:event|unlisten"},
        {"args", {{"event", "provider-process-event"}, {"eventId", first}}}});
  all = deliveries();
  ASSERT_EQ(all.size(), 2u);
  // The listeners are those of the moment the delivery is taken, not of the moment the event was
  // posted. The unlisten's own reply, with a null value, still comes after the event queued before
  // it.
  EXPECT_EQ(all[0]["listeners"], json::array({second}));
  EXPECT_EQ(all[1]["value"], nullptr);
}

TEST_F(BridgeFixture, EventCommandsNameTheirMissingArgument) {
  struct Case {
    json args;
    const char* key;
  };
  // Arguments are checked in turn: `event` first, then `handler`. A handler of the wrong type, the
  // text "3", is reported under the same name as a missing one.
  for (const auto& c :
       {Case{json::object(), "event"}, Case{{{"event", "provider-process-event"}}, "handler"},
        Case{{{"event", "provider-process-event"}, {"handler", "3"}}, "handler"}}) {
    const auto reply = reply_to({{"id", 5}, {"command", "plugin:event|listen"}, {"args", c.args}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_NE(reply["error"].get<std::string>().find(std::string("`") + c.key + "`"),
              std::string::npos)
        << reply;
  }
  const auto reply = reply_to({{"id", 6},
                               {"command", "plugin:event|unlisten"},
                               {"args", {{"event", "provider-process-event"}}}});
  EXPECT_NE(reply["error"].get<std::string>().find("`eventId`"), std::string::npos);
}

// The command asks a server on port 1 of the local machine, and the test counts on that failing.
// Its reply is posted from another thread after send has returned, so it has to be waited for.
TEST_F(BridgeFixture, RepliesFromTaskThreadsWakeTheUiThread) {
  send({{"id", 11},
        {"command", "provider_check_desktop_version"},
        {"args",
         {{"request", {{"providerBaseUrl", "http://127.0.0.1:1"}, {"desktopVersion", "0.6.2"}}}}}});
  ASSERT_TRUE(wait_for_wake(1));
  const auto all = deliveries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["id"], 11);
  EXPECT_EQ(all[0]["ok"], false);
}

TEST_F(BridgeFixture, EachThreadsEmissionsKeepTheirOrderAndShareWakeUps) {
  // Someone has to listen first: events without a listener are passed over, and the loop below
  // would wait forever for its 8000 lines.
  reply_to(listen_message(1));
  constexpr int threads = 4;
  constexpr int per_thread = 2000;
  std::vector<std::thread> emitters;
  for (int t = 0; t < threads; ++t) {
    emitters.emplace_back([this, t] {
      for (int i = 0; i < per_thread; ++i) {
        emit(json{{"type", "log"}, {"stream", std::to_string(t)}, {"line", std::to_string(i)}}
                 .dump());
      }
    });
  }
  // The line number expected next from each thread, starting at 0. Order is required only within a
  // thread, as lines of different threads may mix freely.
  std::map<std::string, int> next;
  int received = 0;
  // Takes deliveries while the threads are still posting, so batches of different sizes are met.
  while (received < threads * per_thread) {
    for (const auto& delivery : deliveries()) {
      const auto stream = delivery["payload"]["stream"].get<std::string>();
      ASSERT_EQ(delivery["payload"]["line"], std::to_string(next[stream]++)) << stream;
      ++received;
    }
  }
  for (auto& emitter : emitters) {
    emitter.join();
  }
  // With the threads joined, the count can be read without the mutex.
  EXPECT_LT(wakes_, threads * per_thread) << "a wake-up per batch, not per emission";
}

// A host that sends a delivery in frames sends the same array, in the same order, whatever the
// frame size; a frame holds whole parts and ends soon after the size asked for.
TEST_F(BridgeFixture, ADeliveryWrittenInFramesIsTheSameArrayInTheSameOrder) {
  reply_to(listen_message(1));
  // Size 1 forces each part into a frame of its own, and the largest value puts no limit on a
  // frame.
  for (const std::size_t frame_size : {std::size_t{1}, std::size_t{300}, std::string::npos}) {
    SCOPED_TRACE(frame_size);
    for (int i = 0; i < 20; ++i) {
      emit(json{{"type", "log"}, {"stream", "stdout"}, {"line", std::to_string(i)}}.dump());
      // True for 3, 11 and 19, so the 20 events get three replies mixed in, with ids 103, 111 and
      // 119, and the array has 23 parts.
      if (i % 8 == 3) {
        outbox_->post(PageOutbox::Reply{static_cast<std::uint64_t>(100 + i),
                                        commands::CommandReply(nlohmann::ordered_json(i))});
      }
    }
    auto delivery = bridge_.take_delivery();
    std::string text;
    int frames = 0;
    for (bool more = true; more; ++frames) {
      std::string frame;
      // Returns whether anything is left to write. The frame filled by the last call still counts,
      // so it is added to the text before the loop ends.
      more = delivery.write_next(frame, frame_size);
      EXPECT_FALSE(frame.empty());
      if (frame_size != std::string::npos) {
        // A part is not split, so a frame may run past the size asked for by the rest of one part;
        // 200 bytes leave room for that.
        EXPECT_LT(frame.size(), frame_size + 200) << frame;
      }
      text += frame;
    }
    const auto all = json::parse(text);
    ASSERT_EQ(all.size(), 23u) << text;
    if (frame_size == 1) {
      EXPECT_EQ(frames, 23) << "one part a frame";
    }
    int line = 0;
    for (const auto& part : all) {
      if (part["kind"] == "reply") {
        EXPECT_EQ(part["id"], 100 + line - 1) << "a reply follows the line posted before it";
        EXPECT_EQ(part["value"], line - 1);
      } else {
        EXPECT_EQ(part["listeners"], json::array({1}));
        EXPECT_EQ(part["payload"]["line"], std::to_string(line++));
      }
    }
    EXPECT_TRUE(bridge_.take_delivery().empty());
  }
}

// A page that listens to nothing still gets its replies from behind a flood of events taken in
// small batches: a batch that no listener wants is passed over, not taken for the end.
TEST_F(BridgeFixture, RepliesBehindEventsNoOneListensToAreDeliveredInSmallBatches) {
  const std::string line = R"({"type":"log","stream":"stdout","line":"no one listens"})";
  const PageOutbox::Emission emission{"provider-process-event", line};
  for (int i = 0; i < 100; ++i) {
    outbox_->post(emission);
  }
  outbox_->post(PageOutbox::Reply{4, commands::CommandReply(nlohmann::ordered_json(true))});
  std::string text;
  // The 100 events are taken about three at a time, so many batches come out empty before the one
  // with the reply. That reply is the only part, so even a frame size of 1 leaves nothing for a
  // second frame.
  EXPECT_FALSE(bridge_.take_delivery(emission.pinned_bytes() * 3).write_next(text, 1));
  EXPECT_EQ(text, R"([{"kind":"reply","id":4,"ok":true,"value":true}])");
  EXPECT_TRUE(bridge_.take_delivery(emission.pinned_bytes() * 3).empty());
}

TEST_F(BridgeFixture, LocalAnswersComeAfterTheTablesOwnArgumentCheck) {
  std::vector<json> seen;
  // The answer given here stands in for the command's own action, while the command's check of its
  // arguments still runs ahead of it.
  bridge_.answer_locally("provider_set_log_stream_visible", [&](const json& arguments) {
    seen.push_back(arguments);
    return commands::CommandReply(nlohmann::ordered_json("local"));
  });
  const auto answered = reply_to(
      {{"id", 1}, {"command", "provider_set_log_stream_visible"}, {"args", {{"visible", false}}}});
  EXPECT_EQ(answered["value"], "local");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], json({{"visible", false}}));

  // `visible` must be a boolean, so the text "yes" is refused and `seen` keeps its single entry.
  const auto refused = reply_to(
      {{"id", 2}, {"command", "provider_set_log_stream_visible"}, {"args", {{"visible", "yes"}}}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(seen.size(), 1u) << "a bad argument never reaches the local answer";
  // The table's own command was not run: the gate is still visible.
  EXPECT_TRUE((*state_.log_stream.lock())->visible);
}

// A reader that falls behind loses the waiting emissions, never a reply, and hears about it
// first in its next delivery.
TEST(BoundedOutbox, DropsWaitingEmissionsButKeepsRepliesAndCountsTheLoss) {
  // Emits nothing, as this test posts its events straight to the outbox.
  commands::AppHandle app([](std::string_view, std::string) {});
  provider_process::ProviderProcessState state;
  const std::string line = R"({"type":"log","stream":"stdout","line":"0123456789"})";
  const PageOutbox::Emission emission{"provider-process-event", line};
  // Room for one emission, not two.
  auto outbox = std::make_shared<PageOutbox>([] {}, emission.pinned_bytes() * 3 / 2);
  PageBridge bridge(app, state, outbox);
  std::vector<std::uint64_t> reported;
  // Gets the number of events lost since the last report and returns the events that are to go
  // ahead of everything else in the delivery.
  bridge.report_drops_with([&](std::uint64_t dropped) {
    reported.push_back(dropped);
    return std::vector<PageOutbox::Emission>{
        {"provider-process-event", R"({"type":"log","stream":"system","line":"skipped"})"}};
  });
  // Registers the listener, without which no event would be delivered. Its reply is then taken and
  // thrown away, so that the delivery checked below starts clean.
  bridge.receive_page_message(listen_message(1).dump());
  (void)bridge.take_deliveries();

  // The bound is one and a half events. The first fits; the second would make two, so both are
  // dropped and the count is 2; the third finds the room empty again. The reply between them
  // stays.
  outbox->post(emission);
  outbox->post(PageOutbox::Reply{7, commands::CommandReply(nlohmann::ordered_json(nullptr))});
  outbox->post(emission);  // over the bound
  outbox->post(emission);  // fits again

  const auto all = json::parse(bridge.take_deliveries());
  ASSERT_EQ(reported, std::vector<std::uint64_t>{2});
  // The report's own event, the reply and the one event that survived.
  ASSERT_EQ(all.size(), 3u) << all.dump();
  EXPECT_EQ(all[0]["payload"]["line"], "skipped");
  EXPECT_EQ(all[1]["kind"], "reply");
  EXPECT_EQ(all[1]["id"], 7);
  EXPECT_EQ(all[2]["payload"]["line"], "0123456789");

  EXPECT_EQ(bridge.take_deliveries(), "");
  EXPECT_EQ(reported.size(), 1u) << "the loss is reported once";
}

// The replies a reader has not taken are counted by what they hold, whatever their number, and
// let go of as batches take them.
TEST(BoundedOutbox, CountsTheRepliesNotYetTakenByTheirText) {
  PageOutbox outbox([] {});
  // The two replies hold 100,000 and 50,000 characters, so the count must lie a little above
  // 150,000. The event's 1000 characters would bring it to at least 151,000, so the upper check
  // shows that only replies are counted.
  const PageOutbox::Reply long_value{
      1, commands::CommandReply(nlohmann::ordered_json(std::string(100000, 'v')))};
  const PageOutbox::Reply long_error{2, Failure{std::string(50000, 'e')}};
  const PageOutbox::Emission emission{"provider-process-event", std::string(1000, 'l')};
  outbox.post(long_value);
  outbox.post(emission);
  outbox.post(long_error);
  EXPECT_GT(outbox.waiting_reply_bytes(), 150000u);
  EXPECT_LT(outbox.waiting_reply_bytes(), 151000u);

  // Up to the emission: the reply after it still waits.
  EXPECT_EQ(outbox.take_batch(1).items.size(), 2u);
  // Only the long error is left: the first reply's 100,000 characters were let go when the batch
  // took it.
  EXPECT_GT(outbox.waiting_reply_bytes(), 50000u);
  EXPECT_LT(outbox.waiting_reply_bytes(), 51000u);
  EXPECT_EQ(outbox.take_batch().items.size(), 1u);
  // Exactly zero, so what is counted for a reply beyond its text is given back as well.
  EXPECT_EQ(outbox.waiting_reply_bytes(), 0u);
}

}  // namespace
}  // namespace vediz::page
