#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace agent_sim {

// Starts a child that shares the agent's standard output and standard error and keeps them open
// until `linger` after the agent has ended (however it ends), then writes one last line and
// exits. Returns the child's process id, or the system's error text.
std::variant<std::uint32_t, std::string> start_lingering_child(std::chrono::milliseconds linger);

// Where there is no fork the child is this program started again with a command of its own;
// when `command` is that command, this plays the child and gives its exit code.
std::optional<int> run_as_lingering_child(const std::string& command,
                                          const std::vector<std::string>& arguments);

}  // namespace agent_sim
