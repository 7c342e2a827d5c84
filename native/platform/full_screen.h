#pragma once

#include <memory>
#include <optional>

namespace vediz::platform {

// Whether a program fills the screen now (a game, a presentation, a video in full screen).
// Not thread-safe; keeps its connection to the display between reads.
class FullScreenReader {
 public:
  FullScreenReader();
  ~FullScreenReader();
  FullScreenReader(const FullScreenReader&) = delete;
  FullScreenReader& operator=(const FullScreenReader&) = delete;

  // Nothing when there is no display to ask.
  std::optional<bool> read();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vediz::platform
