/*
 * Recognises agent log lines that report a task taken or settled, and copies the atomic counters
 * into plain numbers. A line goes through a quick letter test, is lowered once, and is then tried
 * against the event words and the lease form. No state is kept between lines.
 */
#include "native/provider_process/agent_activity.h"

#include <cstddef>
#include <string>

namespace vediz::provider_process {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = lower(c);
  }
  return out;
}

// `word` standing as a whole word somewhere in `line` (both lower case).
bool has_word(std::string_view line, std::string_view word) {
  // The search resumes one character on, so a match inside a longer word does not hide a whole one
  // later in the line.
  for (auto at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
    // A dot or hyphen counts as a boundary: "x.task.settled" matches, "subtask.settled" does not.
    const bool starts = at == 0 || !word_character(line[at - 1]);
    const std::size_t end = at + word.size();
    const bool ends = end == line.size() || !word_character(line[end]);
    if (starts && ends) {
      return true;
    }
  }
  return false;
}

// "[lease:ID]" followed by white space, then the position after it.
std::string_view::size_type after_lease(std::string_view line, std::string_view::size_type from) {
  const auto open = line.find("[lease:", from);
  if (open == std::string_view::npos) {
    return open;
  }
  const auto close = line.find(']', open + 7);
  // 7 is the length of "[lease:", so this turns away an empty ID, "[lease:]".
  if (close == std::string_view::npos || close == open + 7) {
    return std::string_view::npos;
  }
  auto at = close + 1;
  const auto spaces = at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
    ++at;
  }
  return at == spaces ? std::string_view::npos : at;
}

bool lease_line(std::string_view line, bool settled) {
  for (auto open = line.find("[lease:"); open != std::string_view::npos;
       open = line.find("[lease:", open + 1)) {
    const auto at = after_lease(line, open);
    if (at == std::string_view::npos) {
      continue;
    }
    const auto rest = line.substr(at);
    if (!settled) {
      // 15 is the length of "request started"; the character after it must not continue the word,
      // so "request started_at" is no match.
      if (rest.starts_with("request started") && (rest.size() == 15 || !word_character(rest[15]))) {
        return true;
      }
    } else if (rest.starts_with("state -> ") &&
               rest.find("(request settled:") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Each counter is loaded on its own, so counts taken while threads are running may not belong to
// one instant.
AgentActivityCounts counts_of(const AgentActivity& activity) {
  return {activity.starts.load(), activity.tasks_taken.load(), activity.tasks_settled.load(),
          activity.log_lines.load(), activity.dropped_lines.load()};
}

TaskLine classify_task_line(std::string_view line) {
  // Most lines name no task at all: only those that might are lowered and searched.
  if (line.find_first_of("tTrR") == std::string_view::npos) {
    // Every phrase looked for contains a "t", so no line turned away here could have matched.
    return TaskLine::none;
  }
  const std::string text = lowered(line);
  // Tested first, so a line that fits both kinds counts as taken.
  if (has_word(text, "task.accepted") || lease_line(text, false)) {
    return TaskLine::taken;
  }
  if (has_word(text, "task.settled") || lease_line(text, true)) {
    return TaskLine::settled;
  }
  return TaskLine::none;
}

}  // namespace vediz::provider_process
