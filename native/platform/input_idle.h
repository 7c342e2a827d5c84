#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace vediz::platform {

struct InputIdle {
  std::chrono::milliseconds idle{0};  // since the last keyboard or mouse input of the session
  std::string_view source;            // which source answered: "x11", "mutter", "screensaver",
                                      // "logind", "windows"
};

// Asks the user's session how long it has had no input. The sources are tried in a fixed order
// on every read and the first that answers wins, so a session that gains or loses a source (an
// X server started later) is followed. Connections are opened once and kept. Not thread-safe.
class InputIdleReader {
 public:
  InputIdleReader();
  ~InputIdleReader();
  InputIdleReader(const InputIdleReader&) = delete;
  InputIdleReader& operator=(const InputIdleReader&) = delete;

  // Nothing when no source answers (no session: a server, a service).
  std::optional<InputIdle> read();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vediz::platform
