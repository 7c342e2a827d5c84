/*
 * Turns a status snapshot into the text a Prometheus scrape reads. Each metric begins with
 * family(), which writes the HELP and TYPE lines and remembers the name; the sample() and flag()
 * calls after it write one line each under that name. Phases, pause rules and agent states get one
 * line per listed value, 1 where it holds and 0 elsewhere, so their series do not come and go.
 * Nothing is kept between calls.
 */
#include "native/server/metrics_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace vediz::server {
namespace {

using Labels = std::vector<std::pair<std::string_view, std::string>>;

// Gives the shortest decimal that reads back as the same double, whatever the locale: 0.5 gives
// "0.5". Infinities and NaN are spelled out by hand, because to_chars would write them in another
// form than the format uses.
std::string number_text(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc{} ? std::string(buffer, end) : "NaN";
}

// Collects the output in one string. A sample takes its name from the last family(), so that call
// has to come first, and all samples of a metric must follow before the next one begins.
class Exposition {
 public:
  void family(std::string_view name, std::string_view type, std::string_view help) {
    name_ = name;
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;  // fixed texts here: no backslash or line feed to escape
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  // `value` is written as it stands and has to be a formatted number. With the labels gpu "0" and
  // name "A", the value "61" gives {gpu="0",name="A"} 61 after the family's name.
  void sample(const std::string& value, const Labels& labels = {}) {
    out_ += name_;
    if (!labels.empty()) {
      out_ += '{';
      bool first = true;
      for (const auto& [label, text] : labels) {
        out_ += first ? "" : ",";
        first = false;
        out_ += label;
        out_ += "=\"";
        out_ += escaped_label_value(text);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += value;
    out_ += '\n';
  }

  // Integers do not pass through number_text(), so a large counter keeps every digit, which a
  // double could not promise.
  void sample(std::uint64_t value, const Labels& labels = {}) {
    sample(std::to_string(value), labels);
  }
  void flag(bool value, const Labels& labels = {}) { sample(value ? "1" : "0", labels); }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::string name_;
};

}  // namespace

// Works byte by byte in one pass, so a backslash it adds is not escaped again and UTF-8 text
// passes unchanged. The value a"b becomes a\"b.
std::string escaped_label_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string metrics_text(const ServerStatus& status) {
  const auto& lent = status.lending;
  const auto& counts = status.activity;
  Exposition out;

  out.family("vediz_build_info", "gauge", "The server's version and build target; always 1.");
  out.flag(true, {{"version", status.version}, {"target", status.target}});

  out.family("vediz_managed_profile", "gauge",
             "1 when the server lends with a managed profile from a file.");
  out.flag(status.managed_profile);

  out.family("vediz_lending_wanted", "gauge", "1 while lending is on, paused by a rule or not.");
  out.flag(lent.wanted);

  out.family("vediz_lending_phase", "gauge", "1 for the lending phase the server is in.");
  for (const auto phase : all_lending_phases) {
    out.flag(lent.phase == phase, {{"phase", std::string(lending::phase_name(phase))}});
  }

  out.family("vediz_lending_paused", "gauge", "1 for each rule that holds lending back now.");
  for (const auto code : all_reason_codes) {
    // Several rules can hold at once, so each is looked up in the list, unlike the phase, which is
    // compared with a single value.
    const bool holds =
        std::find(lent.paused_by.begin(), lent.paused_by.end(), code) != lent.paused_by.end();
    out.flag(holds, {{"rule", std::string(lending::reason_code_name(code))}});
  }

  out.family("vediz_lending_restart_pending", "gauge",
             "1 while an agent that ended on its own waits to be started again.");
  out.flag(lent.restart_pending);

  out.family("vediz_lending_restarts_given_up", "gauge",
             "1 once the agent ended on its own too often and is no longer restarted.");
  out.flag(lent.restarts_given_up);

  out.family("vediz_agent_version_refused", "gauge",
             "1 once the platform refused this version of the agent.");
  out.flag(lent.version_refused);

  out.family("vediz_agent_state", "gauge", "1 for the state the agent is in.");
  for (const auto state : all_agent_states) {
    out.flag(status.agent == state, {{"state", std::string(agent_state_name(state))}});
  }

  out.family("vediz_agent_state_seconds", "gauge", "How long the agent has been in its state.");
  // A negative duration is raised to 0 first, since the cast to unsigned would turn -1 into
  // 18446744073709551615.
  out.sample(static_cast<std::uint64_t>(std::max<std::int64_t>(0, status.agent_state_for.count())));

  out.family("vediz_agent_starts_total", "counter", "Agents started since the server started.");
  out.sample(counts.starts);

  out.family("vediz_agent_crash_restarts_total", "counter",
             "Restarts planned after the agent ended on its own.");
  out.sample(lent.crash_restarts);

  out.family("vediz_tasks_taken_total", "counter", "Tasks the agent reported taking.");
  out.sample(counts.tasks_taken);

  out.family("vediz_tasks_settled_total", "counter", "Tasks the agent reported settling.");
  out.sample(counts.tasks_settled);

  out.family("vediz_agent_log_lines_total", "counter", "Log lines the agent wrote.");
  out.sample(counts.log_lines);

  out.family("vediz_log_lines_dropped_total", "counter",
             "Log lines dropped while no page looked and too many were held.");
  out.sample(counts.dropped_lines);

  out.family("vediz_connected_tabs", "gauge", "Browser tabs connected to the server's bridge.");
  out.sample(static_cast<std::uint64_t>(status.tabs));

  // Only the GPUs the lending rules read: a scrape never wakes a GPU.
  out.family("vediz_gpu_temperature_celsius", "gauge",
             "A GPU's temperature, as the lending rules last read it.");
  for (const auto& gpu : lent.gpus) {
    // A GPU without a reading gets no line, which keeps a missing value apart from a real 0.
    if (gpu.temperature_celsius) {
      out.sample(number_text(*gpu.temperature_celsius), {{"gpu", gpu.id}, {"name", gpu.name}});
    }
  }
  out.family("vediz_gpu_power_ratio", "gauge",
             "A GPU's power draw as a share of its enforced limit, as the lending rules last read "
             "it.");
  for (const auto& gpu : lent.gpus) {
    if (gpu.power_percent) {
      // The percentage becomes a ratio: 75 is written as 0.75.
      out.sample(number_text(*gpu.power_percent / 100.0), {{"gpu", gpu.id}, {"name", gpu.name}});
    }
  }
  return out.take();
}

}  // namespace vediz::server
