/*
 * Builds log text without writing it: one function formats a numbered, time-stamped line padded to
 * a fixed size, and two return ready lists of level, event and message. The image list wraps
 * base64 text in data URLs, while the other mixes malformed and valid UTF-8. No state is kept, so
 * equal arguments give equal text.
 */
#include "tools/agent-sim/scenario_lines.h"

#include <cstdio>

namespace agent_sim {
namespace {

constexpr std::size_t kFloodLineBytes = 100;

constexpr std::string_view kTinyPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg"
    "==";
constexpr std::string_view kTinyJpeg = "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAEBAQ==";
constexpr std::string_view kTinySvg =
    "PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIxIiBoZWlnaHQ9IjEiLz4=";
// A multiple of four, so a run of this many 'A' characters is well-formed base64 without padding.
constexpr std::size_t kLargeImageChars = 30000;

std::string data_url(std::string_view subtype, std::string_view base64) {
  return "data:image/" + std::string(subtype) + ";base64," + std::string(base64);
}

}  // namespace

std::string flood_line(std::uint64_t number, std::int64_t written_at_unix_ms) {
  char head[64];
  // NOLINTNEXTLINE(cert-err33-c): two numbers of at most twenty digits and the words fit
  std::snprintf(head, sizeof head, "flood.line %08llu %lld ",
                static_cast<unsigned long long>(number),
                static_cast<long long>(written_at_unix_ms));
  std::string line = head;
  // One byte is reserved for the line feed. An 8-digit number and a 13-digit time make a head of
  // 34 bytes, so 65 fillers and the line feed bring it to 100.
  if (line.size() + 1 < kFloodLineBytes) {
    line.append(kFloodLineBytes - 1 - line.size(), 'x');
  }
  line += '\n';
  return line;
}

std::vector<ScriptedLine> image_lines() {
  return {
      {LogLevel::info, "runtime.vision.preview",
       "request=img-1 thumbnail " + data_url("png", kTinyPng) + " attached"},
      {LogLevel::info, "runtime.vision.compare",
       "left=" + data_url("png", kTinyPng) + " right=" + data_url("jpeg", kTinyJpeg) + " done"},
      {LogLevel::info, "runtime.vision.icon", "logo " + data_url("svg+xml", kTinySvg)},
      {LogLevel::warn, "runtime.vision.upload",
       "oversized input " + data_url("webp", std::string(kLargeImageChars, 'A')) + " kept"},
  };
}

// The bytes FF, FE and FD never occur in UTF-8, and E4 B8 starts a three-byte character that lacks
// its last byte. The third line holds two complete three-byte characters.
std::vector<ScriptedLine> invalid_utf8_lines() {
  return {
      {LogLevel::info, "model.output.chunk", "bytes=\xff\xfe\xfd (raw runtime bytes)"},
      {LogLevel::info, "model.output.chunk", "text=\xe4\xb8 (cut inside a character)"},
      {LogLevel::info, "model.output.chunk", "text=\xe4\xbd\xa0\xe5\xa5\xbd (valid again)"},
      {LogLevel::warn, "model.output.recovered", "later output is valid UTF-8"},
  };
}

}  // namespace agent_sim
