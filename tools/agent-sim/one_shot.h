#pragma once

#include <string>
#include <vector>

namespace agent_sim {

// The short verbs answer on standard output and return the process exit code. Machine-readable
// answers are one JSON line {"ok":...,"command":...,"data":...}.
int run_models_command(const std::vector<std::string>& arguments);
int run_preflight_command(const std::vector<std::string>& arguments);

}  // namespace agent_sim
