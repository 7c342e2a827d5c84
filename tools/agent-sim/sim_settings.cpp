/*
 * Turns environment text into a SimSettings value or a single usage error. The scenario is
 * resolved first, the numeric variables then go through one helper that checks syntax and upper
 * bound before storing, and the transcript path is taken last. The caller supplies the lookup
 * function, so results depend only on what it returns. Settings are built in a local value, and a
 * partly filled one is never handed out.
 */
#include "tools/agent-sim/sim_settings.h"

#include <array>
#include <charconv>

#include "tools/agent-sim/sim_system.h"

namespace agent_sim {
namespace {

struct ScenarioEntry {
  Scenario scenario;
  std::string_view name;
};

// Serves parsing, naming and the list of known names in the error text. A scenario missing here
// could not be selected, and scenario_name would report it as "normal".
constexpr std::array kScenarios = {
    ScenarioEntry{Scenario::normal, "normal"},
    ScenarioEntry{Scenario::crash, "crash"},
    ScenarioEntry{Scenario::flood, "flood"},
    ScenarioEntry{Scenario::images, "images"},
    ScenarioEntry{Scenario::invalid_utf8, "invalid-utf8"},
    ScenarioEntry{Scenario::ignore_stop, "ignore-stop"},
    ScenarioEntry{Scenario::version_too_old, "version-too-old"},
    ScenarioEntry{Scenario::capacity_unverified, "capacity-unverified"},
    ScenarioEntry{Scenario::slow_exit, "slow-exit"},
    ScenarioEntry{Scenario::lingering_child, "lingering-child"},
    ScenarioEntry{Scenario::close_stdout, "close-stdout"},
    ScenarioEntry{Scenario::long_line, "long-line"},
};

// Accepts decimal digits and nothing else: from_chars takes no leading space or plus sign, an
// unsigned target rules out a minus, and overflow is reported as an error. Comparing `end` rejects
// leftovers, so "150" gives 150 while "150ms", "-1" and an empty text give nothing.
std::optional<std::uint64_t> parse_whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Durations stay far from the clock's range, so deadlines never overflow (about 49 days).
constexpr std::uint64_t kLongestMillis = 4294967295;
constexpr std::uint64_t kMostLines = 1000000000;
constexpr std::uint64_t kLongestLineBytes = std::uint64_t{1024} * 1024 * 1024;

// Reads one numeric variable into `target`, leaving it alone when the variable is unset.
template <typename Target, typename Convert>
std::optional<UsageError> read_number(const EnvironmentLookup& environment, std::string_view name,
                                      std::uint64_t largest, Target& target, Convert convert) {
  const auto text = environment(name);
  if (!text || text->empty()) {
    return std::nullopt;
  }
  const auto value = parse_whole_number(*text);
  if (!value || *value > largest) {
    return UsageError{std::string(name) + " must be a whole number from 0 to " +
                      std::to_string(largest) + ", got '" + *text + "'"};
  }
  // Conversion runs only after the range check, so a converter never sees a value above `largest`.
  target = convert(*value);
  return std::nullopt;
}

// The signed cast cannot overflow because the callers cap the value at kLongestMillis.
std::chrono::milliseconds to_millis(std::uint64_t value) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(value));
}

// Names must match exactly, including case: "flood" is found, "Flood" yields an error that lists
// the valid names.
std::variant<Scenario, UsageError> read_scenario(const EnvironmentLookup& environment) {
  const auto text = environment("AGENT_SIM_SCENARIO");
  if (!text || text->empty()) {
    return Scenario::normal;
  }
  for (const auto& entry : kScenarios) {
    if (*text == entry.name) {
      return entry.scenario;
    }
  }
  std::string known;
  for (const auto& entry : kScenarios) {
    // The separator is added only once a name is present, so the list has no leading comma.
    known += known.empty() ? "" : ", ";
    known += entry.name;
  }
  return UsageError{"unknown AGENT_SIM_SCENARIO '" + *text + "' (known: " + known + ")"};
}

}  // namespace

std::string_view scenario_name(Scenario scenario) {
  for (const auto& entry : kScenarios) {
    if (entry.scenario == scenario) {
      return entry.name;
    }
  }
  // Reached only for a value that has no table entry.
  return "normal";
}

std::variant<SimSettings, UsageError> read_sim_settings(const EnvironmentLookup& environment) {
  SimSettings settings;
  auto scenario = read_scenario(environment);
  if (const auto* error = std::get_if<UsageError>(&scenario)) {
    return *error;
  }
  settings.scenario = std::get<Scenario>(scenario);

  const auto as_count = [](std::uint64_t value) { return value; };
  // Wrapping in an optional keeps an explicit 0 apart from an unset variable: the first is a
  // lifetime of zero, the second no limit.
  const auto as_lifetime = [](std::uint64_t value) {
    return std::optional<std::chrono::milliseconds>(to_millis(value));
  };
  // The readers all run, in the order written, while the array is filled; an early error does not
  // stop later ones. The loop then returns the first, so with both AGENT_SIM_STEP_MS and
  // AGENT_SIM_LINGER_MS malformed the message names AGENT_SIM_STEP_MS.
  const std::optional<UsageError> errors[] = {
      read_number(environment, "AGENT_SIM_STEP_MS", kLongestMillis, settings.step, to_millis),
      read_number(environment, "AGENT_SIM_TASK_INTERVAL_MS", kLongestMillis, settings.task_interval,
                  to_millis),
      read_number(environment, "AGENT_SIM_LINES", kMostLines, settings.flood_lines, as_count),
      read_number(environment, "AGENT_SIM_FLOOD_RATE", kMostLines, settings.flood_rate, as_count),
      read_number(environment, "AGENT_SIM_LIFETIME_MS", kLongestMillis, settings.lifetime,
                  as_lifetime),
      read_number(environment, "AGENT_SIM_EXIT_DELAY_MS", kLongestMillis, settings.exit_delay,
                  to_millis),
      read_number(environment, "AGENT_SIM_LINGER_MS", kLongestMillis, settings.linger, to_millis),
      read_number(environment, "AGENT_SIM_LONG_LINE_BYTES", kLongestLineBytes,
                  settings.long_line_bytes, as_count),
  };
  for (const auto& error : errors) {
    if (error) {
      return *error;
    }
  }
  // The path is only converted here; whether it can be opened is not checked at this point.
  if (const auto transcript = environment("AGENT_SIM_TRANSCRIPT");
      transcript && !transcript->empty()) {
    settings.transcript = path_from_utf8(*transcript);
  }
  return settings;
}

}  // namespace agent_sim
