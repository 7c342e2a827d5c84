/*
 * Checks that what an agent wrote is what the host reported. The transcript and the host's events
 * are both turned into the same shape, a list of `state` or `log` entries per stream, and then
 * compared entry by entry. Events may still be arriving, so the host's side is read again until it
 * holds enough entries or the wait runs out. State lines share the standard-output list unless
 * they were delivered ahead of held-back log lines.
 */
#include "tests/faults/agent_transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vediz::testing {
namespace {

using nlohmann::json;
using Delivered = std::map<std::string, std::vector<json>>;

constexpr std::string_view state_line_prefix = "@brindle/provider-state ";
constexpr std::size_t line_cap = 16384;

// The host's cap on a log line, cut on a character boundary. The scenarios used here write no
// inline images, so nothing is redacted first.
std::string capped(const std::string& line) {
  // A line of exactly 16384 bytes stays whole.
  if (line.size() <= line_cap) {
    return line;
  }
  // UTF-8 continuation bytes look like 10xxxxxx, so the cut moves back to the first byte of the
  // character it would split. With 16390 bytes and a three-byte character starting at 16383, 16383
  // bytes are kept and the marker says 7.
  std::size_t keep = line_cap;
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return line.substr(0, keep) + "...[TRUNCATED:" + std::to_string(line.size() - keep) + " bytes]";
}

std::string state_sequence(bool held_back) {
  return held_back ? "stdout state lines" : "stdout";
}

Delivered expected_from(const std::filesystem::path& transcript, bool held_back) {
  Delivered expected;
  std::ifstream file(transcript);
  for (std::string record; std::getline(file, record);) {
    const json entry = json::parse(record);
    const std::string stream = entry.at("stream");
    const std::string line = entry.at("line");
    EXPECT_EQ(line.find("data:image/"), std::string::npos) << "no redaction modelled here";
    if (stream == "stdout" && line.starts_with(state_line_prefix)) {
      expected[state_sequence(held_back)].push_back(
          {{"state", json::parse(line.substr(state_line_prefix.size()))}});
    } else {
      expected[stream].push_back({{"log", capped(line)}});
    }
  }
  return expected;
}

Delivered delivered_by(const HostSession& host, bool held_back) {
  Delivered delivered;
  for (const json& event : host.events()) {
    if (event["type"] == "runtimeState") {
      delivered[state_sequence(held_back)].push_back({{"state", event["snapshot"]}});
    } else if (event["type"] == "log" && event["stream"] != "system") {
      delivered[event["stream"].get<std::string>()].push_back({{"log", event["line"]}});
    }
  }
  return delivered;
}

// Compares counts only, to decide when to stop waiting; contents and surplus lines are judged by
// the caller.
bool caught_up(const Delivered& expected, const Delivered& delivered) {
  for (const auto& [stream, lines] : expected) {
    const auto found = delivered.find(stream);
    if (found == delivered.end() || found->second.size() < lines.size()) {
      return false;
    }
  }
  return true;
}

std::string shortened(const json& line) {
  const std::string text = line.dump();
  return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

}  // namespace

void expect_every_line_delivered(const std::filesystem::path& transcript, const HostSession& host,
                                 bool held_back) {
  const Delivered expected = expected_from(transcript, held_back);
  Delivered delivered = delivered_by(host, held_back);
  // At most 1000 waits of 20 ms, about 20 seconds.
  for (int attempt = 0; attempt < 1000 && !caught_up(expected, delivered); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    delivered = delivered_by(host, held_back);
  }
  EXPECT_FALSE(expected.empty()) << "the agent wrote nothing at all";
  for (const std::string stream : {"stdout", "stderr", "stdout state lines"}) {
    SCOPED_TRACE(stream);
    const auto& want = expected.contains(stream) ? expected.at(stream) : std::vector<json>{};
    const auto& got = delivered.contains(stream) ? delivered.at(stream) : std::vector<json>{};
    EXPECT_EQ(got.size(), want.size()) << "lines written and lines delivered";
    // The shorter length bounds the loop, as the counts may differ.
    for (std::size_t index = 0; index < std::min(want.size(), got.size()); ++index) {
      if (got[index] != want[index]) {
        ADD_FAILURE() << "line " << index + 1 << " differs: wrote " << shortened(want[index])
                      << ", delivered " << shortened(got[index]);
        // One lost line shifts all later ones, so only the first difference is reported.
        break;
      }
    }
  }
}

}  // namespace vediz::testing
