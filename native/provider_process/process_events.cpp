/*
 * Writes an event's JSON by hand: std::visit picks the overload for the alternative held, which
 * appends one complete object. The literals carry the punctuation, so the order of the appends
 * fixes the order of the members.
 */
#include "native/provider_process/process_events.h"

#include "native/provider_process/json_text.h"

namespace vediz::provider_process {
namespace {

// There is no catch-all overload, so a new alternative in ProviderProcessEvent does not compile
// until it is handled here.
struct EventWriter {
  std::string& out;

  void operator()(const StartedEvent& event) const {
    out += R"({"type":"started","pid":)";
    append_json_integer(out, event.pid);
    out += '}';
  }
  void operator()(const LogEvent& event) const {
    out += R"({"type":"log","stream":)";
    append_json_string(out, event.stream);
    out += R"(,"line":)";
    append_json_string(out, event.line);
    out += '}';
  }
  void operator()(const ExitedEvent& event) const {
    out += R"({"type":"exited","exitCode":)";
    append_json_optional_integer(out, event.exit_code);
    out += '}';
  }
  void operator()(const RuntimeStateEvent& event) const {
    out += R"({"type":"runtimeState","pid":)";
    append_json_integer(out, event.pid);
    out += R"(,"snapshot":)";
    append_json(out, event.snapshot);
    out += '}';
  }
};

}  // namespace

std::string to_json_text(const ProviderProcessEvent& event) {
  std::string out;
  std::visit(EventWriter{out}, event);
  return out;
}

}  // namespace vediz::provider_process
