#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::provider_process {

// The stop reason a leftover agent is given: the app that started it has started again.
inline constexpr std::string_view leftover_stop_reason = "desktop_restarted";

enum class LeftoverAgent { none, stopped };

// An agent that an earlier run of the app started and left running (the app was killed or
// crashed; the agent outlives it by design) is asked to stop through its control file and waited
// for, so that the new run does not lend beside it. A process id that no longer names our agent
// program (it ended; the id was reused) is left alone. Still running after `wait`: an error.
Result<LeftoverAgent> stop_leftover_agent(std::uint32_t pid,
                                          const std::filesystem::path& control_file,
                                          std::chrono::milliseconds wait);

}  // namespace vediz::provider_process
