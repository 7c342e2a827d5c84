/*
 * Drives a real host through many agent runs and compares what it holds before and after. Each
 * cycle starts an agent with one scenario, waits for the output that scenario must produce, and
 * checks the state the host reports at the end. One warm-up cycle of each kind comes before the
 * first reading, then the counted cycles take the kinds in turn. Readings wait until the host has
 * settled, since threads and children may outlast the event that ended the cycle. The first unmet
 * expectation throws and ends the run.
 */
#include "tests/soak/soak_run.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/soak/soak_host.h"
#include "tests/support/temp_folder.h"

namespace vediz::soak {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Generous: a sanitizer build on a loaded two-core machine is many times slower than usual.
constexpr auto step_patience = 60s;
// Told to the agent and expected back exactly, so a lost or doubled line fails the cycle.
constexpr int flood_lines = 200;
constexpr auto control_path = "provider-agent-control.json";

// Settling: readings 20 ms apart; done when they match the wanted figures, or once they stay the
// same for half a second with no child alive; never longer than the limit.
constexpr auto settle_interval = 20ms;
constexpr int settle_stable_readings = 25;
constexpr auto settle_limit = 15s;

Json agent_environment(CycleKind kind) {
  Json environment{{"AGENT_SIM_STEP_MS", "0"}, {"AGENT_SIM_TASK_INTERVAL_MS", "0"}};
  switch (kind) {
    case CycleKind::normal:
      environment["AGENT_SIM_SCENARIO"] = "normal";
      break;
    case CycleKind::crash:
      environment["AGENT_SIM_SCENARIO"] = "crash";
      break;
    case CycleKind::flood:
      environment["AGENT_SIM_SCENARIO"] = "flood";
      environment["AGENT_SIM_LINES"] = std::to_string(flood_lines);
      break;
    case CycleKind::ignore_stop:
      environment["AGENT_SIM_SCENARIO"] = "ignore-stop";
      // Long enough for the agent to see and ignore the stop (it looks every 100 ms).
      environment["AGENT_SIM_LIFETIME_MS"] = "150";
      break;
    case CycleKind::lingering_child:
      environment["AGENT_SIM_SCENARIO"] = "lingering-child";
      environment["AGENT_SIM_LINGER_MS"] = "50";
      break;
  }
  return environment;
}

Json start_arguments(CycleKind kind) {
  const Json args = {"start",
                     "--api-key",
                     "vdz-soak",
                     "--model",
                     "qwen3.8:27b",
                     "--api-format",
                     "unsloth",
                     "--state-path",
                     "provider-agent-state.json",
                     "--supervisor-control-path",
                     control_path};
  // In nlohmann's braces a list of pairs that each begin with a string becomes an object, while
  // the plain strings of args stay an array.
  return {{"request",
           {{"args", args}, {"env", agent_environment(kind)}, {"controlPath", control_path}}}};
}

// Names the same control path as the start request.
const Json stop_arguments = {{"request", {{"controlPath", control_path}, {"reason", "gui_stop"}}}};

// What one cycle has seen of the host's output so far.
struct CycleWatch {
  std::map<int, Json> replies;
  bool ready = false;
  int flood_lines = 0;
  bool flood_done = false;
  bool child_started = false;
  bool child_exited = false;
  // Empty means no exit seen yet; a JSON null means the agent ended without an exit code.
  std::optional<Json> exit_code;  // the `exited` event's exitCode, null included
  bool child_exited_before_exit = false;
  // The last eight lines, kept only for the error message.
  std::deque<std::string> recent;

  void observe(const Json& line) {
    recent.push_back(line.dump());
    if (recent.size() > 8) {
      recent.pop_front();
    }
    // A reply has "ok" and an integer id, as in {"id":3,"ok":true}; all other lines are treated as
    // events.
    if (line.contains("ok") && line.value("id", Json()).is_number_integer()) {
      replies[line["id"].get<int>()] = line;
      return;
    }
    const Json payload = line.value("payload", Json::object());
    const std::string type = payload.value("type", "");
    if (type == "runtimeState") {
      // Once set, these flags stay set, so a state that has already passed by the time it is asked
      // for still counts.
      ready = ready || payload.value("snapshot", Json::object()).value("status", "") == "ready";
    } else if (type == "log") {
      const std::string text = payload.value("line", "");
      flood_lines += text.starts_with("flood.line ") ? 1 : 0;
      flood_done = flood_done || text.find("agent.flood.done") != std::string::npos;
      child_started = child_started || text.find("agent.child.started") != std::string::npos;
      child_exited = child_exited || text.find("agent.child.exit ") != std::string::npos;
    } else if (type == "exited") {
      exit_code = payload.value("exitCode", Json());
      // Freezes the order of the two events: a child's exit logged after this point leaves the
      // value false.
      child_exited_before_exit = child_exited;
    }
  }
};

// Runs one cycle and is then thrown away, so each cycle begins with an empty watch. The host
// outlives it, and its ids keep rising, so a late reply to an earlier cycle cannot be taken for
// one of this cycle's.
class CycleDriver {
 public:
  CycleDriver(SoakHost& host, CycleKind kind, int number)
      : host_(host), kind_(kind), number_(number) {}

  void run() {
    call("provider_start", start_arguments(kind_));
    switch (kind_) {
      case CycleKind::normal:
        wait_until([&] { return watch_.ready; }, "runtime state ready");
        stop_and_expect_exit_code(0);
        break;
      case CycleKind::crash:
        wait_for_exit();
        // The type is tested first because a null exit code also compares unequal to 0 and would
        // pass.
        require(watch_.exit_code->is_number_integer() && *watch_.exit_code != 0,
                "a non-zero exit code");
        break;
      case CycleKind::flood:
        wait_until([&] { return watch_.flood_done; }, "agent.flood.done");
        // Checked only after the done marker, which relies on the log lines arriving in order.
        require(watch_.flood_lines == flood_lines, std::to_string(flood_lines) +
                                                       " flood lines, saw " +
                                                       std::to_string(watch_.flood_lines));
        stop_and_expect_exit_code(0);
        break;
      case CycleKind::ignore_stop:
        wait_until([&] { return watch_.ready; }, "runtime state ready");
        // The exit code is 0 here too: the agent ignores the stop but ends normally when its
        // lifetime is over. The stop reason checked below tells this apart from a stop that was
        // obeyed.
        stop_and_expect_exit_code(0);
        break;
      case CycleKind::lingering_child:
        // Stopping before the child exists would leave nothing behind to test.
        wait_until([&] { return watch_.ready && watch_.child_started; }, "agent.child.started");
        stop_and_expect_exit_code(0);
        require(watch_.child_exited_before_exit, "agent.child.exit before exited");
        break;
    }
    const Json snapshot = call("provider_process_snapshot")["value"];
    const std::string status = kind_ == CycleKind::crash ? "crashed" : "stopped";
    // After the exit event the host must have dropped the pid as well as changed the status.
    require(snapshot["status"] == status && snapshot["pid"].is_null(),
            "snapshot " + status + " without pid, got " + snapshot.dump());
    if (kind_ == CycleKind::ignore_stop) {
      require(snapshot["stopReason"] == "lifetime_elapsed",
              "the agent ending by its lifetime, got " + snapshot.dump());
    }
  }

 private:
  void stop_and_expect_exit_code(int code) {
    call("provider_stop", stop_arguments);
    wait_for_exit();
    // A null exit code never equals a number, so it fails here as well.
    require(*watch_.exit_code == code,
            "exit code " + std::to_string(code) + ", got " + watch_.exit_code->dump());
  }

  void wait_for_exit() {
    wait_until([&] { return watch_.exit_code.has_value(); }, "the exited event");
  }

  // Sends a command and reads until the reply with its id arrives. Events read on the way go into
  // the watch, so an agent that is ready or gone before the reply comes is not missed.
  Json call(const std::string& command, Json arguments = Json::object()) {
    const int id = host_.send(command, std::move(arguments));
    wait_until([&] { return watch_.replies.contains(id); }, "the reply to " + command);
    const Json reply = watch_.replies[id];
    require(reply["ok"] == true, command + " to succeed, got " + reply.dump());
    return reply;
  }

  void wait_until(const std::function<bool()>& done, const std::string& what) {
    // One deadline covers the whole wait; a host that keeps writing unrelated lines cannot extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + step_patience;
    // Asked before reading, so a condition met during an earlier wait returns at once instead of
    // waiting for a line that may not come.
    while (!done()) {
      auto line = host_.next_line(deadline);
      require(line.has_value(), what + " in time");
      watch_.observe(*line);
    }
  }

  void require(bool holds, const std::string& expected) const {
    if (holds) {
      return;
    }
    std::ostringstream message;
    message << "cycle " << number_ << " (" << name_of(kind_) << "): expected " << expected
            << "; last lines:";
    for (const auto& line : watch_.recent) {
      message << "\n  " << line;
    }
    throw std::runtime_error(message.str());
  }

  SoakHost& host_;
  CycleKind kind_;
  int number_;
  CycleWatch watch_;
};

// Reads the host's figures once agents, lingering children and the threads that follow them
// have ended: at once when they match `wanted`, else when they stop changing.
ProcessFigures settled_figures(pid_t pid, const ProcessFigures* wanted) {
  const auto deadline = std::chrono::steady_clock::now() + settle_limit;
  // The first reading only serves as the one to compare with; the earliest answer comes one
  // interval later.
  ProcessFigures last = read_process_figures(pid);
  int unchanged = 0;
  for (;;) {
    std::this_thread::sleep_for(settle_interval);
    const ProcessFigures now = read_process_figures(pid);
    // While a child is alive a reading can neither match nor count as stable. It is still kept as
    // the last one, so the first reading without children differs from it and starts the count at
    // 0.
    if (now.live_children == 0) {
      if (wanted != nullptr && same_holdings(now, *wanted)) {
        return now;
      }
      // Memory is left out of the comparison, or its small changes would keep restarting the
      // count.
      unchanged = same_holdings(now, last) ? unchanged + 1 : 0;
      if (unchanged >= settle_stable_readings) {
        return now;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Running out of time is no error here: the unsettled figures go back to the caller, whose
      // comparison then shows the difference.
      return now;
    }
    last = now;
  }
}

}  // namespace

std::string_view name_of(CycleKind kind) {
  switch (kind) {
    case CycleKind::normal:
      return "normal";
    case CycleKind::crash:
      return "crash";
    case CycleKind::flood:
      return "flood";
    case CycleKind::ignore_stop:
      return "ignore-stop";
    case CycleKind::lingering_child:
      return "lingering-child";
  }
  return "?";
}

SoakResult run_soak(const SoakOptions& options) {
  testing::TempFolder config_home;
  const auto program =
      options.host_program.empty() ? testing::bin_folder() / "native-host" : options.host_program;
  // The temporary folder is declared before the host and so is removed after it, when the host no
  // longer uses it.
  SoakHost host(program, {{"XDG_CONFIG_HOME", config_home.path().string()}});

  int number = 0;
  // What the host sets up once, on first use, would otherwise look like a leak. The numbering runs
  // on into the counted cycles, so a number in an error message includes the warm-up.
  for (const CycleKind kind : cycle_kinds) {
    CycleDriver(host, kind, number++).run();
  }
  SoakResult result;
  result.before = settled_figures(host.pid(), nullptr);

  const auto started = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < options.cycles; ++cycle) {
    // Also the position in the per-kind counts and times, which therefore follow the order of
    // cycle_kinds.
    const std::size_t index = static_cast<std::size_t>(cycle) % cycle_kinds.size();
    const auto cycle_started = std::chrono::steady_clock::now();
    CycleDriver(host, cycle_kinds[index], number++).run();
    ++result.cycles_of_kind[index];
    result.seconds_of_kind[index] +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cycle_started).count();
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.cycles = options.cycles;

  // Returns as soon as the first figures are met again; a host that leaked is watched until it
  // stops changing or the limit passes.
  result.after = settled_figures(host.pid(), &result.before);
  // Must come after the readings, which need the process alive.
  result.host_exit_code = host.close_and_wait(30s);
  return result;
}

std::string format_soak_result(const SoakResult& result) {
  std::ostringstream out;
  char line[160];
  std::snprintf(line, sizeof line, "%d cycles in %.1f s: %.1f cycles/s\n", result.cycles,
                result.seconds, result.seconds > 0 ? result.cycles / result.seconds : 0.0);
  out << line;
  for (std::size_t index = 0; index < cycle_kinds.size(); ++index) {
    const int count = result.cycles_of_kind[index];
    // The temporary string supplies the terminating NUL that a string_view does not promise, and
    // lives until the call returns. A kind with no cycles prints 0.0 instead of dividing by zero.
    std::snprintf(line, sizeof line, "  %-16s %5d cycles, %6.1f ms each on average\n",
                  std::string(name_of(cycle_kinds[index])).c_str(), count,
                  count > 0 ? 1000 * result.seconds_of_kind[index] / count : 0.0);
    out << line;
  }
  out << "  (figures read after one warm-up cycle of each kind, and after the last cycle)\n";
  // The long parameters widen the int figures to what %ld expects; the last column shows a sign,
  // so 12 before and 14 after gives +2.
  const auto row = [&](const char* name, long before, long after) {
    std::snprintf(line, sizeof line, "  %-24s %10ld %10ld %+10ld\n", name, before, after,
                  after - before);
    out << line;
  };
  std::snprintf(line, sizeof line, "  %-24s %10s %10s %10s\n", "host figure", "before", "after",
                "change");
  out << line;
  row("open descriptors", result.before.descriptors, result.after.descriptors);
  row("threads", result.before.threads, result.after.threads);
  row("zombie children", result.before.zombie_children, result.after.zombie_children);
  row("live children", result.before.live_children, result.after.live_children);
  row("resident memory (KiB)", result.before.resident_kib, result.after.resident_kib);
  out << "  host exit code " << result.host_exit_code << '\n';
  return out.str();
}

}  // namespace vediz::soak
