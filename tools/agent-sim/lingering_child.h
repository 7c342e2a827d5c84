#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <variant>

namespace agent_sim {

// Forks a child that shares the agent's standard output and standard error and keeps them open
// until `linger` after the agent has ended (however it ends), then writes one last line and
// exits. Returns the child's id, or the system's error text.
std::variant<pid_t, std::string> start_lingering_child(std::chrono::milliseconds linger);

}  // namespace agent_sim
