#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace agent_sim {

enum class LogLevel { debug, info, warn, error };
enum class Stream { out, err };

std::optional<LogLevel> parse_log_level(std::string_view text);

// The agent's report about itself, as the desktop reads it from a state line.
struct RuntimeState {
  std::string status;
  bool accepting_requests = false;
  std::optional<std::string> node_id;
  std::optional<std::string> stop_reason;
  std::optional<std::string> last_error;
};

// Compact JSON text. Bytes that are not UTF-8 (a node name or path can hold them) become U+FFFD
// instead of aborting the agent.
std::string compact_json(const nlohmann::ordered_json& json);

inline constexpr std::string_view kStateLinePrefix = "@brindle/provider-state ";

// Compact JSON with the members in a fixed order; absent members are left out.
std::string runtime_state_json(const RuntimeState& state);
std::string format_state_line(const RuntimeState& state);

struct LogRecord {
  LogLevel level = LogLevel::info;
  std::string_view event;
  // Free text after the event name, for people reading the log.
  std::string_view message = {};
  // Printed as compact JSON at the end of the line, where the desktop looks for counts.
  nlohmann::ordered_json fields = nullptr;
};

// "<UTC time> <LEVEL> <event> [message] [json]", without a line feed.
std::string format_log_line(std::chrono::system_clock::time_point time, const LogRecord& record);

// Everything the agent prints goes through here. Each line is written whole and at once, with
// no buffering, so the desktop sees it as soon as it happens.
//
// Write failures are dropped on purpose: when the desktop stops reading, the agent must go on
// supplying and still obey its control file, and there is nobody left to tell.
class AgentOutput {
 public:
  AgentOutput(LogLevel threshold, std::optional<std::filesystem::path> state_path);

  // debug and info go to standard output, warn and error to standard error.
  void log(const LogRecord& record);
  // Emits the state line and rewrites the state file.
  void report_state(const RuntimeState& state);
  // Bytes written exactly as given; the caller supplies whole lines.
  void write_raw(Stream stream, std::string_view bytes);

 private:
  LogLevel threshold_;
  std::optional<std::filesystem::path> state_path_;
};

}  // namespace agent_sim
