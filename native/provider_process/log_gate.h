#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "native/platform/result.h"
#include "native/provider_process/process_state.h"
#include "native/provider_process/provider_host.h"

namespace vediz::provider_process {

inline constexpr std::size_t held_log_line_limit = 500;

// Sends the line to the page now, or holds it back while the log stream is hidden.
void publish_log_line(const ProviderHost& host, ProviderProcessState& state,
                      std::string_view stream, std::string line);

// Switching to visible replays what was held: first a notice when older lines were dropped,
// then the held lines in arrival order.
Result<void> set_log_stream_visible(const ProviderHost& host, ProviderProcessState& state,
                                    bool visible);

std::string omitted_lines_notice(std::uint64_t omitted, std::size_t replayed);

}  // namespace vediz::provider_process
