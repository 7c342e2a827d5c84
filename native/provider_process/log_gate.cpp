/*
 * Sends each log line straight to the host or keeps it in a bounded queue while the stream is
 * hidden. Both functions touch the queue and its visible flag only under the log_stream lock, and
 * they report events after letting it go.
 */
#include "native/provider_process/log_gate.h"

#include <deque>
#include <utility>

namespace vediz::provider_process {

void publish_log_line(const ProviderHost& host, ProviderProcessState& state,
                      std::string_view stream, std::string line) {
  {
    auto buffer = state.log_stream.lock();
    if (buffer && !(*buffer)->visible) {
      auto& held = (*buffer)->held;
      // The oldest line makes room for the newest: 503 lines during one hidden period leave the
      // last 500 held and omitted at 3.
      if (held.size() >= held_log_line_limit) {
        held.pop_front();
        ++(*buffer)->omitted;
        ++state.activity.dropped_lines;
      }
      held.push_back(HeldLogLine{stream, std::move(line)});
      return;
    }
  }
  // Visible, or the gate is poisoned: a line is never lost to a broken gate.
  host.report_event(LogEvent{stream, std::move(line)});
}

Result<void> set_log_stream_visible(const ProviderHost& host, ProviderProcessState& state,
                                    bool visible) {
  std::deque<HeldLogLine> replay;
  std::uint64_t omitted = 0;
  {
    auto buffer = state.log_stream.lock();
    if (!buffer) {
      return Failure{std::string(poisoned_lock_text)};
    }
    (*buffer)->visible = visible;
    if (visible) {
      // The swap empties the shared queue, and the count is reset along with it, so the next
      // hidden period starts from zero.
      replay.swap((*buffer)->held);
      omitted = std::exchange((*buffer)->omitted, 0);
    }
  }
  if (omitted > 0) {
    host.report_event(LogEvent{system_stream, omitted_lines_notice(omitted, replay.size())});
  }
  for (auto& held : replay) {
    host.report_event(LogEvent{held.stream, std::move(held.line)});
  }
  return {};
}

std::string omitted_lines_notice(std::uint64_t omitted, std::size_t replayed) {
  return "窗口隐藏期间省略了 " + std::to_string(omitted) + " 条较早日志，仅恢复最近 " +
         std::to_string(replayed) + " 条。";
}

}  // namespace vediz::provider_process
