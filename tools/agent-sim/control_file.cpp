/*
 * Finds the stop command in a file that another process writes. poll compares the file with what
 * it saw last and returns just the changes, whose text parse_stop_command then judges.
 * discard_stale_content has to run before the first poll, because it records the left-over file
 * that poll must skip.
 */
#include "tools/agent-sim/control_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace agent_sim {

std::optional<StopCommand> parse_stop_command(std::string_view text) {
  // Invalid JSON gives a discarded value here instead of an exception, and the is_object test
  // turns it down.
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) {
    return std::nullopt;
  }
  const auto command = json.find("command");
  if (command == json.end() || !command->is_string() || *command != "stop") {
    return std::nullopt;
  }
  StopCommand stop;
  const auto reason = json.find("reason");
  // A null reason counts as none, but {"command":"stop","reason":5} is rejected as a whole.
  if (reason != json.end() && !reason->is_null()) {
    if (!reason->is_string()) {
      return std::nullopt;
    }
    stop.reason = reason->get<std::string>();
  }
  return stop;
}

ControlFileWatcher::ControlFileWatcher(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<std::string> ControlFileWatcher::discard_stale_content() {
  auto reason = remove_file(path_);
  if (reason) {
    stale_identity_ = identify_file(path_);
  }
  return reason;
}

std::optional<ControlFileChange> ControlFileWatcher::poll() {
  const auto identity = identify_file(path_);
  if (!identity) {
    return std::nullopt;
  }
  if (stale_identity_) {
    if (*identity == *stale_identity_) {
      return std::nullopt;
    }
    stale_identity_.reset();
  }
  ControlFileChange change;
  std::ifstream file(path_, std::ios::binary);
  if (file) {
    std::ostringstream content;
    content << file.rdbuf();
    change.content = content.str();
  } else {
    change.read_error = std::strerror(errno);
  }
  // last_seen_ outlives a missing file, so the same command deleted and written again is not
  // reported twice.
  if (last_seen_ && last_seen_->content == change.content &&
      last_seen_->read_error == change.read_error) {
    return std::nullopt;
  }
  last_seen_ = change;
  return change;
}

}  // namespace agent_sim
