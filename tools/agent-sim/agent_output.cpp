/*
 * Formats log records and runtime states as text lines and puts them on standard output or
 * standard error. Both log and report_state end in write_raw, which writes first and then, if that
 * succeeded, counts the lines and copies them to the transcript. The transcript descriptor is
 * shared by the whole process, while closed flags and line counts belong to one AgentOutput.
 * record_transcript_to therefore has to run before the first line that a transcript should hold.
 * report_state also replaces the state file, and a failure there comes back as a log line.
 */
#include "tools/agent-sim/agent_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tools/agent-sim/sim_system.h"

namespace agent_sim {
namespace {

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warn:
      return "WARN";
    case LogLevel::error:
      return "ERROR";
  }
  return "INFO";
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // The whole seconds are taken off first, so that less than 1000 ms is left: 1.007 s after the
  // epoch splits into 1 and 7 and prints as 1970-01-01T00:00:01.007Z.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds);
  const std::time_t whole_seconds = static_cast<std::time_t>(seconds.count());
  const std::tm utc = utc_calendar_time(whole_seconds);
  char text[32];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis_text[8];
  // NOLINTNEXTLINE(cert-err33-c): below a second, three digits: ".999Z" fits
  std::snprintf(millis_text, sizeof millis_text, ".%03dZ", static_cast<int>(millis.count()));
  return std::string(text, length) + millis_text;
}

// Stays -1 until record_transcript_to succeeds; a negative value turns the transcript off.
int transcript_descriptor = -1;

std::size_t stream_index(Stream stream) {
  return stream == Stream::out ? 0 : 1;
}

int stream_descriptor(Stream stream) {
  return standard_descriptor(stream == Stream::err);
}

// Calls `each` with every line of `bytes`, a piece after the last line feed included.
template <typename Each>
void for_each_line(std::string_view bytes, Each each) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    each(bytes.substr(0, end));
    // Without a line feed the rest is dropped, which ends the loop. So "a\n\nb" yields a, an empty
    // line and b, while "a\n" yields just a.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
}

void append_to_transcript(Stream stream, std::string_view bytes) {
  if (transcript_descriptor < 0) {
    return;
  }
  // Gathered into one string first, so a batch of many lines costs one write_all call instead of
  // one per line.
  std::string records;
  for_each_line(bytes, [&](std::string_view line) {
    nlohmann::ordered_json record;
    record["stream"] = stream == Stream::out ? "stdout" : "stderr";
    record["line"] = std::string(line);
    records += compact_json(record) + '\n';
  });
  write_all(transcript_descriptor, records);
}

// Readers of the state file never see half a record: the new content replaces the old in one
// rename. Returns the system's error text on failure.
std::optional<std::string> replace_file(const std::filesystem::path& path,
                                        std::string_view content) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  const auto opened = open_for_writing(temporary, /*append=*/false);
  if (opened.descriptor < 0) {
    return opened.error;
  }
  const bool written = write_all(opened.descriptor, content);
  // The text is fetched before the close, because closing may overwrite errno. When both steps
  // fail, the write error is the one returned.
  const std::string write_error = written ? std::string() : std::strerror(errno);
  const bool closed = close_descriptor(opened.descriptor);
  const std::string close_error = closed ? std::string() : std::strerror(errno);
  if (!written || !closed) {
    (void)remove_file(temporary);
    return written ? close_error : write_error;
  }
  if (auto failure = replace_by(temporary, path)) {
    (void)remove_file(temporary);
    return failure;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> record_transcript_to(const std::filesystem::path& path) {
  // Appending keeps the lines of a forked child that shares the descriptor in one sequence.
  const auto opened = open_for_writing(path, /*append=*/true);
  if (opened.descriptor < 0) {
    return opened.error;
  }
  transcript_descriptor = opened.descriptor;
  return std::nullopt;
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
  if (text == "debug") {
    return LogLevel::debug;
  }
  if (text == "info") {
    return LogLevel::info;
  }
  if (text == "warn") {
    return LogLevel::warn;
  }
  if (text == "error") {
    return LogLevel::error;
  }
  return std::nullopt;
}

std::string compact_json(const nlohmann::ordered_json& json) {
  // -1 keeps everything on one line, and false leaves non-ASCII characters as UTF-8 instead of
  // escaping them.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string runtime_state_json(const RuntimeState& state) {
  // ordered_json keeps insertion order, so the order of the assignments below is the order in the
  // output. A fresh boot gives {"status":"booting","acceptingRequests":false}.
  nlohmann::ordered_json json;
  json["status"] = state.status;
  json["acceptingRequests"] = state.accepting_requests;
  if (state.node_id) {
    json["nodeId"] = *state.node_id;
  }
  if (state.stop_reason) {
    json["stopReason"] = *state.stop_reason;
  }
  if (state.last_error) {
    json["lastError"] = *state.last_error;
  }
  return compact_json(json);
}

std::string format_state_line(const RuntimeState& state) {
  return std::string(kStateLinePrefix) + runtime_state_json(state);
}

std::string format_log_line(std::chrono::system_clock::time_point time, const LogRecord& record) {
  std::string line = utc_timestamp(time);
  line += ' ';
  line += level_name(record.level);
  line += ' ';
  line += record.event;
  if (!record.message.empty()) {
    line += ' ';
    line += record.message;
  }
  // Null means that no fields were given. An empty object is not null and would print as {}.
  if (!record.fields.is_null()) {
    line += ' ';
    line += compact_json(record.fields);
  }
  return line;
}

AgentOutput::AgentOutput(LogLevel threshold, std::optional<std::filesystem::path> state_path)
    : threshold_(threshold), state_path_(std::move(state_path)) {}

void AgentOutput::log(const LogRecord& record) {
  // Relies on LogLevel being declared from least to most severe: with threshold warn (2), info (1)
  // is dropped.
  if (record.level < threshold_) {
    return;
  }
  const Stream stream =
      record.level >= LogLevel::warn || closed(Stream::out) ? Stream::err : Stream::out;
  write_raw(stream, format_log_line(std::chrono::system_clock::now(), record) + '\n');
}

void AgentOutput::report_state(const RuntimeState& state) {
  write_raw(Stream::out, format_state_line(state) + '\n');
  if (!state_path_) {
    return;
  }
  // The failure is logged and not retried. log does not touch the state file, so this cannot loop.
  if (const auto error = replace_file(*state_path_, runtime_state_json(state) + '\n')) {
    log({.level = LogLevel::warn,
         .event = "agent.state_file.write_failed",
         .fields = {{"path", path_to_utf8(*state_path_)}, {"error", *error}}});
  }
}

void AgentOutput::write_raw(Stream stream, std::string_view bytes) {
  // A closed stream or a failed write leaves before the count and the transcript, so neither
  // claims a line that did not go out whole.
  if (closed(stream) || !write_all(stream_descriptor(stream), bytes)) {
    return;
  }
  for_each_line(bytes, [&](std::string_view) { ++lines_written_[stream_index(stream)]; });
  append_to_transcript(stream, bytes);
}

void AgentOutput::close_stream(Stream stream) {
  if (closed(stream)) {
    return;
  }
  redirect_to_null_device(stream_descriptor(stream));
  closed_[stream_index(stream)] = true;
}

std::uint64_t AgentOutput::lines_written(Stream stream) const {
  return lines_written_[stream_index(stream)];
}

bool AgentOutput::closed(Stream stream) const {
  return closed_[stream_index(stream)];
}

}  // namespace agent_sim
