// The single-instance rule between real processes: the probe program claims a folder as the app
// does at start-up, either becoming the running instance or handing its start over.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "native/platform/paths.h"
#include "native/platform/process.h"
#include "native/shell/single_instance.h"
#include "tests/support/temp_folder.h"

namespace vediz::shell {
namespace {

using platform::path_from_text;
using platform::path_text;

// Later starts as the running instance of this test receives them.
class ReceivedStarts {
 public:
  // The returned callback holds a pointer to this object, not a copy of it. It appends under the
  // lock, so it can run on another thread while the test waits in next().
  std::function<void(LaterStart)> recorder() {
    return [this](LaterStart start) {
      std::lock_guard held(lock_);
      starts_.push_back(std::move(start));
      arrived_.notify_all();
    };
  }

  // Takes the oldest start not yet taken. The predicate is checked before waiting, so a start that
  // came in earlier is returned at once; after 30 seconds without one the result is empty, and the
  // test fails instead of hanging.
  std::optional<LaterStart> next() {
    std::unique_lock held(lock_);
    if (!arrived_.wait_for(held, std::chrono::seconds(30), [this] { return !starts_.empty(); })) {
      return std::nullopt;
    }
    auto start = std::move(starts_.front());
    starts_.pop_front();
    return start;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<LaterStart> starts_;
};

// Claims the folder inside the test process. Null means that the claim failed or that another
// instance already holds the folder, so callers check for it before serving.
std::unique_ptr<SingleInstance> claim_here(const std::filesystem::path& folder) {
  auto claimed = SingleInstance::claim(folder, {{"this-test"}, "/"});
  // ASSERT_TRUE needs a function returning void, so this only records the failure and the check
  // below does the returning.
  EXPECT_TRUE(claimed) << claimed.error();
  if (!claimed || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*claimed)) {
    return nullptr;
  }
  return std::get<std::unique_ptr<SingleInstance>>(std::move(*claimed));
}

// Blocks until the probe has ended. A probe that becomes the instance waits for later_starts
// starts first, so 0 lets it end straight away.
platform::CapturedRun run_probe(const std::filesystem::path& folder, std::size_t later_starts,
                                const std::vector<std::string>& handed,
                                std::optional<std::filesystem::path> working_directory = {}) {
  platform::ProcessSpec spec;
  spec.program = testing::bin_folder() / platform::program_file_name("single_instance_probe");
  // The order is the probe's command line: folder, count, then the texts to hand over, which it
  // takes from its fourth argument on, counting its own name.
  spec.arguments = {path_text(folder), std::to_string(later_starts)};
  spec.arguments.insert(spec.arguments.end(), handed.begin(), handed.end());
  spec.working_directory = std::move(working_directory);
  spec.input = platform::InputMode::empty;
  auto run = platform::run_and_capture(spec);
  EXPECT_TRUE(run) << run.error();
  return run ? *run : platform::CapturedRun{};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Text output on Windows ends lines with "\r\n" and getline removes only the "\n", so
    // "instance\r\n" would otherwise not equal "instance".
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    out.push_back(line);
  }
  return out;
}

class SingleInstanceHandover : public ::testing::Test {
 protected:
  std::filesystem::path instance_folder_named(const std::string& name) const {
    return folder.path() / name;
  }

  // Destroyed after the test body's locals, so an instance claimed there is gone before its folder
  // is.
  testing::TempFolder folder;
};

TEST_F(SingleInstanceHandover, ALaterStartHandsOverItsArgumentsAndFolderAndEndsWithZero) {
  const auto working = folder.path() / path_from_text("工作 目录");
  std::filesystem::create_directories(working);
  auto running = claim_here(instance_folder_named("instance"));
  ASSERT_NE(running, nullptr);
  ReceivedStarts received;
  // Serving has to begin before run_probe, which blocks: on POSIX the probe ends only once its
  // start has been read.
  running->serve(received.recorder());

  // Spaces, non-ASCII text, a backslash and an empty argument must pass through the probe's
  // command line as well as the message.
  const std::vector<std::string> handed{"第二次 启动", "--path=C:\\带 空格\\x", "", "🚀"};
  const auto run = run_probe(instance_folder_named("instance"), 0, handed, working);
  EXPECT_EQ(run.status.code, 0) << run.stderr_bytes;
  EXPECT_EQ(lines(run.stdout_bytes), std::vector<std::string>{"handed-over"});

  const auto start = received.next();
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->arguments, handed);
  // Compares the folders themselves, since the probe reports its current path and may spell it
  // differently.
  EXPECT_TRUE(std::filesystem::equivalent(path_from_text(start->working_directory), working))
      << start->working_directory;
}

TEST_F(SingleInstanceHandover, AStartThatArrivesBeforeServingIsDeliveredOnceItBegins) {
  auto running = claim_here(instance_folder_named("instance"));
  ASSERT_NE(running, nullptr);
  // The async policy starts the probe at once. A deferred one would not run until early.get(),
  // after next() had already given up.
  auto early = std::async(std::launch::async, [this] {
    return run_probe(instance_folder_named("instance"), 0, {"early"});
  });
#ifdef _WIN32
  // Here a later start ends as soon as the running instance has queued it, before anything
  // serves; on POSIX it waits until the instance reads it.
  early.wait();
#endif
  ReceivedStarts received;
  running->serve(received.recorder());
  const auto start = received.next();
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->arguments, std::vector<std::string>{"early"});
  EXPECT_EQ(early.get().status.code, 0);
}

TEST_F(SingleInstanceHandover, AnotherFolderIsAnotherInstance) {
  auto running = claim_here(instance_folder_named("one"));
  ASSERT_NE(running, nullptr);
  ReceivedStarts received;
  running->serve(received.recorder());

  // The probe finds no instance for this folder and becomes one, prints "instance" and ends
  // without waiting.
  const auto elsewhere = run_probe(instance_folder_named("two"), 0, {"to two"});
  EXPECT_EQ(elsewhere.status.code, 0) << elsewhere.stderr_bytes;
  EXPECT_EQ(lines(elsewhere.stdout_bytes), std::vector<std::string>{"instance"});

  // Nothing of the start meant for the other folder arrives ahead of this one.
  EXPECT_EQ(run_probe(instance_folder_named("one"), 0, {"to one"}).status.code, 0);
  const auto start = received.next();
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->arguments, std::vector<std::string>{"to one"});
}

TEST_F(SingleInstanceHandover, ThreeStartsAtOnceLeaveOneInstanceThatHearsTheOtherTwo) {
  const auto instance = instance_folder_named("instance");
  std::vector<std::future<platform::CapturedRun>> runs;
  // The name is captured by value because the loop changes it. The folder can go by reference:
  // futures from std::async wait for their task when destroyed, and runs is destroyed before
  // instance, even when an assertion returns early.
  for (const char* name : {"start-a", "start-b", "start-c"}) {
    runs.push_back(std::async(std::launch::async,
                              [&instance, name] { return run_probe(instance, 2, {name}); }));
  }
  int instances = 0;
  int handed_over = 0;
  std::vector<std::string> heard;
  std::vector<std::string> sent_by_later_starts;
  // Must list the names in the order the probes were launched, as runs[i] is matched with
  // names[i].
  const std::vector<std::string> names{"start-a", "start-b", "start-c"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto run = runs[i].get();
    EXPECT_EQ(run.status.code, 0) << run.stderr_bytes;
    const auto output = lines(run.stdout_bytes);
    ASSERT_FALSE(output.empty()) << run.stderr_bytes;
    if (output.front() == "instance") {
      ++instances;
      // After its first line the instance prints one JSON object per start; the first argument is
      // the name that the sender was given.
      for (std::size_t at = 1; at < output.size(); ++at) {
        heard.push_back(nlohmann::json::parse(output[at]).at("arguments").at(0).get<std::string>());
      }
    } else {
      EXPECT_EQ(output, std::vector<std::string>{"handed-over"});
      ++handed_over;
      sent_by_later_starts.push_back(names[i]);
    }
  }
  EXPECT_EQ(instances, 1);
  EXPECT_EQ(handed_over, 2);
  // Starts arrive in no fixed order, while the senders were collected in name order. If start-b is
  // the instance and hears c then a, sorting gives a, c, equal to the list of senders.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, sent_by_later_starts);
}

}  // namespace
}  // namespace vediz::shell
