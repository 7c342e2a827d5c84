#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "native/provider_process/runtime_snapshot.h"

namespace vediz::provider_process {

inline constexpr std::string_view provider_event_channel = "provider-process-event";

inline constexpr std::string_view stdout_stream = "stdout";
inline constexpr std::string_view stderr_stream = "stderr";
inline constexpr std::string_view system_stream = "system";

struct StartedEvent {
  std::uint32_t pid = 0;
};

struct LogEvent {
  std::string_view stream;  // one of the three stream names above
  std::string line;
};

struct ExitedEvent {
  std::optional<std::int32_t> exit_code;
};

struct RuntimeStateEvent {
  std::uint32_t pid = 0;
  ProviderRuntimeSnapshot snapshot;
};

using ProviderProcessEvent = std::variant<StartedEvent, LogEvent, ExitedEvent, RuntimeStateEvent>;

// The event's JSON payload: `type` first, then the variant's members in their fixed order.
std::string to_json_text(const ProviderProcessEvent& event);

}  // namespace vediz::provider_process
