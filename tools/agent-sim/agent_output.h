#pragma once

#include <chrono>
#include <cstdint>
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

// From now on every line this process (and a child it forks) writes whole to either output is
// also appended to `path` as {"stream":"stdout"|"stderr","line":...}, so a test can check that
// each line the agent wrote reached the reader. Returns the system's error text on failure.
std::optional<std::string> record_transcript_to(const std::filesystem::path& path);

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
  // Bytes written exactly as given; the caller supplies whole lines. A piece after the last line
  // feed counts as a line of its own for the transcript and the count.
  void write_raw(Stream stream, std::string_view bytes);
  // Ends the stream for its reader (the descriptor then points at /dev/null, so no later file
  // takes its number). Log lines meant for a closed standard output go to standard error;
  // state lines and raw bytes for it are dropped.
  void close_stream(Stream stream);
  // Lines written to the stream so far (writes that failed are not counted).
  std::uint64_t lines_written(Stream stream) const;

 private:
  bool closed(Stream stream) const;

  LogLevel threshold_;
  std::optional<std::filesystem::path> state_path_;
  bool closed_[2] = {false, false};
  std::uint64_t lines_written_[2] = {0, 0};
};

}  // namespace agent_sim
