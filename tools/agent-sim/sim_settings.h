#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tools/agent-sim/usage.h"

namespace agent_sim {

// What the simulated agent acts out after it starts.
enum class Scenario {
  normal,
  crash,
  flood,
  images,
  invalid_utf8,
  ignore_stop,
  version_too_old,
  capacity_unverified,
  slow_exit,
  lingering_child,
  close_stdout,
  long_line,
};

std::string_view scenario_name(Scenario scenario);

// Knobs for tests and demos, read from AGENT_SIM_* environment variables.
struct SimSettings {
  Scenario scenario = Scenario::normal;
  // Pause between start-up phases.
  std::chrono::milliseconds step{150};
  // Time between simulated tasks in `normal`; zero means no tasks.
  std::chrono::milliseconds task_interval{4000};
  std::uint64_t flood_lines = 100000;
  // Lines per second `flood` keeps to; zero writes them as fast as the pipe takes them.
  std::uint64_t flood_rate = 0;
  // Absent: run until stopped or killed.
  std::optional<std::chrono::milliseconds> lifetime;
  // How long `slow-exit` takes between the stop request and its exit.
  std::chrono::milliseconds exit_delay{3000};
  // How long the `lingering-child` child outlives the agent.
  std::chrono::milliseconds linger{1000};
  // Size in bytes of the line `long-line` writes without a line feed.
  std::uint64_t long_line_bytes = std::uint64_t{10} * 1024 * 1024;
  // File every written output line is also appended to; absent: none.
  std::optional<std::filesystem::path> transcript;
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// An unset or empty variable keeps its default; anything unreadable is an error, so a typo in
// a test setup shows instead of silently running the default.
std::variant<SimSettings, UsageError> read_sim_settings(const EnvironmentLookup& environment);

}  // namespace agent_sim
