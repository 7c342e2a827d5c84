// ferrule: a stand-in for the provider agent that the desktop supervises. It speaks the agent's
// command line, state lines, log vocabulary and control file, and acts out scenarios chosen
// through AGENT_SIM_* environment variables (see README.md beside this file).

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "tools/agent-sim/agent_script.h"
#include "tools/agent-sim/one_shot.h"
#include "tools/agent-sim/sim_settings.h"
#include "tools/agent-sim/start_flags.h"
#include "tools/agent-sim/usage.h"

namespace {

std::optional<std::string> read_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

int run_start(const std::vector<std::string>& arguments) {
  const auto parsed = agent_sim::parse_start_command(arguments);
  if (const auto* error = std::get_if<agent_sim::UsageError>(&parsed)) {
    return agent_sim::fail_with_usage(error->message);
  }
  const auto settings = agent_sim::read_sim_settings(read_environment);
  if (const auto* error = std::get_if<agent_sim::UsageError>(&settings)) {
    return agent_sim::fail_with_usage(error->message);
  }
  auto desktop_version = read_environment("PROVIDER_AGENT_DESKTOP_VERSION");
  if (desktop_version && desktop_version->empty()) {
    desktop_version.reset();
  }
  return agent_sim::run_agent(std::get<agent_sim::StartFlags>(parsed),
                              std::get<agent_sim::SimSettings>(settings), desktop_version);
}

}  // namespace

int main(int argc, char** argv) {
  // A desktop that went away must not take the agent with it: failed writes are ignored and
  // the control file still ends the run.
  std::signal(SIGPIPE, SIG_IGN);

  if (argc < 2) {
    return agent_sim::fail_with_usage("missing command");
  }
  const std::string verb = argv[1];
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  if (verb == "start") {
    return run_start(arguments);
  }
  if (verb == "models") {
    return agent_sim::run_models_command(arguments);
  }
  if (verb == "preflight") {
    return agent_sim::run_preflight_command(arguments);
  }
  return agent_sim::fail_with_usage("unknown command '" + verb + "'");
}
