// Drives the real `ferrule` program as a child process, through its pipes and its control file,
// the way the desktop does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kAgentPath = std::string(VEDIZ_BIN_DIR) + "/ferrule";
// Marks the lines of standard output that carry a state record; the trailing space belongs to it,
// so what follows is the JSON alone.
constexpr std::string_view kStatePrefix = "@brindle/provider-state ";
// The limit of each single wait, not of a test: finish waits once for the outputs and once for the
// exit, so it can take up to 20 seconds.
constexpr auto kPatience = 10s;

const std::string kApiKey = "vdz_live_do_not_print_4f2a91";
const std::string kRuntimeKey = "runtime-secret-77c1";

using Environment = std::map<std::string, std::string>;

// The parent's environment without the simulator's own knobs, plus `overrides`.
std::vector<std::string> child_environment(const Environment& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // A knob set in the shell that runs the tests would otherwise reach the agent and change its
    // scenario. The second text ends in =, so it drops that one variable and not others that begin
    // alike.
    if (!text.starts_with("AGENT_SIM_") && !text.starts_with("PROVIDER_AGENT_DESKTOP_VERSION=")) {
      entries.emplace_back(text);
    }
  }
  // Overrides are added without a look for duplicates, so they should name only variables the
  // filter above drops; another inherited name would be in the list twice.
  for (const auto& [name, value] : overrides) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// Builds the null-ended pointer array that posix_spawn takes. The pointers aim into texts, which
// must outlive the array and stay unchanged while it is used.
std::vector<char*> as_pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

struct Finished {
  std::optional<int> exit_code;  // absent when a signal ended it
  std::string out;
  std::string err;
};

// One run of the agent with both outputs piped to us and standard input empty.
class AgentProcess {
 public:
  AgentProcess(std::vector<std::string> arguments, const Environment& environment) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original descriptors out of the agent, which gets just the copies
    // made on its standard outputs; the copies do not carry the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    arguments.insert(arguments.begin(), kAgentPath);
    auto argv = as_pointers(arguments);
    auto environment_entries = child_environment(environment);
    auto envp = as_pointers(environment_entries);
    const int result =
        posix_spawn(&pid_, kAgentPath.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The write ends are closed here as soon as the agent has its copies. While this process held
    // one, reading would not meet the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (result != 0) {
      ADD_FAILURE() << "posix_spawn " << kAgentPath << ": " << std::strerror(result);
      // After a failed spawn the value of pid_ is unspecified, and -1 keeps the destructor from
      // killing and waiting for some other process.
      pid_ = -1;
    }
  }

  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Cleans up after a test that left early at a failed ASSERT. A stored exit status means the
  // process was already reaped and its id may belong to another by now, so it must not be killed.
  ~AgentProcess() {
    close_output();
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Reads both outputs until `text` shows up on the given one.
  bool wait_for_out(std::string_view text) {
    return pump_until([&] { return out_.find(text) != std::string::npos; });
  }
  bool wait_for_err(std::string_view text) {
    return pump_until([&] { return err_.find(text) != std::string::npos; });
  }

  // Reads both outputs until standard output has ended.
  bool wait_for_out_end() {
    return pump_until([&] { return out_fd_ < 0; }) && out_fd_ < 0;
  }

  // Looks without blocking and reaps the agent when it has ended. waitpid gives the exit status of
  // a child just once, so it is kept in exit_status_ for the later calls.
  bool still_running() {
    if (exit_status_) {
      return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = status;
      return false;
    }
    return true;
  }

  // Waits for the agent to end without reading its outputs any further.
  std::optional<int> wait_exit() {
    // An agent with more output than the pipes hold would block and not exit here, so this wait
    // suits an agent whose remaining output is small or whose pipes are closed.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (still_running()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "agent did not exit in time";
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    return decoded_exit_code();
  }

  // Reads both outputs to their end, then waits for the exit.
  Finished finish() {
    // The condition is false throughout, so just the end of both outputs gives true here. A child
    // that inherited the outputs holds this up even after the agent itself is gone.
    if (!pump_until([] { return false; })) {
      ADD_FAILURE() << "agent output did not end in time";
    }
    const auto code = wait_exit();
    return {code, out_, err_};
  }

  void close_output() {
    // Each descriptor is set to -1 once closed, which tells pump_until that the stream ended and
    // makes a second call, such as the destructor's, do nothing.
    for (int* descriptor : {&out_fd_, &err_fd_}) {
      if (*descriptor >= 0) {
        ::close(*descriptor);
        *descriptor = -1;
      }
    }
  }

 private:
  std::optional<int> decoded_exit_code() const {
    // Nothing is returned for an agent ended by a signal, so a comparison with an expected code
    // fails, 0 included.
    if (!exit_status_ || !WIFEXITED(*exit_status_)) {
      return std::nullopt;
    }
    return WEXITSTATUS(*exit_status_);
  }

  // True when `done` held, or when both outputs ended; false on running out of patience.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (out_fd_ < 0 && err_fd_ < 0) {
        return true;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) {
        return false;
      }
      // poll passes over an entry with a negative descriptor and reports no events for it, so a
      // stream that has ended can stay in the array.
      pollfd watched[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      const int wait_ms =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
      // A signal that interrupts poll is no failure: revents are still 0, so both drains do
      // nothing and the loop polls again for the time left.
      if (::poll(watched, 2, wait_ms) < 0 && errno != EINTR) {
        return false;
      }
      // Both streams are read whichever one a test waits for; an agent blocked on a full pipe of
      // the other would not get to write the expected text.
      drain(watched[0], out_fd_, out_);
      drain(watched[1], err_fd_, err_);
    }
    return true;
  }

  static void drain(const pollfd& watched, int& descriptor, std::string& into) {
    // A hang-up can come without data to read; the read below then returns 0, and the stream is
    // marked as ended.
    if (descriptor < 0 || (watched.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      return;
    }
    char buffer[65536];
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
      into.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      ::close(descriptor);
      descriptor = -1;
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  // The raw status from waitpid, set once when the agent is reaped; while it is empty, the process
  // id is still ours to signal.
  std::optional<int> exit_status_;
  std::string out_;
  std::string err_;
};

// Line feeds are dropped, and a last line without one still counts: an output of two lines gives
// two entries whether or not the second ends in a line feed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<Json> state_records(const std::string& out) {
  std::vector<Json> records;
  for (const auto& line : lines_of(out)) {
    if (line.starts_with(kStatePrefix)) {
      records.push_back(Json::parse(line.substr(kStatePrefix.size())));
    }
  }
  return records;
}

std::vector<std::string> statuses_of(const std::string& out) {
  std::vector<std::string> statuses;
  for (const auto& record : state_records(out)) {
    statuses.push_back(record.at("status").get<std::string>());
  }
  return statuses;
}

// The JSON object a log line ends with, read the way the desktop page reads it.
Json trailing_json(const std::string& line) {
  // Takes the text from the first { to the last }, so for task.settled {"remainingActive":0} it
  // parses the part after the name. No braces give a JSON null, and text that does not parse gives
  // a discarded value; neither throws.
  const auto open = line.find('{');
  const auto close = line.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return nullptr;
  }
  return Json::parse(line.substr(open, close - open + 1), nullptr, false);
}

std::optional<std::string> first_line_with(const std::string& text, std::string_view needle) {
  for (const auto& line : lines_of(text)) {
    if (line.find(needle) != std::string::npos) {
      return line;
    }
  }
  return std::nullopt;
}

// GoogleTest puts this in the name of each parametrised test, so the names in a table must be
// unique and made of letters, digits or underscores.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
  return param_info.param.name;
}

class AgentSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X letters in place, so it needs a writable string;
    // folder_ is set after that.
    std::string pattern = (std::filesystem::temp_directory_path() / "agent-sim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }

  // Runs after the test body has ended, and with it the AgentProcess, so the agent is gone before
  // its files are deleted.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path control_path() const { return folder_ / "provider-agent-control.json"; }
  std::filesystem::path state_path() const { return folder_ / "provider-agent-state.json"; }

  std::vector<std::string> start_arguments() const {
    return {"start",
            "--api-key",
            kApiKey,
            "--model",
            "qwen3.8:27b",
            "--api-format",
            "unsloth",
            "--base-url",
            "http://127.0.0.1:8888",
            "--runtime-model-id",
            "Qwen/Qwen3.8-27B",
            "--runtime-api-key",
            kRuntimeKey,
            "--node-name",
            "Test Node 1",
            "--state-path",
            state_path().string(),
            "--log-level",
            "info",
            "--max-p2p-connections",
            "8",
            "--max-total-concurrency",
            "1",
            "--supervisor-control-path",
            control_path().string()};
  }

  // emplace leaves a name that is already there alone, so a value in extra wins: with
  // AGENT_SIM_TASK_INTERVAL_MS given as 40, only the scenario and the step are filled in.
  static Environment quick(const std::string& scenario, Environment extra = {}) {
    extra.emplace("AGENT_SIM_SCENARIO", scenario);
    extra.emplace("AGENT_SIM_STEP_MS", "0");
    extra.emplace("AGENT_SIM_TASK_INTERVAL_MS", "0");
    return extra;
  }

  // What the desktop writes to ask for a stop: compact, no final line feed, whole file replaced.
  void write_stop(const std::string& reason) const {
    // The stream closes when the function returns, and until then the text may not be in the file.
    // The reason goes in without escaping, so it must hold no quotes or backslashes.
    std::ofstream file(control_path(), std::ios::binary | std::ios::trunc);
    file << R"({"command":"stop","reason":")" << reason << R"("})";
  }

  std::filesystem::path folder_;
};

Finished run_to_end(const std::vector<std::string>& arguments, const Environment& environment) {
  AgentProcess agent(arguments, environment);
  return agent.finish();
}

void expect_no_secret(const Finished& run) {
  for (const auto& secret : {kApiKey, kRuntimeKey}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << "secret on standard output";
    EXPECT_EQ(run.err.find(secret), std::string::npos) << "secret on standard error";
  }
}

// ---------------------------------------------------------------------------------------------
// Command line

struct UsageCase {
  std::string name;
  std::vector<std::string> arguments;
  Environment environment;
  std::string expected_error;
};

// GoogleTest finds this overload and prints a case by its name rather than as raw bytes.
void PrintTo(const UsageCase& usage, std::ostream* out) {
  *out << usage.name;
}

class AgentSimUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Refusals go to standard error alone, with the same code 2 for bad flags and for bad AGENT_SIM
// values; the text tells them apart.
TEST_P(AgentSimUsageTest, RefusesWithExitCodeTwoOnStandardError) {
  const auto& usage = GetParam();
  const auto run = run_to_end(usage.arguments, usage.environment);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(usage.expected_error), std::string::npos) << run.err;
  expect_no_secret(run);
}

// A complete start command of seven arguments, at positions 0 to 6, which the cases below extend
// or pair with a bad environment value so that one thing is wrong at a time.
const std::vector<std::string> kRequired = {"start",      "--api-key",    kApiKey, "--model",
                                            "qwen3.5:9b", "--api-format", "vllm"};

std::vector<std::string> with(std::vector<std::string> base, std::vector<std::string> extra) {
  base.insert(base.end(), extra.begin(), extra.end());
  return base;
}

// The stray argument follows the seven of kRequired and so sits at position 7; the expected
// message gives that position, and the secret check fails if its text, here a key, is printed. The
// long-line case asks for 1073741825 bytes, one more than the limit of 1073741824. A repeated flag
// is refused even when both values are equal.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, AgentSimUsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, {}, "missing command"},
        UsageCase{"UnknownVerb", {"serve"}, {}, "unknown command 'serve'"},
        UsageCase{"MissingApiKey",
                  {"start", "--model", "qwen3.5:9b", "--api-format", "vllm"},
                  {},
                  "missing required flag --api-key"},
        UsageCase{"MissingModel",
                  {"start", "--api-key", kApiKey, "--api-format", "vllm"},
                  {},
                  "missing required flag --model"},
        UsageCase{"MissingApiFormat",
                  {"start", "--api-key", kApiKey, "--model", "qwen3.5:9b"},
                  {},
                  "missing required flag --api-format"},
        UsageCase{"EmptyModelValue",
                  {"start", "--api-key", kApiKey, "--model", "", "--api-format", "vllm"},
                  {},
                  "missing required flag --model"},
        UsageCase{"UnknownFlag", with(kRequired, {"--turbo"}), {}, "unknown flag: --turbo"},
        UsageCase{"FlagWithoutValue",
                  with(kRequired, {"--node-name"}),
                  {},
                  "missing value for --node-name"},
        UsageCase{"RepeatedFlag",
                  with(kRequired, {"--api-key", kApiKey}),
                  {},
                  "--api-key given more than once"},
        UsageCase{"UnknownRuntime",
                  {"start", "--api-key", kApiKey, "--model", "m", "--api-format", "ollama"},
                  {},
                  "invalid value for --api-format"},
        UsageCase{"ZeroConcurrency",
                  with(kRequired, {"--max-total-concurrency", "0"}),
                  {},
                  "invalid value for --max-total-concurrency"},
        UsageCase{"StrayArgumentIsNotEchoed",
                  with(kRequired, {kRuntimeKey}),
                  {},
                  "unexpected argument at position 7"},
        UsageCase{"UnknownScenario",
                  kRequired,
                  {{"AGENT_SIM_SCENARIO", "explode"}},
                  "unknown AGENT_SIM_SCENARIO 'explode'"},
        UsageCase{"UnreadableStep",
                  kRequired,
                  {{"AGENT_SIM_STEP_MS", "soon"}},
                  "AGENT_SIM_STEP_MS must be a whole number"},
        UsageCase{"UnreadableFloodRate",
                  kRequired,
                  {{"AGENT_SIM_FLOOD_RATE", "-5"}},
                  "AGENT_SIM_FLOOD_RATE must be a whole number"},
        UsageCase{"LongLineAboveOneGibibyte",
                  kRequired,
                  {{"AGENT_SIM_LONG_LINE_BYTES", "1073741825"}},
                  "AGENT_SIM_LONG_LINE_BYTES must be a whole number from 0 to 1073741824"}),
    case_name<UsageCase>);

// ---------------------------------------------------------------------------------------------
// One-shot commands

Json single_json_line(const Finished& run) {
  const auto lines = lines_of(run.out);
  EXPECT_EQ(lines.size(), 1u) << run.out;
  return lines.empty() ? Json() : Json::parse(lines.front());
}

TEST(AgentSimOneShotTest, ModelsJsonAnswersOneCommandLineWithTheModelList) {
  const auto run = run_to_end({"models", "--json"}, {});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  const auto answer = single_json_line(run);
  // Checked on the raw text, since the parsed object sorts its keys and no longer shows the order
  // they were written in.
  EXPECT_TRUE(run.out.starts_with(R"({"ok":true,"command":"models","data":{"models":[)"))
      << run.out;
  const auto& models = answer.at("data").at("models");
  ASSERT_FALSE(models.empty());
  EXPECT_EQ(models.front().at("modelCode"), "qwen3.8:27b");
  for (const auto& model : models) {
    EXPECT_TRUE(model.at("modelCode").is_string());
  }
}

struct PreflightCase {
  std::string name;
  std::vector<std::string> arguments;
  bool would_start;
  std::string model_code;
};

void PrintTo(const PreflightCase& preflight, std::ostream* out) {
  *out << preflight.name;
}

class AgentSimPreflightTest : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(AgentSimPreflightTest, AnswersWhetherStartWouldAcceptTheFlags) {
  const auto& preflight = GetParam();
  const auto run = run_to_end(preflight.arguments, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto answer = single_json_line(run);
  EXPECT_EQ(answer.at("ok"), true);
  EXPECT_EQ(answer.at("command"), "preflight start");
  EXPECT_EQ(answer.at("data").at("ok"), preflight.would_start);
  EXPECT_EQ(answer.at("data").at("modelCode"), preflight.model_code);
  expect_no_secret(run);
}

INSTANTIATE_TEST_SUITE_P(
    OneShot, AgentSimPreflightTest,
    ::testing::Values(PreflightCase{"Complete",
                                    {"preflight", "start", "--model", "gemma4:26b", "--api-key",
                                     kApiKey, "--api-format", "omlx"},
                                    true,
                                    "gemma4:26b"},
                      PreflightCase{"Bare", {"preflight", "start"}, false, "unknown"}),
    case_name<PreflightCase>);

// ---------------------------------------------------------------------------------------------
// A supply run and its stop

TEST_F(AgentSimTest, NormalRunReportsReadyServesTasksAndStopsOnTheControlFile) {
  AgentProcess agent(start_arguments(),
                     quick("normal", {{"AGENT_SIM_TASK_INTERVAL_MS", "40"},
                                      {"PROVIDER_AGENT_DESKTOP_VERSION", "0.6.2"}}));
  // Waiting for a settled task means that the stop comes after at least one task has run from
  // start to end, so both of its lines are there to compare below.
  ASSERT_TRUE(agent.wait_for_out("task.settled"));
  write_stop("gui_stop");
  const auto run = agent.finish();

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(statuses_of(run.out), (std::vector<std::string>{"booting", "registering", "connecting",
                                                            "ready", "stopping", "stopped"}));
  const auto records = state_records(run.out);
  // The indexes below rely on this count: 3 is ready, 4 is stopping and 5 is stopped.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[3].at("acceptingRequests"), true);
  // The node name Test Node 1 appears in the id in lower case with hyphens for spaces, followed by
  // a part that is not checked.
  EXPECT_TRUE(records[3].at("nodeId").get<std::string>().starts_with("node-test-node-1-"));
  EXPECT_EQ(records[4].at("acceptingRequests"), false);
  EXPECT_EQ(records[4].at("stopReason"), "gui_stop");
  EXPECT_EQ(records[5].at("stopReason"), "gui_stop");

  EXPECT_TRUE(first_line_with(run.out, "agent.start.ready"));
  const auto accepted = first_line_with(run.out, "task.accepted");
  const auto settled = first_line_with(run.out, "task.settled");
  ASSERT_TRUE(accepted && settled);
  EXPECT_EQ(trailing_json(*accepted).at("activeCount"), 1);
  EXPECT_EQ(trailing_json(*settled).at("remainingActive"), 0);
  EXPECT_EQ(trailing_json(*accepted).at("taskId"), trailing_json(*settled).at("taskId"));
  EXPECT_NE(run.out.find(R"("desktopVersion":"0.6.2")"), std::string::npos);
  EXPECT_FALSE(run.err.empty());
  expect_no_secret(run);

  // The state file keeps the last record, and it is read after the agent has exited, so no write
  // can overlap the read.
  std::ifstream state_file(state_path());
  const auto state = Json::parse(state_file);
  EXPECT_EQ(state.at("status"), "stopped");
  EXPECT_EQ(state.at("stopReason"), "gui_stop");
}

TEST_F(AgentSimTest, StopDuringStartUpEndsTheRunBeforeItIsReady) {
  // With 5000 ms between phases, the stop arrives in the pause after booting. The expected list
  // has no registering, which shows that the next phase did not begin.
  AgentProcess agent(start_arguments(), {{"AGENT_SIM_STEP_MS", "5000"}});
  ASSERT_TRUE(agent.wait_for_out(R"("status":"booting")"));
  write_stop("gui_stop");
  const auto run = agent.finish();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(statuses_of(run.out), (std::vector<std::string>{"booting", "stopping", "stopped"}));
}

TEST_F(AgentSimTest, FlagValuesThatAreNotUtf8DoNotEndTheRun) {
  auto arguments = start_arguments();
  // One past the flag is its value. The byte FF does not occur in UTF-8, so the name cannot go
  // into JSON as it is, and the agent is expected to write the replacement character in its place.
  const auto node_name = std::find(arguments.begin(), arguments.end(), "--node-name") + 1;
  *node_name = "desk\xffpc";
  AgentProcess agent(arguments, quick("normal"));
  ASSERT_TRUE(agent.wait_for_out("agent.start.ready"));
  write_stop("gui_stop");
  const auto run = agent.finish();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("desk\xef\xbf\xbdpc"), std::string::npos) << "expected U+FFFD";
  EXPECT_EQ(statuses_of(run.out).back(), "stopped");
}

TEST_F(AgentSimTest, StopCommandLeftFromAnEarlierRunDoesNotStopTheNewOne) {
  // Written before the agent starts, so the file already holds a stop when the agent first looks.
  write_stop("app_exit");
  AgentProcess agent(start_arguments(), quick("normal"));
  ASSERT_TRUE(agent.wait_for_out("agent.start.ready"));
  // Several control-file polls go by.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(agent.still_running());
  EXPECT_EQ(agent.out().find("stopping"), std::string::npos);

  // A new command with another reason must still be obeyed; the last record then shows this reason
  // and not app_exit.
  write_stop("gui_model_switch");
  const auto run = agent.finish();
  EXPECT_EQ(run.exit_code, 0);
  const auto records = state_records(run.out);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().at("status"), "stopped");
  EXPECT_EQ(records.back().at("stopReason"), "gui_model_switch");
}

TEST_F(AgentSimTest, ControlFileWithoutAStopCommandIsIgnored) {
  AgentProcess agent(start_arguments(), quick("normal"));
  ASSERT_TRUE(agent.wait_for_out("agent.start.ready"));
  {
    std::ofstream file(control_path(), std::ios::trunc);
    file << R"({"command":"pause","reason":"gui_stop"})";
  }
  ASSERT_TRUE(agent.wait_for_err("agent.control.unrecognised"));
  EXPECT_TRUE(agent.still_running());
  write_stop("gui_stop");
  EXPECT_EQ(agent.finish().exit_code, 0);
}

TEST_F(AgentSimTest, KeepsRunningAndObeysStopAfterTheReaderWentAway) {
  AgentProcess agent(start_arguments(), quick("normal", {{"AGENT_SIM_TASK_INTERVAL_MS", "20"}}));
  ASSERT_TRUE(agent.wait_for_out("agent.start.ready"));
  // From here the agent writes to pipes without a reader, which it must survive. With nothing left
  // to read, its exit code and the state file are what the test can check.
  agent.close_output();
  // Task lines keep coming and now fail to write.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(agent.still_running());
  write_stop("gui_stop");
  EXPECT_EQ(agent.wait_exit(), 0);
  std::ifstream state_file(state_path());
  EXPECT_EQ(Json::parse(state_file).at("status"), "stopped");
}

// ---------------------------------------------------------------------------------------------
// Scenarios that end on their own

struct EndingCase {
  std::string name;
  std::string scenario;
  int exit_code;
  std::vector<std::string> stderr_texts;
  std::string last_status;
};

void PrintTo(const EndingCase& ending, std::ostream* out) {
  *out << ending.name;
}

// WithParamInterface adds the parameter to AgentSimTest, which already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class AgentSimEndingTest : public AgentSimTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(AgentSimEndingTest, EndsWithItsExitCodeAndSaysWhy) {
  const auto& ending = GetParam();
  const auto run = run_to_end(start_arguments(), quick(ending.scenario));
  EXPECT_EQ(run.exit_code, ending.exit_code);
  for (const auto& text : ending.stderr_texts) {
    EXPECT_NE(run.err.find(text), std::string::npos) << text << " missing in:\n" << run.err;
  }
  const auto statuses = statuses_of(run.out);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), ending.last_status);
}

// The crash leaves ready as its last status, with no stopping or stopped record after it, while
// the version refusal still reports stopped before it exits with 1.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, AgentSimEndingTest,
    ::testing::Values(EndingCase{"Crash", "crash", 3, {"agent.fatal"}, "ready"},
                      EndingCase{"VersionTooOld",
                                 "version-too-old",
                                 1,
                                 {"PROVIDER_VERSION_TOO_OLD", "upgrade to v0.9.1"},
                                 "stopped"}),
    case_name<EndingCase>);

// ---------------------------------------------------------------------------------------------
// Scenarios that run until stopped

struct FloodLine {
  int number;
  long long written_at_ms;
};

// The flood lines of an output, checked to be numbered from 1 without gaps, 99 bytes each, and
// stamped with times that never go back.
std::vector<FloodLine> flood_lines_of(const std::string& out) {
  std::vector<FloodLine> lines;
  for (const auto& line : lines_of(out)) {
    if (!line.starts_with("flood.line ")) {
      continue;
    }
    // The fixed layout puts flood.line and a space at 0 to 10, eight digits of number at 11 to 18,
    // a space, 13 digits of time at 20 to 32 and a space at 33. 00000002 reads as 2, since stoi
    // works in base ten.
    const FloodLine flood{std::stoi(line.substr(11, 8)), std::stoll(line.substr(20, 13))};
    const bool in_order = flood.number == static_cast<int>(lines.size()) + 1;
    const bool time_kept = lines.empty() || flood.written_at_ms >= lines.back().written_at_ms;
    if (!in_order || !time_kept || line.size() != 99u || line[33] != ' ') {
      ADD_FAILURE() << "flood line " << lines.size() + 1
                    << " is out of order or mis-sized: " << line;
      // After one bad line the count is off for those that follow, so going on would bury the
      // first report under others.
      break;
    }
    lines.push_back(flood);
  }
  return lines;
}

TEST_F(AgentSimTest, FloodWritesExactlyTheRequestedNumberedLines) {
  constexpr int kLines = 20000;
  AgentProcess agent(start_arguments(),
                     quick("flood", {{"AGENT_SIM_LINES", std::to_string(kLines)}}));
  ASSERT_TRUE(agent.wait_for_out("agent.flood.done"));
  write_stop("gui_stop");
  const auto run = agent.finish();
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(flood_lines_of(run.out).size(), static_cast<std::size_t>(kLines));
}

// Line n may not be written before (n - 1) / rate seconds into the flood, however slow the
// machine, so the stamps of a paced flood span at least that long. Half of it is asked for,
// leaving room for the agent being held up before it stamps its first line.
TEST_F(AgentSimTest, PacedFloodSpreadsItsLinesOverTheRequestedTime) {
  constexpr int kLines = 1500;
  constexpr int kRate = 1000;
  AgentProcess agent(start_arguments(),
                     quick("flood", {{"AGENT_SIM_LINES", std::to_string(kLines)},
                                     {"AGENT_SIM_FLOOD_RATE", std::to_string(kRate)}}));
  ASSERT_TRUE(agent.wait_for_out("agent.flood.done"));
  write_stop("gui_stop");
  const auto run = agent.finish();
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find(R"("linesPerSecond":1000)"), std::string::npos);
  const auto lines = flood_lines_of(run.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  // Here that is 1499 * 1000 / 1000 / 2, or 749 ms in whole numbers.
  EXPECT_GE(lines.back().written_at_ms - lines.front().written_at_ms,
            (kLines - 1) * 1000 / kRate / 2);
}

TEST_F(AgentSimTest, StopDuringAPacedFloodEndsItThere) {
  // A million lines at 1000 a second would take about 1000 seconds, far more than the patience, so
  // finish succeeds only if the stop cuts the flood short.
  AgentProcess agent(start_arguments(), quick("flood", {{"AGENT_SIM_LINES", "1000000"},
                                                        {"AGENT_SIM_FLOOD_RATE", "1000"}}));
  ASSERT_TRUE(agent.wait_for_out("flood.line 00000002 "));
  write_stop("gui_stop");
  const auto run = agent.finish();
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.find("agent.flood.done"), std::string::npos);
  EXPECT_LT(flood_lines_of(run.out).size(), 1000000u);
  EXPECT_EQ(statuses_of(run.out).back(), "stopped");
}

TEST_F(AgentSimTest, ImagesScenarioWritesInlineBase64Images) {
  AgentProcess agent(start_arguments(), quick("images"));
  ASSERT_TRUE(agent.wait_for_err("runtime.vision.upload"));
  write_stop("gui_stop");
  const auto run = agent.finish();
  ASSERT_EQ(run.exit_code, 0);

  const auto pair = first_line_with(run.out, "runtime.vision.compare");
  ASSERT_TRUE(pair);
  const auto first = pair->find("data:image/png;base64,");
  ASSERT_NE(first, std::string::npos);
  // Searching from one past the first match finds a second image on the same line.
  EXPECT_NE(pair->find("data:image/", first + 1), std::string::npos);
  EXPECT_TRUE(first_line_with(run.out, "data:image/svg+xml;base64,PHN2Zy"));
  EXPECT_GT(first_line_with(run.err, "runtime.vision.upload")->size(), 16384u);
}

TEST_F(AgentSimTest, InvalidUtf8ScenarioFollowsBadBytesWithValidLines) {
  AgentProcess agent(start_arguments(), quick("invalid-utf8"));
  ASSERT_TRUE(agent.wait_for_err("model.output.recovered"));
  write_stop("gui_stop");
  const auto run = agent.finish();
  ASSERT_EQ(run.exit_code, 0);
  // The bytes FF and FE do not occur in valid UTF-8; the valid line must come after them, which
  // shows that output goes on past the bad bytes.
  const auto bad = run.out.find("\xff\xfe");
  const auto good = run.out.find("\xe4\xbd\xa0\xe5\xa5\xbd (valid again)");
  ASSERT_NE(bad, std::string::npos);
  ASSERT_NE(good, std::string::npos);
  EXPECT_LT(bad, good);
}

TEST_F(AgentSimTest, CapacityUnverifiedKeepsRunningWithoutAcceptingRequests) {
  AgentProcess agent(start_arguments(), quick("capacity-unverified"));
  ASSERT_TRUE(agent.wait_for_err("CONTEXT_CAPACITY_UNVERIFIED"));
  ASSERT_TRUE(agent.wait_for_out(R"("status":"degraded")"));
  EXPECT_TRUE(agent.still_running());
  write_stop("gui_stop");
  const auto run = agent.finish();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.find("agent.start.ready"), std::string::npos);
  for (const auto& record : state_records(run.out)) {
    EXPECT_EQ(record.at("acceptingRequests"), false);
  }
}

TEST_F(AgentSimTest, SlowExitWaitsBetweenStoppingAndStopped) {
  AgentProcess agent(start_arguments(), quick("slow-exit", {{"AGENT_SIM_EXIT_DELAY_MS", "200"}}));
  ASSERT_TRUE(agent.wait_for_out("agent.start.ready"));
  write_stop("gui_stop");
  const auto run = agent.finish();
  EXPECT_EQ(run.exit_code, 0);
  const auto draining = first_line_with(run.out, "agent.stop.draining");
  ASSERT_TRUE(draining);
  EXPECT_EQ(trailing_json(*draining).at("delayMs"), 200);
  EXPECT_EQ(statuses_of(run.out).back(), "stopped");
}

TEST_F(AgentSimTest, IgnoreStopRunsOnUntilItsLifetimeEnds) {
  // The lifetime must outlast the start-up and the ignored stop, or the run would end before the
  // checks, and stay below the patience so that finish sees the end.
  AgentProcess agent(start_arguments(), quick("ignore-stop", {{"AGENT_SIM_LIFETIME_MS", "1500"}}));
  ASSERT_TRUE(agent.wait_for_out("agent.start.ready"));
  write_stop("gui_stop");
  ASSERT_TRUE(agent.wait_for_err("agent.control.stop_ignored"));
  EXPECT_TRUE(agent.still_running());
  const auto run = agent.finish();
  EXPECT_EQ(run.exit_code, 0);
  const auto records = state_records(run.out);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().at("stopReason"), "lifetime_elapsed");
}

TEST_F(AgentSimTest, LingeringChildKeepsTheOutputOpenAfterTheAgentExits) {
  AgentProcess agent(start_arguments(), quick("lingering-child", {{"AGENT_SIM_LINGER_MS", "300"}}));
  ASSERT_TRUE(agent.wait_for_out("agent.child.started"));
  write_stop("gui_stop");
  // Sees the agent itself exit while its child still holds the outputs. finish then reads on until
  // the child is gone and takes the exit status from the one already stored.
  EXPECT_EQ(agent.wait_exit(), 0);
  const auto run = agent.finish();
  const auto stopped = run.out.find(R"("status":"stopped")");
  const auto child_exit = run.out.find("agent.child.exit");
  ASSERT_NE(stopped, std::string::npos);
  ASSERT_NE(child_exit, std::string::npos) << "the child's last line never arrived";
  EXPECT_LT(stopped, child_exit);
}

// ---------------------------------------------------------------------------------------------
// Scenarios that end standard output while the agent runs on

// The transcript's lines of one stream, in the order written.
std::vector<std::string> transcript_lines(const std::filesystem::path& transcript,
                                          const std::string& stream) {
  std::vector<std::string> lines;
  std::ifstream file(transcript);
  for (std::string record; std::getline(file, record);) {
    const auto json = Json::parse(record);
    if (json.at("stream") == stream) {
      lines.push_back(json.at("line").get<std::string>());
    }
  }
  return lines;
}

TEST_F(AgentSimTest, CloseStdoutEndsStandardOutputAndLogsOnStandardErrorUntilStopped) {
  const auto transcript = folder_ / "transcript.jsonl";
  AgentProcess agent(start_arguments(),
                     quick("close-stdout", {{"AGENT_SIM_TRANSCRIPT", transcript.string()}}));
  // Only standard output ends here; standard error stays open, so the later log lines can still be
  // read.
  ASSERT_TRUE(agent.wait_for_out_end());
  ASSERT_TRUE(agent.wait_for_err("agent.stdout.closed"));
  EXPECT_TRUE(agent.still_running()) << "the agent runs on without its standard output";
  write_stop("gui_stop");
  const auto run = agent.finish();
  EXPECT_EQ(run.exit_code, 0);

  const auto out_lines = lines_of(run.out);
  ASSERT_FALSE(out_lines.empty());
  EXPECT_TRUE(out_lines.back().find(R"(agent.output.sample {"line":3,"of":3})") !=
              std::string::npos)
      << out_lines.back();
  EXPECT_EQ(statuses_of(run.out).back(), "ready") << "state lines after the close are dropped";
  const auto closed = first_line_with(run.err, "agent.stdout.closed");
  ASSERT_TRUE(closed);
  // The agent's own count of lines must match what was read, which shows that nothing was lost
  // when the stream closed.
  EXPECT_EQ(trailing_json(*closed).at("stdoutLines"), out_lines.size());
  EXPECT_TRUE(first_line_with(run.err, "agent.stop.completed")) << "stop logged on stderr";

  EXPECT_EQ(transcript_lines(transcript, "stdout"), out_lines);
  EXPECT_EQ(transcript_lines(transcript, "stderr"), lines_of(run.err));
}

TEST_F(AgentSimTest, LongLineIsWrittenWithoutALineFeedAndEndsTheStream) {
  constexpr std::size_t kBytes = 100000;
  AgentProcess agent(start_arguments(),
                     quick("long-line", {{"AGENT_SIM_LONG_LINE_BYTES", std::to_string(kBytes)}}));
  ASSERT_TRUE(agent.wait_for_out_end());
  ASSERT_TRUE(agent.wait_for_err("agent.long_line.written"));
  EXPECT_TRUE(agent.still_running());
  write_stop("gui_stop");
  const auto run = agent.finish();
  EXPECT_EQ(run.exit_code, 0);
  // The line starts after the last line feed. With no line feed at all, npos + 1 wraps to 0 and
  // the whole output is taken.
  const auto line_start = run.out.rfind('\n') + 1;
  const std::string line = run.out.substr(line_start);
  EXPECT_EQ(line.size(), kBytes);
  // The prefix has 10 characters, so 99990 letters x fill it up to 100000.
  EXPECT_EQ(line, "long.line " + std::string(kBytes - 10, 'x'));
  EXPECT_EQ(trailing_json(*first_line_with(run.err, "agent.long_line.written")).at("bytes"),
            kBytes);
}

}  // namespace
