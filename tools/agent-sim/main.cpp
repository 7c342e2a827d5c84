// ferrule: a stand-in for the provider agent that the desktop supervises. It speaks the agent's
// command line, state lines, log vocabulary and control file, and acts out scenarios chosen
// through AGENT_SIM_* environment variables (see README.md beside this file).

#include <string>
#include <variant>
#include <vector>

#include "tools/agent-sim/agent_script.h"
#include "tools/agent-sim/lingering_child.h"
#include "tools/agent-sim/one_shot.h"
#include "tools/agent-sim/sim_settings.h"
#include "tools/agent-sim/sim_system.h"
#include "tools/agent-sim/start_flags.h"
#include "tools/agent-sim/usage.h"

namespace {

// Handed to read_sim_settings as its lookup, which keeps the settings code free of direct calls to
// the process environment.
std::optional<std::string> read_environment(std::string_view name) {
  return agent_sim::environment_variable(name);
}

// Flags are parsed before the environment, so a bad flag is the error reported when both are
// wrong. run_agent is reached only with both results valid, which the two std::get calls rely on.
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
  // A variable that is set but empty counts as unset, so run_agent never receives an empty
  // version.
  if (desktop_version && desktop_version->empty()) {
    desktop_version.reset();
  }
  return agent_sim::run_agent(std::get<agent_sim::StartFlags>(parsed),
                              std::get<agent_sim::SimSettings>(settings), desktop_version);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything that can print, usage errors included, because it sets how the output
  // streams and failed pipe writes behave.
  agent_sim::prepare_agent_process();

  auto arguments = agent_sim::command_arguments(argc, argv);
  if (arguments.empty()) {
    return agent_sim::fail_with_usage("missing command");
  }
  const std::string verb = arguments.front();
  // The handlers below get only what follows the verb.
  arguments.erase(arguments.begin());
  // Tried ahead of the public verbs. On POSIX it never yields a code; on Windows a child ends here
  // with its own exit code.
  if (const auto code = agent_sim::run_as_lingering_child(verb, arguments)) {
    return *code;
  }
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
