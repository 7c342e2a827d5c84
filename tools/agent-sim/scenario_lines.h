#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/agent-sim/agent_output.h"

namespace agent_sim {

// Fixed log content of the scenarios that exist to exercise the desktop's output handling.
struct ScriptedLine {
  LogLevel level;
  std::string_view event;
  std::string message;
};

// "flood.line <number> <written at, Unix milliseconds> xxx...", 100 bytes with its line feed
// while the number has 8 digits and the time 13. The time lets a reader see how late it shows it.
std::string flood_line(std::uint64_t number, std::int64_t written_at_unix_ms);

// Inline base64 images: one alone, two in one line, an svg+xml one, and one far longer than a
// log line may be once shown.
std::vector<ScriptedLine> image_lines();

// Lines with bytes that are not UTF-8 on standard output, then valid lines on both streams.
std::vector<ScriptedLine> invalid_utf8_lines();

}  // namespace agent_sim
