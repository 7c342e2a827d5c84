/*
 * Simulates a provider agent's life: it boots through timed states, gets ready, plays the chosen
 * scenario, then idles until something ends it. The boot waits, the flood and the idle loop look
 * at the control file, so a stop command can arrive at many points; each of them passes it on to
 * finish, which returns the exit code. One RuntimeState is kept for the whole run, so a field set
 * in one phase shows in later state lines. Everything printed goes through one AgentOutput, apart
 * from a warning about the transcript before the script exists.
 */
#include "tools/agent-sim/agent_script.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <variant>

#include "tools/agent-sim/agent_output.h"
#include "tools/agent-sim/control_file.h"
#include "tools/agent-sim/lingering_child.h"
#include "tools/agent-sim/scenario_lines.h"
#include "tools/agent-sim/sim_system.h"
#include "tools/agent-sim/task_ticker.h"

namespace agent_sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::string_view kAgentVersion = "0.9.0";
constexpr std::string_view kDefaultNodeName = "local-provider-node";
constexpr milliseconds kControlPollInterval{100};
constexpr std::size_t kFloodBatchBytes = std::size_t{64} * 1024;
// How often a paced flood writes what has come due: often enough for a smooth stream, seldom
// enough that each write carries many lines at high rates.
constexpr milliseconds kFloodTick{5};
constexpr std::string_view kMaskedSecret = "********";

constexpr int kSampleLinesBeforeClose = 3;
constexpr std::string_view kLongLineHead = "long.line ";

constexpr int kCrashExitCode = 3;
constexpr int kRejectedExitCode = 1;

// A stable identity per node name, the way the platform hands one out: readable prefix plus a
// hash so that names differing only in punctuation stay apart.
std::string derive_node_id(std::string_view node_name) {
  // 32-bit FNV-1a over every byte of the name, including those the slug leaves out or cuts off
  // after 24 characters. The unsigned cast below matters for bytes above 127, which would be
  // sign-extended where char is signed and hash differently there.
  std::uint32_t hash = 2166136261u;
  std::string slug;
  for (const char character : node_name) {
    hash = (hash ^ static_cast<unsigned char>(character)) * 16777619u;
    const bool keep =
        (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9');
    const bool upper = character >= 'A' && character <= 'Z';
    if (slug.size() >= 24) {
      continue;
    }
    // A run of other characters becomes one hyphen, and none is put at the start. "My Mac!"
    // becomes my-mac- here and my-mac after the loop below.
    if (keep || upper) {
      slug += upper ? static_cast<char>(character - 'A' + 'a') : character;
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') {
    slug.pop_back();
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", hash);  // NOLINT(cert-err33-c): 8 digits fit
  // An empty name leaves the hash at its start value and gives node-anonymous-811c9dc5. A name
  // made only of punctuation also gets anonymous, but the hash then comes from its bytes.
  return "node-" + (slug.empty() ? std::string("anonymous") : slug) + "-" + suffix;
}

// What the agent runs with, for the log. The keys only show whether they were given.
nlohmann::ordered_json configuration_fields(const StartFlags& flags) {
  nlohmann::ordered_json fields;
  const auto put = [&fields](const char* name, const std::optional<std::string>& value) {
    if (value) {
      fields[name] = *value;
    }
  };
  // The mask is a fixed text, so neither a key's value nor its length gets into the log.
  fields["apiKey"] = kMaskedSecret;
  put("model", flags.model);
  put("apiFormat", flags.api_format);
  put("baseUrl", flags.base_url);
  put("runtimeModelId", flags.runtime_model_id);
  if (flags.runtime_api_key) {
    fields["runtimeApiKey"] = kMaskedSecret;
  }
  put("nodeName", flags.node_name);
  put("providerBaseUrl", flags.provider_base_url);
  put("relayWsUrl", flags.relay_ws_url);
  put("statePath", flags.state_path);
  put("logLevel", flags.log_level);
  fields["p2pEnabled"] = flags.p2p_enabled;
  if (flags.max_p2p_connections) {
    fields["maxP2pConnections"] = *flags.max_p2p_connections;
  }
  if (flags.max_total_concurrency) {
    fields["maxTotalConcurrency"] = *flags.max_total_concurrency;
  }
  put("supervisorControlPath", flags.supervisor_control_path);
  return fields;
}

// Plays one run. It keeps references to the flags and settings, so both must outlive it, and
// state_ carries over between phases, so each run needs a fresh object.
class AgentScript {
 public:
  // A missing log level and an unknown one such as "verbose" both become info. The clock for the
  // configured lifetime starts here, so booting counts towards it.
  AgentScript(const StartFlags& flags, const SimSettings& settings)
      : flags_(flags),
        settings_(settings),
        output_(parse_log_level(flags.log_level.value_or("info")).value_or(LogLevel::info),
                flags.state_path ? std::optional(path_from_utf8(*flags.state_path)) : std::nullopt),
        started_(Clock::now()) {
    if (flags.supervisor_control_path) {
      control_.emplace(path_from_utf8(*flags.supervisor_control_path));
    }
  }

  // Goes through booting, registering and connecting with one step of waiting after each, so a
  // normal start takes about three steps. The exit code is 0 after a stop, 1 after the version
  // rejection and 3 after the crash.
  int run(const std::optional<std::string>& desktop_version) {
    announce_start(desktop_version);
    enter_state("booting", false);
    if (auto stop = pause(settings_.step)) {
      return finish(*stop);
    }
    enter_state("registering", false);
    if (auto stop = pause(settings_.step)) {
      return finish(*stop);
    }
    // Leaves before connecting, so this run gets no node id and its last state line has lastError.
    if (settings_.scenario == Scenario::version_too_old) {
      return reject_outdated_version();
    }
    enter_state("connecting", false);
    output_.log({.level = LogLevel::debug,
                 .event = "agent.runtime.probe",
                 .fields = {{"baseUrl", flags_.base_url.value_or("")}, {"reachable", true}}});
    if (auto stop = pause(settings_.step)) {
      return finish(*stop);
    }
    // Skips become_ready: the state stays degraded without a node id, yet the agent keeps running
    // and obeys a stop in idle.
    if (settings_.scenario == Scenario::capacity_unverified) {
      report_capacity_unverified();
      return idle();
    }
    become_ready();
    return after_ready();
  }

 private:
  void announce_start(const std::optional<std::string>& desktop_version) {
    output_.write_raw(Stream::err, "ferrule " + std::string(kAgentVersion) +
                                       " (simulated provider agent), scenario " +
                                       std::string(scenario_name(settings_.scenario)) + "\n");
    if (desktop_version) {
      output_.log({.level = LogLevel::info,
                   .event = "agent.start.desktop",
                   .fields = {{"desktopVersion", *desktop_version}}});
    } else {
      output_.log({.level = LogLevel::warn,
                   .event = "agent.start.desktop",
                   .message = "PROVIDER_AGENT_DESKTOP_VERSION is not set"});
    }
    output_.log({.level = LogLevel::info,
                 .event = "agent.start.config",
                 .fields = configuration_fields(flags_)});
    if (!control_) {
      output_.log({.level = LogLevel::warn,
                   .event = "agent.control.disabled",
                   .message = "no --supervisor-control-path: only a kill ends this run"});
      return;
    }
    // Has to precede the first pause, whose poll would otherwise take a left-over stop command as
    // new.
    if (const auto kept = control_->discard_stale_content()) {
      output_.log(
          {.level = LogLevel::warn,
           .event = "agent.control.stale_kept",
           .message = "left-over control file could not be removed; ignoring it until rewritten",
           .fields = {{"path", path_to_utf8(control_->path())}, {"error", *kept}}});
    }
  }

  void enter_state(std::string status, bool accepting_requests) {
    // The other fields of state_ stay as they are, so callers set stop_reason, last_error or
    // node_id before calling this.
    state_.status = std::move(status);
    state_.accepting_requests = accepting_requests;
    output_.report_state(state_);
  }

  // Waits for `duration` (at least one look at the control file) and hands back a stop command
  // that came in meanwhile.
  std::optional<StopCommand> pause(milliseconds duration) {
    // The control file is read before the clock is tested, so the last look comes after the
    // deadline. A pause of 250 ms sleeps 100, 100 and 50 ms, with looks at about 0, 100, 200 and
    // 250 ms.
    const auto deadline = Clock::now() + duration;
    while (true) {
      if (auto stop = take_stop_command()) {
        return stop;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(kControlPollInterval, deadline - now));
    }
  }

  // Turns a change of the control file into a stop command, or logs why it is none. The watcher
  // does not report unchanged content again, so a returned command comes once and the caller has
  // to act on it.
  std::optional<StopCommand> take_stop_command() {
    if (!control_) {
      return std::nullopt;
    }
    const auto change = control_->poll();
    if (!change) {
      return std::nullopt;
    }
    // Tested before the content, which is also empty when the file could not be read and would
    // pass for a truncated file.
    if (change->read_error) {
      output_.log(
          {.level = LogLevel::warn,
           .event = "agent.control.unreadable",
           .fields = {{"path", path_to_utf8(control_->path())}, {"error", *change->read_error}}});
      return std::nullopt;
    }
    // An empty file is the moment between the desktop truncating it and writing the command.
    if (change->content.empty()) {
      return std::nullopt;
    }
    auto stop = parse_stop_command(change->content);
    if (!stop) {
      output_.log({.level = LogLevel::warn,
                   .event = "agent.control.unrecognised",
                   .message = "control file holds no stop command"});
      return std::nullopt;
    }
    if (settings_.scenario == Scenario::ignore_stop) {
      output_.log({.level = LogLevel::warn,
                   .event = "agent.control.stop_ignored",
                   .fields = {{"reason", stop->reason.value_or("")}}});
      return std::nullopt;
    }
    return stop;
  }

  // Common end of each run that is stopped. The reason is stored first, so both the stopping and
  // the stopped state line carry stopReason. A command without a reason leaves that member out,
  // while the log fields show an empty string.
  int finish(const StopCommand& stop) {
    state_.stop_reason = stop.reason;
    enter_state("stopping", false);
    output_.log({.level = LogLevel::info,
                 .event = "agent.stop.start",
                 .fields = {{"reason", stop.reason.value_or("")}}});
    if (settings_.scenario == Scenario::slow_exit) {
      output_.log({.level = LogLevel::info,
                   .event = "agent.stop.draining",
                   .fields = {{"delayMs", settings_.exit_delay.count()}}});
      // A plain sleep instead of pause: the stop is already under way, so the control file is not
      // read during the delay.
      std::this_thread::sleep_for(settings_.exit_delay);
    }
    output_.log({.level = LogLevel::info,
                 .event = "agent.stop.completed",
                 .fields = {{"reason", stop.reason.value_or("")}}});
    enter_state("stopped", false);
    return 0;
  }

  int reject_outdated_version() {
    const std::string reason =
        "PROVIDER_VERSION_TOO_OLD: the platform no longer accepts provider " +
        std::string(kAgentVersion) + "; upgrade to v0.9.1 or later";
    output_.log({.level = LogLevel::error,
                 .event = "agent.register.rejected",
                 .message = reason,
                 .fields = {{"code", "PROVIDER_VERSION_TOO_OLD"}}});
    // Set before the state change so that the stopped line carries the error. stop_reason stays
    // unset, as no stop was asked for.
    state_.last_error = reason;
    enter_state("stopped", false);
    return kRejectedExitCode;
  }

  void report_capacity_unverified() {
    const std::string reason =
        "CONTEXT_CAPACITY_UNVERIFIED: the runtime did not report the model's context capacity";
    output_.log({.level = LogLevel::error,
                 .event = "runtime.capacity.check",
                 .message = reason,
                 .fields = {{"baseUrl", flags_.base_url.value_or("")}}});
    state_.last_error = reason;
    enter_state("degraded", false);
  }

  void become_ready() {
    // Stored before the state change, so the ready line and the later ones carry nodeId.
    state_.node_id = derive_node_id(flags_.node_name.value_or(std::string(kDefaultNodeName)));
    enter_state("ready", true);
    output_.log({.level = LogLevel::info,
                 .event = "agent.start.ready",
                 .fields = {{"nodeId", *state_.node_id}}});
  }

  int after_ready() {
    switch (settings_.scenario) {
      case Scenario::crash:
        return crash();
      case Scenario::flood:
        if (auto stop = write_flood()) {
          return finish(*stop);
        }
        break;
      case Scenario::images:
        write_lines(image_lines());
        break;
      case Scenario::invalid_utf8:
        write_lines(invalid_utf8_lines());
        break;
      case Scenario::lingering_child:
        start_child();
        break;
      case Scenario::close_stdout:
        close_standard_output();
        break;
      case Scenario::long_line:
        write_long_line();
        break;
      default:
        break;
    }
    return idle();
  }

  int crash() {
    // A stop during this last step still ends the run normally with 0. Otherwise no further state
    // is reported, so the last state line keeps saying ready.
    if (auto stop = pause(settings_.step)) {
      return finish(*stop);
    }
    output_.log({.level = LogLevel::error,
                 .event = "agent.fatal",
                 .message = "simulated crash: the agent ends without a stop request",
                 .fields = {{"exitCode", kCrashExitCode}}});
    return kCrashExitCode;
  }

  // A paced flood still obeys the control file, since it may run for as long as it is asked to.
  std::optional<StopCommand> write_flood() {
    nlohmann::ordered_json fields = {{"lines", settings_.flood_lines}};
    if (settings_.flood_rate > 0) {
      fields["linesPerSecond"] = settings_.flood_rate;
    }
    output_.log({.level = LogLevel::info, .event = "agent.flood.start", .fields = fields});
    const auto began = Clock::now();
    auto next_control_look = began + kControlPollInterval;
    std::uint64_t written = 0;
    while (written < settings_.flood_lines) {
      const auto now = Clock::now();
      if (now >= next_control_look) {
        if (auto stop = take_stop_command()) {
          return stop;
        }
        next_control_look = now + kControlPollInterval;
      }
      const auto due = lines_due(now - began);
      write_flood_lines(written, due);
      written = due;
      if (written < settings_.flood_lines) {
        std::this_thread::sleep_for(kFloodTick);
      }
    }
    output_.log({.level = LogLevel::info,
                 .event = "agent.flood.done",
                 .fields = {{"lines", settings_.flood_lines}}});
    return std::nullopt;
  }

  // Line n (from 1) is due (n - 1) / rate seconds into the flood; unpaced, all are due at once.
  std::uint64_t lines_due(Clock::duration elapsed) const {
    if (settings_.flood_rate == 0) {
      return settings_.flood_lines;
    }
    const auto micros =
        static_cast<std::uint64_t>(std::chrono::duration_cast<microseconds>(elapsed).count());
    // Below the total, micros * rate stays near lines * 10^6, far from overflowing.
    return std::min(settings_.flood_lines, micros * settings_.flood_rate / 1000000 + 1);
  }

  // Lines after `from` up to `to`, stamped with the time they are written, in 64 KiB writes.
  void write_flood_lines(std::uint64_t from, std::uint64_t to) {
    std::string batch;
    // The spare 128 bytes leave room for the line that takes the batch past the limit, so the
    // buffer need not grow for lines up to that length.
    batch.reserve(kFloodBatchBytes + 128);
    auto stamp = unix_millis_now();
    for (std::uint64_t number = from + 1; number <= to; ++number) {
      batch += flood_line(number, stamp);
      if (batch.size() >= kFloodBatchBytes) {
        output_.write_raw(Stream::out, batch);
        batch.clear();
        stamp = unix_millis_now();
      }
    }
    // Sends the remainder below 64 KiB. It is empty when from equals to or the last line filled a
    // batch, and then no line is counted.
    output_.write_raw(Stream::out, batch);
  }

  static std::int64_t unix_millis_now() {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void write_lines(const std::vector<ScriptedLine>& lines) {
    for (const auto& line : lines) {
      output_.log({.level = line.level, .event = line.event, .message = line.message});
    }
  }

  // The count says how many standard-output lines a reader should have seen before the end.
  void close_standard_output() {
    for (int line = 1; line <= kSampleLinesBeforeClose; ++line) {
      output_.log({.level = LogLevel::info,
                   .event = "agent.output.sample",
                   .fields = {{"line", line}, {"of", kSampleLinesBeforeClose}}});
    }
    // Read before the close and sent on standard error afterwards. It covers earlier output too:
    // at level info, with a desktop version and no failed writes, that is 4 state lines, 3 log
    // lines and 3 samples, so 10.
    const auto written = output_.lines_written(Stream::out);
    output_.close_stream(Stream::out);
    output_.log({.level = LogLevel::warn,
                 .event = "agent.stdout.closed",
                 .message = "standard output closed; logging on standard error only",
                 .fields = {{"stdoutLines", written}}});
  }

  // The line has no line feed; closing the stream right after ends it for the reader, so
  // nothing written later can run on into it.
  void write_long_line() {
    // substr cuts the head for sizes below its 10 bytes and resize fills up the rest: 4 gives
    // "long", 12 gives the head and two x.
    std::string line(kLongLineHead.substr(0, settings_.long_line_bytes));
    line.resize(settings_.long_line_bytes, 'x');
    output_.write_raw(Stream::out, line);
    output_.close_stream(Stream::out);
    output_.log({.level = LogLevel::warn,
                 .event = "agent.long_line.written",
                 .fields = {{"bytes", settings_.long_line_bytes}}});
  }

  void start_child() {
    const auto child = start_lingering_child(settings_.linger);
    // The variant holds an error text or the child's pid. A failed start is logged, and the run
    // goes on to idle all the same.
    if (const auto* error = std::get_if<std::string>(&child)) {
      output_.log(
          {.level = LogLevel::error, .event = "agent.child.failed", .fields = {{"error", *error}}});
      return;
    }
    output_.log({.level = LogLevel::info,
                 .event = "agent.child.started",
                 .fields = {{"pid", std::get<std::uint32_t>(child)},
                            {"lingerMs", settings_.linger.count()}}});
  }

  // Serves until a stop command arrives or the configured lifetime runs out.
  int idle() {
    TaskTicker tasks(
        settings_.scenario == Scenario::normal ? settings_.task_interval : milliseconds{0},
        Clock::now());
    while (true) {
      // Tested before the control file, so when both are due the run ends with lifetime_elapsed.
      // Boot pauses and a flood are not cut short by the lifetime, but their time counts: with 300
      // ms steps and a lifetime of 1000 ms, about 100 ms of idling remain.
      if (settings_.lifetime && Clock::now() - started_ >= *settings_.lifetime) {
        output_.log({.level = LogLevel::info,
                     .event = "agent.lifetime.elapsed",
                     .fields = {{"lifetimeMs", settings_.lifetime->count()}}});
        return finish(StopCommand{"lifetime_elapsed"});
      }
      if (auto stop = take_stop_command()) {
        return finish(*stop);
      }
      for (const auto& task : tasks.advance(Clock::now())) {
        log_task(task);
      }
      std::this_thread::sleep_for(kControlPollInterval);
    }
  }

  // The counts are fixed at 1 and 0 and not tracked.
  void log_task(const TaskEvent& task) {
    if (task.kind == TaskEvent::Kind::accepted) {
      output_.log({.level = LogLevel::info,
                   .event = "task.accepted",
                   .fields = {{"taskId", task.task_id}, {"activeCount", 1}}});
    } else {
      output_.log({.level = LogLevel::info,
                   .event = "task.settled",
                   .fields = {{"taskId", task.task_id}, {"remainingActive", 0}}});
    }
  }

  const StartFlags& flags_;
  const SimSettings& settings_;
  AgentOutput output_;
  std::optional<ControlFileWatcher> control_;
  Clock::time_point started_;
  RuntimeState state_;
};

}  // namespace

int run_agent(const StartFlags& flags, const SimSettings& settings,
              const std::optional<std::string>& desktop_version) {
  // The transcript is opened before AgentScript exists, so it holds the run from its first line.
  // If that fails, a temporary AgentOutput logs a warning whatever level the flags ask for, and
  // the run goes on without a transcript.
  if (settings.transcript) {
    if (const auto error = record_transcript_to(*settings.transcript)) {
      AgentOutput(LogLevel::warn, std::nullopt)
          .log({.level = LogLevel::warn,
                .event = "agent.transcript.unavailable",
                .fields = {{"error", *error}}});
    }
  }
  return AgentScript(flags, settings).run(desktop_version);
}

}  // namespace agent_sim
