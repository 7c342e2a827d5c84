/*
 * Carries the server's state to the `healthcheck` command and judges it there. The running server
 * answers with status_json; the command reads that text back with parse_status_json and passes the
 * result to judge_health. Phases, reasons and agent states travel as names, and both directions
 * use the same name functions, so a key or a name is part of the format between the two processes.
 * agent_state_of reduces a supervisor record to the four agent states used throughout.
 */
#include "native/server/server_status.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace vediz::server {
namespace {

using Json = nlohmann::ordered_json;
using lending::LendingPhase;
using lending::ReasonCode;

// Reverses a name function by trying it on each listed value, so a value left out of its list can
// be written but not read back.
template <typename Value, std::size_t Count, typename Name>
std::optional<Value> value_named(const std::array<Value, Count>& values, std::string_view text,
                                 Name name) {
  for (const auto value : values) {
    if (name(value) == text) {
      return value;
    }
  }
  return std::nullopt;
}

std::string paused_by_text(const std::vector<ReasonCode>& codes) {
  std::string text;
  for (const auto code : codes) {
    text += (text.empty() ? "" : ", ") + std::string(lending::reason_code_name(code));
  }
  return text;
}

}  // namespace

std::string_view agent_state_name(AgentState state) {
  switch (state) {
    case AgentState::stopped:
      return "stopped";
    case AgentState::starting:
      return "starting";
    case AgentState::running:
      return "running";
    case AgentState::stopping:
      return "stopping";
  }
  return "stopped";
}

AgentState agent_state_of(const provider_process::SupervisorRecord& record) {
  // Checked before the agent's own report, so a "ready" still on record does not hide that a stop
  // is under way.
  if (record.status == provider_process::status_stopping) {
    return AgentState::stopping;
  }
  if (record.status == "starting") {
    return AgentState::starting;
  }
  if (record.status != provider_process::status_running) {
    return AgentState::stopped;
  }
  // The process is up but has not reported yet.
  if (!record.runtime) {
    return AgentState::starting;
  }
  const auto& said = record.runtime->status;
  if (said == "ready" || said == "degraded" || said == "reporting") {
    return AgentState::running;
  }
  // An agent that says "stopped" while its process is still recorded as running counts as
  // stopping.
  if (said == "stopping" || said == "stopped") {
    return AgentState::stopping;
  }
  // Any other word from the agent counts as starting, so an unfamiliar one is never taken for
  // ready.
  return AgentState::starting;
}

std::string status_json(const ServerStatus& status) {
  Json paused_by = Json::array();
  for (const auto code : status.lending.paused_by) {
    paused_by.push_back(lending::reason_code_name(code));
  }
  Json gpus = Json::array();
  for (const auto& gpu : status.lending.gpus) {
    Json entry{{"id", gpu.id}, {"name", gpu.name}, {"asleep", gpu.asleep}};
    // A missing reading is written as null, so the key is there either way. The power goes out as
    // a ratio: 45 percent becomes 0.45.
    entry["temperatureCelsius"] = gpu.temperature_celsius ? Json(*gpu.temperature_celsius) : Json();
    entry["powerRatio"] = gpu.power_percent ? Json(*gpu.power_percent / 100.0) : Json();
    gpus.push_back(std::move(entry));
  }
  const auto& counts = status.activity;
  Json json{
      {"version", status.version},
      {"target", status.target},
      {"managedProfile", status.managed_profile},
      {"lending",
       {{"wanted", status.lending.wanted},
        {"phase", lending::phase_name(status.lending.phase)},
        {"pausedBy", std::move(paused_by)},
        {"restartPending", status.lending.restart_pending},
        {"restartsGivenUp", status.lending.restarts_given_up},
        {"versionRefused", status.lending.version_refused},
        {"crashRestarts", status.lending.crash_restarts}}},
      {"agent",
       {{"state", agent_state_name(status.agent)}, {"forSeconds", status.agent_state_for.count()}}},
      {"counts",
       {{"agentStarts", counts.starts},
        {"tasksTaken", counts.tasks_taken},
        {"tasksSettled", counts.tasks_settled},
        {"logLines", counts.log_lines},
        {"droppedLines", counts.dropped_lines}}},
      {"tabs", status.tabs},
      {"gpus", std::move(gpus)}};
  // Replaces invalid UTF-8, for instance in a GPU's name, where the default handler would throw
  // and leave no answer at all.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ServerStatus> parse_status_json(std::string_view text) {
  // Broken text gives a discarded value instead of an exception; that is not an object, so the
  // check below refuses it along with other JSON. The GPUs are not read back, as judge_health does
  // not use them.
  const auto json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const Failure bad{"the server's answer is not a status it knows"};
  if (!json.is_object()) {
    return bad;
  }
  // at() throws for a missing key and get() for a wrong type, so one absent field refuses the
  // whole answer. A field added here must be written by status_json too.
  try {
    ServerStatus status;
    status.version = json.at("version").get<std::string>();
    status.target = json.at("target").get<std::string>();
    status.managed_profile = json.at("managedProfile").get<bool>();
    const auto& lent = json.at("lending");
    status.lending.wanted = lent.at("wanted").get<bool>();
    const auto phase =
        value_named(all_lending_phases, lent.at("phase").get<std::string>(), lending::phase_name);
    if (!phase) {
      return bad;
    }
    status.lending.phase = *phase;
    for (const auto& code : lent.at("pausedBy")) {
      const auto reason =
          value_named(all_reason_codes, code.get<std::string>(), lending::reason_code_name);
      if (!reason) {
        return bad;
      }
      status.lending.paused_by.push_back(*reason);
    }
    status.lending.restart_pending = lent.at("restartPending").get<bool>();
    status.lending.restarts_given_up = lent.at("restartsGivenUp").get<bool>();
    status.lending.version_refused = lent.at("versionRefused").get<bool>();
    status.lending.crash_restarts = lent.at("crashRestarts").get<std::uint64_t>();
    const auto& agent = json.at("agent");
    const auto state =
        value_named(all_agent_states, agent.at("state").get<std::string>(), agent_state_name);
    if (!state) {
      return bad;
    }
    status.agent = *state;
    status.agent_state_for = std::chrono::seconds(agent.at("forSeconds").get<std::int64_t>());
    const auto& counts = json.at("counts");
    // Filled by position: all five are the same type, so a swapped pair would still compile.
    status.activity = {
        counts.at("agentStarts").get<std::uint64_t>(), counts.at("tasksTaken").get<std::uint64_t>(),
        counts.at("tasksSettled").get<std::uint64_t>(), counts.at("logLines").get<std::uint64_t>(),
        counts.at("droppedLines").get<std::uint64_t>()};
    status.tabs = json.at("tabs").get<std::size_t>();
    return status;
  } catch (const nlohmann::json::exception&) {
    return bad;
  }
}

// The first matching case decides, so the order is the rule: the two lasting failures outrank a
// pause, and a pause outranks lending being off.
HealthVerdict judge_health(const ServerStatus& status, Probe probe) {
  const auto& lent = status.lending;
  const std::string agent(agent_state_name(status.agent));
  if (lent.restarts_given_up) {
    return {false, "the agent ended on its own too often; automatic restarts have stopped"};
  }
  if (lent.version_refused) {
    return {false, "the platform refused this version of the agent"};
  }
  if (lent.phase == LendingPhase::paused) {
    return {true,
            "lending paused by the rules (" + paused_by_text(lent.paused_by) + "); agent " + agent};
  }
  // With no lending wanted the agent's state is reported but not judged, so even the ready probe
  // passes.
  if (!lent.wanted || lent.phase == LendingPhase::not_lending) {
    return {true, "lending off; agent " + agent};
  }
  if (status.agent == AgentState::running) {
    return {true, "lending; agent running"};
  }
  // A pending restart counts here whatever state the agent is in. The alive probe passes with no
  // time limit; the ready probe waits for running.
  if (status.agent == AgentState::starting || lent.restart_pending) {
    const std::string line =
        lent.restart_pending ? "lending; agent restart pending" : "lending; agent starting";
    if (probe == Probe::ready) {
      return {false, line + ", not ready yet"};
    }
    return {true, line};
  }
  // What is left is an agent stopped or stopping with no restart pending. Within
  // agent_settling_time that may be a passing state, so the alive probe still accepts it; from
  // then on both probes fail.
  if (status.agent_state_for < agent_settling_time) {
    return {probe == Probe::alive, "lending; agent " + agent + " for " +
                                       std::to_string(status.agent_state_for.count()) + " s"};
  }
  return {false, "lending is wanted but the agent has been " + agent + " for " +
                     std::to_string(status.agent_state_for.count()) + " s"};
}

}  // namespace vediz::server
