#pragma once

#include <optional>
#include <string_view>

#include "native/provider_process/runtime_snapshot.h"

namespace vediz::provider_process {

inline constexpr std::string_view state_line_prefix = "@brindle/provider-state ";

// The agent's runtime record when the line is a well-formed state line; otherwise the line is
// ordinary output.
std::optional<ProviderRuntimeSnapshot> parse_state_line(std::string_view line);

}  // namespace vediz::provider_process
