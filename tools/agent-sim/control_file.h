#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/agent-sim/sim_system.h"

namespace agent_sim {

// {"command":"stop","reason":"..."}: the one command the desktop writes.
struct StopCommand {
  std::optional<std::string> reason;
};

// A JSON object whose `command` is "stop" and whose `reason`, when present, is a string.
std::optional<StopCommand> parse_stop_command(std::string_view text);

// One new look at the control file: its new content, or why it could not be read.
struct ControlFileChange {
  std::string content;
  std::optional<std::string> read_error;
};

// Watches the file the desktop writes its stop command into. Only changes are reported, so a
// command is acted on (or complained about) once.
class ControlFileWatcher {
 public:
  explicit ControlFileWatcher(std::filesystem::path path);

  // A stop command left over from an earlier run must not end this one, so whatever is there
  // at start is removed. When it cannot be removed it is ignored until it is written again;
  // the returned text says why it stayed.
  std::optional<std::string> discard_stale_content();

  std::optional<ControlFileChange> poll();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<FileIdentity> stale_identity_;
  std::optional<ControlFileChange> last_seen_;
};

}  // namespace agent_sim
