/*
 * Prints a refusal with the usage text and leaves exiting to the caller.
 */
#include "tools/agent-sim/usage.h"

#include <iostream>

namespace agent_sim {

int fail_with_usage(std::string_view message) {
  std::cerr << "ferrule: error: " << message << "\n\n" << kUsageText << std::flush;
  return kUsageExitCode;
}

}  // namespace agent_sim
