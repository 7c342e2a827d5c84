// Faults the desktop meets in the field, each acted out against the real headless host with the
// real agent stand-in, the real platform stand-in and the real key store, one row per fault.
// Every row ends with the host still answering a snapshot, and every row that ran an agent
// checks that each line the agent wrote reached the event stream.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/agent_transcript.h"
#include "tests/gateway/platform_sim.h"
#include "tests/secret_store/keyring_session.h"
#include "tests/support/host_session.h"
#include "tests/support/temp_folder.h"

namespace vediz::testing {
namespace {

using nlohmann::json;

// Where a row passes these texts to `fails_with` they are compared whole, so a change of wording
// in the host breaks that row.
constexpr const char* no_agent_text = "no bundled provider binary configured for this platform";
constexpr const char* not_a_directory_text = "Not a directory (os error 20)";
constexpr const char* permission_denied_text = "Permission denied (os error 13)";
constexpr const char* undecodable_body_text = "error decoding response body";
constexpr const char* absent_secret_service_text =
    "secret service unavailable: The name org.freedesktop.secrets was not provided by any "
    ".service files";
constexpr const char* locked_keyring_text =
    "secret service unavailable: the keyring holding the secret is locked";

// Where the row's host program sits and what it finds beside it as its agent.
enum class AgentBeside { built, missing, not_executable, directory };

// Which environment a row needs; CTest runs each group in its own.
enum class Group { process, platform, key_store_absent, key_store_locked };

// Everything one row owns: its folder (configuration home, agent transcript, host copy), its
// platform, its host.
struct RowRun {
  // The order of these members matters: they are destroyed in reverse, so the host goes first,
  // then the simulator it talks to, and the folder both may still use goes last.
  TempFolder folder;
  std::optional<PlatformSim> platform;
  std::unique_ptr<HostSession> host;
  // Set by `start_agent` alone. Its presence at the end of the row decides whether the transcript
  // is compared with the events or must not exist.
  std::optional<int> agent_pid;
  // Request ids by tag, filled by `send` and looked up by `reply_to` and `not_yet_answered`.
  std::map<std::string, int> pending;

  std::filesystem::path config_home() const { return folder.path() / "config"; }
  std::filesystem::path data_directory() const { return config_home() / "com.brindle.vediz"; }
  std::filesystem::path transcript() const { return folder.path() / "transcript.jsonl"; }
  // Prefers the https address and falls back to http when the simulator has none. It reads
  // `platform` without a check, so only rows that set one may use it.
  std::string platform_url() const {
    return platform->https_url().empty() ? platform->http_url() : platform->https_url();
  }
};

using Step = std::function<void(RowRun&)>;
using Arguments = std::function<json(const RowRun&)>;
using Expectation = std::function<void(const RowRun&, const json& reply)>;

// The defaults describe a row with a working agent, no platform and a host that ends idle, so a
// row states just what differs. Rows use designated initializers, which must follow the order of
// the members here.
struct Row {
  std::string name{};
  Group group = Group::process;
  AgentBeside agent = AgentBeside::built;
  // The configuration home is a regular file, so the data directory cannot be made.
  bool config_home_is_a_file = false;
  // No value means no simulator. An empty list still starts one, without extra arguments, as the
  // untrusted certificate row does.
  std::optional<std::vector<std::string>> platform{};  // the simulator's arguments
  bool platform_over_untrusted_tls = false;
  // The steps are stored when the table is built and run later, when the row's folder, platform
  // and host exist.
  std::vector<Step> steps{};
  // The snapshot every row ends with.
  std::string final_status = "idle";
  // Null stands for a host that has seen no agent exit; it is compared as a value and not skipped.
  json final_exit_code = nullptr;
  // `started` and `exited` events in order, e.g. {"started", "exited 0"}.
  std::vector<std::string> lifecycle{};
  // Held-back lines are replayed after `exited`; everywhere else every line comes before it.
  bool lines_follow_exit = false;
};

// GoogleTest finds this function by the type's namespace and prints the row's name where it would
// otherwise dump the object's bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// ---------------------------------------------------------------------------------------------
// Requests

json start_request(const RowRun& run, const std::string& scenario, json extra_env = {}) {
  json env = {{"AGENT_SIM_SCENARIO", scenario},
              {"AGENT_SIM_STEP_MS", "0"},
              {"AGENT_SIM_TASK_INTERVAL_MS", "0"},
              {"AGENT_SIM_TRANSCRIPT", run.transcript().string()},
              // No agent outlives a row that failed half-way by more than this.
              {"AGENT_SIM_LIFETIME_MS", "60000"}};
  // The default argument `{}` makes a null value, not an empty object, and `update` accepts only
  // objects. Values in `extra_env` replace those above with the same name.
  if (extra_env.is_object()) {
    env.update(extra_env);
  }
  return {
      {"request",
       {{"args",
         {"start", "--api-key", "vdz-fault-key", "--model", "qwen3.8:27b", "--api-format",
          "unsloth", "--state-path", "state.json", "--supervisor-control-path", "control.json"}},
        {"env", env},
        {"controlPath", "control.json"}}}};
}

// The default is the control file that `start_request` gives the agent, so a plain stop reaches
// it. A row passes another path to make the host's write fail.
json stop_request(const std::string& control_path = "control.json") {
  return {{"request", {{"controlPath", control_path}, {"reason", "gui_stop"}}}};
}

// Takes the row without using it so that it fits `Arguments` and can be handed to `call` by name.
json one_shot_models_request(const RowRun&) {
  return {
      {"request", {{"args", {"models", "--state-path", "state.json"}}, {"env", json::object()}}}};
}

json catalog_request(const RowRun& run) {
  return {{"request", {{"gatewayBaseUrl", run.platform_url()}}}};
}

json version_check_request(const RowRun& run) {
  return {{"request", {{"providerBaseUrl", run.platform_url()}, {"desktopVersion", "0.6.2"}}}};
}

const std::string catalog_path = "/platform/v1/models";
const std::string version_check_path = "/provider/v1/desktop/version/check";

// ---------------------------------------------------------------------------------------------
// Expectations on a reply

Expectation fails_with(std::string text) {
  // The reply's own id is copied into the expected object, so the comparison covers everything
  // else: `ok` is false, the text matches exactly and no further member is present.
  return [text](const RowRun&, const json& reply) {
    EXPECT_EQ(reply, (json{{"id", reply["id"]}, {"ok", false}, {"error", text}}));
  };
}

// The client's transport text for a request to `path` under the row's platform.
Expectation transport_failure(std::string path, std::string detail) {
  // The simulator's address is not known when the table is built, so the full text is put together
  // when the reply is checked.
  return [path, detail](const RowRun& run, const json& reply) {
    fails_with("error sending request for url (" + run.platform_url() + path + "): " + detail)(
        run, reply);
  };
}

// Transport texts with figures in them, such as the time a timeout took.
Expectation transport_failure_matching(std::string path, std::string detail_pattern) {
  // Only the tail is matched as a pattern. The head holds a URL and parentheses, which a regular
  // expression would read as operators, so it is compared literally first. `regex_match` must
  // cover the whole tail, not just a part of it.
  return [path, detail_pattern](const RowRun& run, const json& reply) {
    ASSERT_FALSE(reply["ok"]) << reply.dump();
    const std::string head = "error sending request for url (" + run.platform_url() + path + "): ";
    const std::string error = reply["error"];
    ASSERT_TRUE(error.starts_with(head)) << error;
    EXPECT_TRUE(std::regex_match(error.substr(head.size()), std::regex(detail_pattern))) << error;
  };
}

// Success whose value holds at least these members with these values.
Expectation succeeds_with(json members) {
  // An object is checked member by member, and members of the reply it does not list are ignored.
  // Anything else is compared whole: `succeeds_with(nullptr)` demands that the value is null.
  return [members](const RowRun&, const json& reply) {
    ASSERT_TRUE(reply["ok"]) << reply.dump();
    if (members.is_object()) {
      for (const auto& [key, value] : members.items()) {
        EXPECT_EQ(reply["value"][key], value) << key << " in " << reply.dump();
      }
    } else {
      EXPECT_EQ(reply["value"], members);
    }
  };
}

// ---------------------------------------------------------------------------------------------
// Steps

Step call(std::string command, Arguments arguments, Expectation expectation) {
  // Everything is captured by copy, because the step outlives this call inside the table. The
  // arguments are worked out when the step runs, as they may need the row's paths or the
  // platform's address.
  return [=](RowRun& run) {
    SCOPED_TRACE(command);
    const json reply = run.host->call(command, arguments(run));
    expectation(run, reply);
  };
}

// For arguments that do not depend on the row: wraps them in a function that ignores it and hands
// over to the overload above.
Step call(std::string command, json arguments, Expectation expectation) {
  return call(
      std::move(command), [arguments](const RowRun&) { return arguments; }, std::move(expectation));
}

// Besides starting the agent this notes its pid, which switches on the transcript comparison at
// the end and is what `kill_agent` needs. Rows that expect the start to fail use `call` instead
// and leave the pid unset.
Step start_agent(std::string scenario, json extra_env = {}) {
  return [=](RowRun& run) {
    const json reply = run.host->call("provider_start", start_request(run, scenario, extra_env));
    ASSERT_TRUE(reply["ok"]) << reply.dump();
    EXPECT_EQ(reply["value"]["status"], "running");
    run.agent_pid = reply["value"]["pid"].get<int>();
  };
}

// Asks once and does not wait, so the state must have been reached already. That is why rows put a
// waiting step, such as `await_exit`, or a finished call before it.
Step snapshot_says(json members) {
  return call("provider_process_snapshot", json::object(), succeeds_with(std::move(members)));
}

// Sends a request whose reply is checked by a later `reply_to`.
Step send(std::string tag, std::string command, Arguments arguments) {
  // Keeps the id and returns without waiting, so later steps can show that the host answers other
  // requests meanwhile.
  return [=](RowRun& run) { run.pending[tag] = run.host->send(command, arguments(run)); };
}

// `patience` has to exceed the time the request may rightly take: the hanging platform row allows
// 45 s for a client limit of 30 s.
Step reply_to(std::string tag, Expectation expectation, std::chrono::milliseconds patience) {
  return [=](RowRun& run) {
    SCOPED_TRACE(tag);
    expectation(run, run.host->reply(run.pending.at(tag), patience));
  };
}

// Looks at the lines received up to this moment and does not wait. The row first gets another
// request answered, so the host has had time to reply.
Step not_yet_answered(std::string tag) {
  return [=](RowRun& run) {
    for (const auto& line : run.host->lines()) {
      EXPECT_NE(line["id"], run.pending.at(tag)) << tag << " was answered already";
    }
  };
}

// A wait that ends in an exception becomes a fatal failure that lists the events so far. Being
// fatal, it also stops the row's remaining steps.
Step await_event(std::string what, std::function<bool(const json&)> matches) {
  return [=](RowRun& run) {
    try {
      run.host->wait_for_event(matches);
    } catch (const std::runtime_error&) {
      std::string seen;
      for (const auto& event : run.host->events()) {
        // Cut to 200 characters, as a single log event can carry more than 16 KB.
        seen += "\n  " + event.dump().substr(0, 200);
      }
      FAIL() << "no event: " << what << "; events so far:" << seen;
    }
  };
}

Step await_state(std::string status) {
  return await_event("state " + status, [status](const json& event) {
    return event["type"] == "runtimeState" && event["snapshot"]["status"] == status;
  });
}

Step await_log(std::string stream, std::string text) {
  return await_event(stream + " line with " + text, [stream, text](const json& event) {
    return event["type"] == "log" && event["stream"] == stream &&
           event["line"].get<std::string>().find(text) != std::string::npos;
  });
}

// Compares the whole event, so an `exited` event with another code or an extra member does not
// match and the wait goes on.
Step await_exit(json exit_code) {
  return await_event("exited " + exit_code.dump(), [exit_code](const json& event) {
    return event == json{{"type", "exited"}, {"exitCode", exit_code}};
  });
}

// Puts a regular file where a folder is expected, so a path below it, such as
// `blocker/control.json`, cannot be opened or created. The path is a function because it lies in
// the row's own folder.
Step make_file(std::function<std::filesystem::path(const RowRun&)> path) {
  return [=](RowRun& run) { write_file(path(run), "not a folder"); };
}

// The agent appends a line to its transcript just after writing it, so a kill right after the
// host showed the line could lose the record.
Step await_transcript(std::string text) {
  return [=](RowRun& run) {
    // Up to 500 tries 20 ms apart, about 10 seconds. The file is tested for first because the
    // agent may not have created it yet.
    for (int attempt = 0; attempt < 500; ++attempt) {
      if (std::filesystem::exists(run.transcript()) &&
          read_file(run.transcript()).find(text) != std::string::npos) {
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << text << " never reached the transcript";
  };
}

// The pid is asserted before it is read, so a row without `start_agent` fails cleanly. A result
// other than 0 means the signal was not sent, for instance because the agent had already gone, and
// the exit code awaited next would have another cause.
Step kill_agent(int signal) {
  return [=](RowRun& run) {
    ASSERT_TRUE(run.agent_pid);
    ASSERT_EQ(::kill(*run.agent_pid, signal), 0);
  };
}

// Tells something only after `await_exit`: earlier, an empty list could just mean that the agent
// had not written yet.
Step no_log_events_yet() {
  return [](RowRun& run) {
    for (const auto& event : run.host->events()) {
      EXPECT_NE(event["type"], "log") << "sent while hidden: " << event.dump();
    }
  };
}

// The agent's own count of its standard-output lines against what the host turned into events.
Step stdout_events_match_reported_count() {
  // Waits for the agent's closing line on standard error, which carries the count, and reads the
  // JSON that starts at its first brace.
  return [](RowRun& run) {
    const json closed = run.host->wait_for_event([](const json& event) {
      return event["type"] == "log" &&
             event["line"].get<std::string>().find("agent.stdout.closed") != std::string::npos;
    });
    const std::string line = closed["line"];
    const json fields = json::parse(line.substr(line.find('{')));
    const auto reported = fields["stdoutLines"].get<std::size_t>();
    // The two streams are read on their own threads, so the last standard-output lines may
    // still be on their way when the standard-error line is in.
    std::size_t stdout_events = 0;
    // Waits up to about 10 seconds for the count to be reached. The tally starts from zero on each
    // pass because `events()` is walked from its beginning again; adding to the old tally would
    // count the same events twice.
    for (int attempt = 0; attempt < 500 && stdout_events < reported; ++attempt) {
      if (attempt > 0) {
        std::this_thread::sleep_for(20ms);
      }
      stdout_events = 0;
      for (const auto& event : run.host->events()) {
        // A line on standard output shows up either as a state event or as a log event, so both
        // kinds count towards the agent's number.
        if (event["type"] == "runtimeState" ||
            (event["type"] == "log" && event["stream"] == "stdout")) {
          ++stdout_events;
        }
      }
    }
    // The loop also ends when there are more events than reported, and equality then catches a
    // line delivered twice.
    EXPECT_EQ(stdout_events, reported);
  };
}

// Its row saves a key first, so the load that follows meets a stored secret in a locked keyring
// and not an empty store.
Step lock_keyring() {
  return [](RowRun&) { keyring_session::lock_default_collection(); };
}

// ---------------------------------------------------------------------------------------------
// The table

std::string truncated_long_line(std::size_t bytes) {
  // The prefix is 10 bytes long, so the filler brings the line to exactly `bytes`. The text is
  // plain ASCII, so the cut falls on the cap itself. `bytes` must be above 16384, or the
  // subtraction in the marker would wrap around.
  const std::string line = "long.line " + std::string(bytes - 10, 'x');
  return line.substr(0, 16384) + "...[TRUNCATED:" + std::to_string(bytes - 16384) + " bytes]";
}

// The order of steps within a row carries meaning. A stop whose control file cannot be written
// still leaves the host `stopping`, and the second stop then succeeds. The final status tells two
// endings apart: an agent killed after a stop request ends as `stopped` with 128 + 9 = 137, while
// one that exits with 3 unasked ends as `crashed`.
const std::vector<Row>& all_rows() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<Row> rows = {
      {.name = "AgentMissing",
       .agent = AgentBeside::missing,
       .steps = {call(
                     "provider_start",
                     [](const RowRun& run) { return start_request(run, "normal"); },
                     fails_with(no_agent_text)),
                 call("provider_run_command", one_shot_models_request, fails_with(no_agent_text))}},
      {.name = "AgentNotExecutable",
       .agent = AgentBeside::not_executable,
       .steps = {call(
                     "provider_start",
                     [](const RowRun& run) { return start_request(run, "normal"); },
                     fails_with(permission_denied_text)),
                 call("provider_run_command", one_shot_models_request,
                      fails_with(permission_denied_text))}},
      {.name = "AgentIsAFolder",
       .agent = AgentBeside::directory,
       .steps = {call(
           "provider_start", [](const RowRun& run) { return start_request(run, "normal"); },
           fails_with(permission_denied_text))}},
      {.name = "DataDirectoryUnwritable",
       .config_home_is_a_file = true,
       .steps = {call("provider_default_paths", json::object(), fails_with(not_a_directory_text)),
                 // The lending rules cannot be read from there either: lending waits,
                 // paused, and says why, rather than starting without its rules.
                 call(
                     "provider_start",
                     [](const RowRun& run) { return start_request(run, "normal"); },
                     succeeds_with({{"status", "idle"}})),
                 await_log("system", "已暂停出借：出借规则文件无法读取："),
                 await_log("system", not_a_directory_text),
                 call("provider_run_command", one_shot_models_request,
                      fails_with(not_a_directory_text))}},
      {.name = "ControlFolderUnwritableAtStop",
       .steps = {start_agent("normal"), await_state("ready"),
                 make_file([](const RowRun& run) { return run.data_directory() / "blocker"; }),
                 call("provider_stop", stop_request("blocker/control.json"),
                      fails_with(not_a_directory_text)),
                 snapshot_says({{"status", "stopping"}, {"lastExitCode", nullptr}}),
                 call("provider_stop", stop_request(),
                      succeeds_with({{"status", "stopping"}, {"stopReason", "gui_stop"}})),
                 await_exit(0)},
       .final_status = "stopped",
       .final_exit_code = 0,
       .lifecycle = {"started", "exited 0"}},
      {.name = "AgentClosesStdoutEarlyButKeepsRunning",
       .steps = {start_agent("close-stdout"), stdout_events_match_reported_count(),
                 snapshot_says({{"status", "running"}}),
                 call("provider_stop", stop_request(), succeeds_with({{"status", "stopping"}})),
                 await_log("stderr", "agent.stop.completed"), await_exit(0)},
       .final_status = "stopped",
       .final_exit_code = 0,
       .lifecycle = {"started", "exited 0"}},
      {.name = "TenMegabyteLineWithoutALineFeed",
       .steps = {start_agent("long-line", {{"AGENT_SIM_LONG_LINE_BYTES", "10485760"}}),
                 await_event("the line cut to the cap",
                             [](const json& event) {
                               // The whole event must match, marker included: 10485760 - 16384
                               // gives 10469376 bytes reported as cut off.
                               return event == json{{"type", "log"},
                                                    {"stream", "stdout"},
                                                    {"line", truncated_long_line(10485760)}};
                             }),
                 await_log("stderr", "agent.long_line.written"),
                 snapshot_says({{"status", "running"}}),
                 call("provider_stop", stop_request(), succeeds_with({{"status", "stopping"}})),
                 await_exit(0)},
       .final_status = "stopped",
       .final_exit_code = 0,
       .lifecycle = {"started", "exited 0"}},
      {.name = "AgentExitsWhileTheLogStreamIsHidden",
       .steps = {call("provider_set_log_stream_visible", {{"visible", false}},
                      succeeds_with(nullptr)),
                 start_agent("crash"), await_exit(3), no_log_events_yet(),
                 snapshot_says({{"status", "crashed"}, {"lastExitCode", 3}}),
                 call("provider_set_log_stream_visible", {{"visible", true}},
                      succeeds_with(nullptr)),
                 await_log("stderr", "agent.fatal")},
       .final_status = "crashed",
       .final_exit_code = 3,
       .lifecycle = {"started", "exited 3"},
       .lines_follow_exit = true},
      {.name = "GrandchildHoldsThePipes",
       .steps = {start_agent("lingering-child", {{"AGENT_SIM_LINGER_MS", "1000"}}),
                 await_log("stdout", "agent.child.started"),
                 call("provider_stop", stop_request(), succeeds_with({{"status", "stopping"}})),
                 await_log("stdout", "agent.child.exit"), await_exit(0)},
       .final_status = "stopped",
       .final_exit_code = 0,
       .lifecycle = {"started", "exited 0"}},
      // Killed by hand at last, as a user would end it; a signal reads as 128 + its number.
      {.name = "AgentIgnoresStop",
       .steps = {start_agent("ignore-stop"), await_state("ready"),
                 call("provider_stop", stop_request(), succeeds_with({{"status", "stopping"}})),
                 await_log("stderr", "agent.control.stop_ignored"),
                 snapshot_says({{"status", "stopping"}, {"lastExitCode", nullptr}}),
                 call(
                     "provider_start",
                     [](const RowRun& run) { return start_request(run, "normal"); },
                     fails_with("provider process is already active")),
                 await_transcript("agent.control.stop_ignored"), kill_agent(SIGKILL),
                 await_exit(128 + SIGKILL)},
       .final_status = "stopped",
       .final_exit_code = 128 + SIGKILL,
       .lifecycle = {"started", "exited 137"}},
      {.name = "PlatformHangs",
       .group = Group::platform,
       .platform = std::vector<std::string>{"--catalog", "hang"},
       .steps = {send("catalog", "provider_model_catalog", catalog_request),
                 snapshot_says({{"status", "idle"}}), not_yet_answered("catalog"),
                 call("provider_default_node_name", json::object(),
                      [](const RowRun&, const json& reply) { EXPECT_TRUE(reply["ok"]); }),
                 // The client's total time limit is 30 s.
                 reply_to(
                     "catalog",
                     transport_failure_matching(
                         catalog_path,
                         "Operation timed out after [0-9]+ milliseconds with 0 bytes received"),
                     std::chrono::seconds(45))}},
      {.name = "PlatformAnswersGarbage",
       .group = Group::platform,
       .platform = std::vector<std::string>{"--catalog", "not-json", "--version-check", "not-json"},
       .steps = {call("provider_model_catalog", catalog_request, fails_with(undecodable_body_text)),
                 call("provider_check_desktop_version", version_check_request,
                      fails_with(undecodable_body_text))}},
      {.name = "PlatformRedirectsInALoop",
       .group = Group::platform,
       .platform = std::vector<std::string>{"--catalog", "redirect-loop", "--version-check",
                                            "redirect-loop"},
       .steps = {call("provider_model_catalog", catalog_request,
                      transport_failure(catalog_path, "Maximum (10) redirects followed")),
                 call("provider_check_desktop_version", version_check_request,
                      transport_failure(version_check_path, "Maximum (10) redirects followed"))}},
      {.name = "PlatformPresentsAnUntrustedCertificate",
       .group = Group::platform,
       .platform = std::vector<std::string>{},
       .platform_over_untrusted_tls = true,
       .steps = {call("provider_model_catalog", catalog_request,
                      transport_failure(catalog_path,
                                        "SSL certificate problem: unable to get local issuer "
                                        "certificate")),
                 call("provider_check_desktop_version", version_check_request,
                      transport_failure(version_check_path,
                                        "SSL certificate problem: unable to get local issuer "
                                        "certificate"))}},
      {.name = "PlatformSendsAnEndlessBody",
       .group = Group::platform,
       .platform = std::vector<std::string>{"--catalog", "endless", "--version-check", "endless"},
       .steps = {call("provider_model_catalog", catalog_request, fails_with(undecodable_body_text)),
                 call("provider_check_desktop_version", version_check_request,
                      fails_with(undecodable_body_text))}},
      {.name = "SecretServiceAbsent",
       .group = Group::key_store_absent,
       .steps = {call("provider_profile_keys_load", json::object(),
                      fails_with(absent_secret_service_text)),
                 call("provider_profile_keys_save",
                      {{"keys", {{"apiKey", "vdz-k"}, {"runtimeApiKey", ""}}}},
                      fails_with(absent_secret_service_text)),
                 call("provider_profile_keys_save",
                      {{"keys", {{"apiKey", ""}, {"runtimeApiKey", ""}}}},
                      fails_with(absent_secret_service_text))}},
      {.name = "SecretServiceLocked",
       .group = Group::key_store_locked,
       .steps = {call("provider_profile_keys_save",
                      {{"keys", {{"apiKey", "vdz-before-lock"}, {"runtimeApiKey", "r"}}}},
                      succeeds_with(nullptr)),
                 lock_keyring(),
                 call("provider_profile_keys_load", json::object(),
                      fails_with(locked_keyring_text)),
                 call("provider_profile_keys_save",
                      {{"keys", {{"apiKey", ""}, {"runtimeApiKey", ""}}}},
                      fails_with(locked_keyring_text)),
                 call("provider_profile_keys_save",
                      {{"keys", {{"apiKey", "vdz-after-lock"}, {"runtimeApiKey", ""}}}},
                      fails_with("secret service unavailable: Cannot create an item in a locked "
                                 "collection"))}},
  };
  return rows;
}

// Copies the rows of one group for an instantiation at the end. A new group needs its own
// instantiation there, or its rows would not run.
std::vector<Row> rows_in(Group group) {
  std::vector<Row> selected;
  for (const auto& row : all_rows()) {
    if (row.group == group) {
      selected.push_back(row);
    }
  }
  return selected;
}

// ---------------------------------------------------------------------------------------------
// Running a row

std::filesystem::path place_host(const RowRun& run, AgentBeside agent) {
  // With a working agent the host runs from the build folder. The other cases copy it to a folder
  // of the row's own, where the agent beside it can be spoilt without touching the build; for
  // `missing` nothing is put there.
  if (agent == AgentBeside::built) {
    return bin_folder() / "native-host";
  }
  const auto folder = run.folder.path() / "app";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(bin_folder() / "native-host", folder / "native-host");
  if (agent == AgentBeside::not_executable) {
    std::filesystem::copy_file(bin_folder() / "ferrule", folder / "ferrule");
    // Replaces the copied mode with one that has no execute bit, 0644, so the file is found and
    // readable but the system refuses to run it.
    std::filesystem::permissions(folder / "ferrule", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
  } else if (agent == AgentBeside::directory) {
    // A folder with the agent's name exists, but executing a folder is refused with the same
    // permission error as a file without the execute bit.
    std::filesystem::create_directory(folder / "ferrule");
  }
  return folder / "native-host";
}

// What the environment of the group's CTest entry must say.
std::optional<std::string> required_session(Group group) {
  // The other groups have no value here and run in whatever session the test was started from.
  switch (group) {
    case Group::key_store_absent:
      return "no-secret-service";
    case Group::key_store_locked:
      return "locked-keyring";
    default:
      return std::nullopt;
  }
}

// Reduces the events to the starts and exits in their order, for example `started`, `exited 0`.
// The code is written as JSON, so an exit without a code would read `exited null`. A second start
// or exit lengthens the list and fails the comparison.
std::vector<std::string> lifecycle_of(const std::vector<json>& events) {
  std::vector<std::string> lifecycle;
  for (const auto& event : events) {
    if (event["type"] == "started") {
      lifecycle.push_back("started");
    } else if (event["type"] == "exited") {
      lifecycle.push_back("exited " + event["exitCode"].dump());
    }
  }
  return lifecycle;
}

// Walks the events in order and remembers whether the start and the exit have passed. The sequence
// started, log, exited is right for a normal row and wrong for a held-back one, which needs
// started, exited, log. State events are not judged here.
void expect_lines_within_the_run(const std::vector<json>& events, bool lines_follow_exit) {
  bool started = false;
  bool exited = false;
  for (const auto& event : events) {
    if (event["type"] == "started") {
      started = true;
    } else if (event["type"] == "exited") {
      exited = true;
    } else if (event["type"] == "log" && event["stream"] != "system") {
      // The agent's own lines; the app's system lines (the lending rules') come at any time.
      EXPECT_TRUE(started) << "before `started`: " << event.dump().substr(0, 200);
      if (lines_follow_exit) {
        EXPECT_TRUE(exited) << "not held back: " << event.dump().substr(0, 200);
      } else {
        EXPECT_FALSE(exited) << "after `exited`: " << event.dump().substr(0, 200);
      }
    }
  }
}

// Has no members: what a row needs lives in a `RowRun` inside the test, so nothing carries over
// from one row to the next.
class FaultMatrix : public ::testing::TestWithParam<Row> {};

// Prepares the configuration home, the platform and then the host, runs the steps, and checks the
// end state, the lines and the event order. The preparation comes before the host starts so that
// the host finds the fault already in place.
TEST_P(FaultMatrix, HostStillAnswersAfterTheFault) {
  const Row& row = GetParam();
  // A row in the wrong session fails and is not skipped, so it cannot pass unnoticed. The null
  // test comes first because comparing a string with a null pointer is undefined.
  if (const auto session = required_session(row.group)) {
    const char* current = std::getenv("FAULT_MATRIX_SESSION");
    ASSERT_TRUE(current != nullptr && *session == current)
        << "run through CTest, which provides the " << *session << " session";
  }
  RowRun run;
  std::string config_home = run.config_home().string();
  if (row.config_home_is_a_file) {
    write_file(run.config_home(), "a file where the configuration folder should be");
  }
  if (row.platform) {
    // A copy, because the row is constant and the TLS case has to pass the list on and replace it.
    auto arguments = *row.platform;
    if (row.platform_over_untrusted_tls) {
      // The folder is made before the certificate files are written into it.
      std::filesystem::create_directories(run.folder.path() / "tls");
      arguments = PlatformSim::with_tls(make_untrusted_tls_files(run.folder.path() / "tls"),
                                        std::move(arguments));
    }
    run.platform.emplace(arguments);
  }
  // Each row gets a host process of its own, with its configuration home inside the row's folder,
  // so settings of the user running the tests play no part.
  run.host = std::make_unique<HostSession>(
      std::map<std::string, std::string>{{"XDG_CONFIG_HOME", config_home}},
      place_host(run, row.agent));

  for (std::size_t index = 0; index < row.steps.size(); ++index) {
    SCOPED_TRACE("step " + std::to_string(index + 1));
    row.steps[index](run);
    // A fatal assertion inside a step leaves only that step's function, so the loop has to ask for
    // it. Later steps build on earlier ones and would only add misleading failures; the checks
    // below still run.
    if (::testing::Test::HasFatalFailure()) {
      break;
    }
  }

  // The point of the whole row: after the fault the host must still answer an ordinary request.
  const json snapshot = run.host->call("provider_process_snapshot");
  ASSERT_TRUE(snapshot["ok"]) << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["status"], row.final_status) << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["lastExitCode"], row.final_exit_code) << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["pid"], nullptr) << "no agent is left running";

  // This comparison waits for lines still on their way, so it has to come before the events are
  // read for the order checks below.
  if (run.agent_pid) {
    expect_every_line_delivered(run.transcript(), *run.host, row.lines_follow_exit);
  } else {
    // A start that was refused must not have run the agent even briefly, since a running agent
    // would have left a transcript.
    EXPECT_FALSE(std::filesystem::exists(run.transcript())) << "no agent ever ran";
  }
  const auto events = run.host->events();
  EXPECT_EQ(lifecycle_of(events), row.lifecycle);
  expect_lines_within_the_run(events, row.lines_follow_exit);
  // Last, because it ends the host: a clean shutdown with code 0 is part of what the fault must
  // not spoil.
  EXPECT_EQ(run.host->close_and_wait(), 0);
}

// GoogleTest builds the test's name from this, so row names must be unique within a group and
// consist of letters, digits and underscores.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Process, FaultMatrix, ::testing::ValuesIn(rows_in(Group::process)),
                         row_name);
INSTANTIATE_TEST_SUITE_P(Platform, FaultMatrix, ::testing::ValuesIn(rows_in(Group::platform)),
                         row_name);
INSTANTIATE_TEST_SUITE_P(KeyStoreAbsent, FaultMatrix,
                         ::testing::ValuesIn(rows_in(Group::key_store_absent)), row_name);
INSTANTIATE_TEST_SUITE_P(KeyStoreLocked, FaultMatrix,
                         ::testing::ValuesIn(rows_in(Group::key_store_locked)), row_name);

}  // namespace
}  // namespace vediz::testing
