// Feeds arbitrary agent output, cut into arbitrary chunks on both streams, through the real line
// splitter and line handler while the log gate is switched at arbitrary points, and compares the
// events the page receives with a model that splits the bytes on its own: every complete line
// gives exactly one event (or is held, replayed or counted as dropped by the gate) in arrival
// order, and every log line is valid UTF-8 within the cap.
//
// Input: byte 0 gives the plan's length (1 to 8); each plan byte chooses a chunk size (low four
// bits), the stream (bit 4) and a gate switch before the chunk (bits 5 and 6: none, none, hide,
// show). The plan repeats over the remaining bytes. At the end both streams finish and the gate
// switches to visible, which replays whatever is still held.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "native/commands/app_handle.h"
#include "native/provider_process/line_reader.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/log_sanitizer.h"
#include "native/provider_process/output_capture.h"
#include "native/provider_process/process_events.h"
#include "native/provider_process/process_state.h"
#include "native/provider_process/state_line.h"
#include "native/provider_process/utf8_text.h"

namespace {

namespace pp = vediz::provider_process;

constexpr std::uint32_t agent_pid = 42;
constexpr std::size_t held_limit = 500;
constexpr std::array<std::size_t, 16> chunk_sizes{1,  2,   3,   4,    7,    8,    16,    31,
                                                  64, 100, 511, 1024, 4096, 8192, 16385, 65536};

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Written apart from the code under test: RFC 3629 well-formedness, shortest forms only, no
// surrogates, nothing above U+10FFFF.
bool is_well_formed_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // The allowed range of the second byte; later bytes are always 0x80 to 0xBF.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (length > text.size() - i) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned continuation = static_cast<unsigned char>(text[i + k]);
      if (continuation < (k == 1 ? low : 0x80U) || continuation > (k == 1 ? high : 0xBFU)) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// The longest a published line may be: the cap, then "...[TRUNCATED:" + count + " bytes]".
constexpr std::size_t longest_log_line = pp::log_line_byte_cap + 14 + 20 + 7;

// What the page should receive, worked out from the raw bytes without the splitter.
class OutputModel {
 public:
  void feed(std::string_view stream, std::string_view bytes) {
    std::string& pending = pending_for(stream);
    for (;;) {
      const std::size_t line_feed = bytes.find('\n');
      if (line_feed == std::string_view::npos) {
        pending.append(bytes);
        return;
      }
      std::string line = std::move(pending) + std::string(bytes.substr(0, line_feed));
      pending.clear();
      bytes.remove_prefix(line_feed + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      complete_line(stream, std::move(line));
    }
  }

  void finish(std::string_view stream) {
    std::string& pending = pending_for(stream);
    if (!pending.empty()) {
      complete_line(stream, std::move(pending));
      pending.clear();
    }
  }

  void set_visible(bool visible) {
    visible_ = visible;
    if (!visible) {
      return;
    }
    if (omitted_ > 0) {
      expected.push_back(
          pp::LogEvent{pp::system_stream, "窗口隐藏期间省略了 " + std::to_string(omitted_) +
                                              " 条较早日志，仅恢复最近 " +
                                              std::to_string(held_.size()) + " 条。"});
    }
    for (auto& event : held_) {
      expected.push_back(std::move(event));
    }
    held_.clear();
    omitted_ = 0;
  }

  std::vector<pp::ProviderProcessEvent> expected;

 private:
  std::string& pending_for(std::string_view stream) {
    return stream == pp::stdout_stream ? stdout_pending_ : stderr_pending_;
  }

  void complete_line(std::string_view stream, std::string raw) {
    const std::string line = pp::to_valid_utf8(raw);
    if (stream == pp::stdout_stream) {
      if (const auto snapshot = pp::parse_state_line(line)) {
        expected.push_back(pp::RuntimeStateEvent{agent_pid, *snapshot});
        return;
      }
    }
    pp::LogEvent event{stream, pp::sanitize_log_line(line)};
    if (visible_) {
      expected.push_back(std::move(event));
      return;
    }
    if (held_.size() == held_limit) {
      held_.pop_front();
      ++omitted_;
    }
    held_.push_back(std::move(event));
  }

  std::string stdout_pending_;
  std::string stderr_pending_;
  bool visible_ = true;
  std::deque<pp::LogEvent> held_;
  std::uint64_t omitted_ = 0;
};

// Event texts are compared whole: the event writer is exact, so equal texts mean equal lines.
void check_events(const std::vector<std::string>& payloads,
                  const std::vector<pp::ProviderProcessEvent>& expected) {
  require(payloads.size() == expected.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    require(payloads[i] == pp::to_json_text(expected[i]));
    if (const auto* log = std::get_if<pp::LogEvent>(&expected[i])) {
      require(is_well_formed_utf8(log->line) && log->line.size() <= longest_log_line);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::size_t plan_length = std::min(static_cast<std::size_t>(data[0] % 8) + 1, size - 1);
  const std::uint8_t* plan = data + 1;
  const std::string_view output(reinterpret_cast<const char*>(data + 1 + plan_length),
                                size - 1 - plan_length);

  std::vector<std::string> payloads;
  const auto app = std::make_shared<vediz::commands::AppHandle>(
      [&](std::string_view, std::string payload) { payloads.push_back(std::move(payload)); },
      [] { return std::optional<std::filesystem::path>(); });
  const auto state = std::make_shared<pp::ProviderProcessState>();
  if (auto record = state->supervisor.lock()) {
    (*record)->status = std::string(pp::status_running);
    (*record)->pid = agent_pid;
  }
  const auto splitter_for = [&](std::string_view stream) {
    return pp::LineSplitter([&, stream](std::string line) {
      pp::handle_agent_line(*app, *state, stream, agent_pid, std::move(line));
    });
  };
  pp::LineSplitter stdout_splitter = splitter_for(pp::stdout_stream);
  pp::LineSplitter stderr_splitter = splitter_for(pp::stderr_stream);
  OutputModel model;

  const auto switch_gate = [&](bool visible) {
    require(pp::set_log_stream_visible(*app, *state, visible).ok());
    model.set_visible(visible);
  };

  std::size_t offset = 0;
  for (std::size_t step = 0; offset < output.size(); ++step) {
    const std::uint8_t choice = plan[step % plan_length];
    const unsigned gate = static_cast<unsigned>(choice >> 5) & 3U;
    if (gate == 2) {
      switch_gate(false);
    } else if (gate == 3) {
      switch_gate(true);
    }
    const std::string_view stream = (choice & 0x10) != 0 ? pp::stderr_stream : pp::stdout_stream;
    const std::string_view chunk =
        output.substr(offset, chunk_sizes[static_cast<std::size_t>(choice & 0x0F)]);
    offset += chunk.size();
    (stream == pp::stdout_stream ? stdout_splitter : stderr_splitter).feed(chunk);
    model.feed(stream, chunk);
  }
  stdout_splitter.finish();
  model.finish(pp::stdout_stream);
  stderr_splitter.finish();
  model.finish(pp::stderr_stream);
  switch_gate(true);

  check_events(payloads, model.expected);
  return 0;
}
