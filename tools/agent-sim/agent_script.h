#pragma once

#include <optional>
#include <string>

#include "tools/agent-sim/sim_settings.h"
#include "tools/agent-sim/start_flags.h"

namespace agent_sim {

// Plays one supply run from boot to exit and returns the exit code: state lines, log lines and
// the chosen scenario, obeying the control file throughout.
int run_agent(const StartFlags& flags, const SimSettings& settings,
              const std::optional<std::string>& desktop_version);

}  // namespace agent_sim
