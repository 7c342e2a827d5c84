/*
 * Turns the argument list of `start` into a StartFlags or a UsageError. Two tables tie each flag
 * name to the StartFlags member it fills, and FlagReader looks a name up there and stores the
 * value through the member pointer. Reading stops at the first error, and the values with a fixed
 * set of choices are checked only once the whole list has been read. parse_start_command then adds
 * the check for required flags on top of parse_start_flags.
 */
#include "tools/agent-sim/start_flags.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string_view>

#include "tools/agent-sim/agent_output.h"

namespace agent_sim {
namespace {

using TextMember = std::optional<std::string> StartFlags::*;
using CountMember = std::optional<unsigned> StartFlags::*;

struct TextFlag {
  std::string_view name;
  TextMember member;
};

struct CountFlag {
  std::string_view name;
  CountMember member;
};

// missing_required_flags walks this table too, so the order of the rows decides which missing flag
// is named first.
constexpr std::array kTextFlags = {
    TextFlag{"--api-key", &StartFlags::api_key},
    TextFlag{"--model", &StartFlags::model},
    TextFlag{"--api-format", &StartFlags::api_format},
    TextFlag{"--base-url", &StartFlags::base_url},
    TextFlag{"--runtime-model-id", &StartFlags::runtime_model_id},
    TextFlag{"--runtime-api-key", &StartFlags::runtime_api_key},
    TextFlag{"--node-name", &StartFlags::node_name},
    TextFlag{"--provider-base-url", &StartFlags::provider_base_url},
    TextFlag{"--relay-ws-url", &StartFlags::relay_ws_url},
    TextFlag{"--state-path", &StartFlags::state_path},
    TextFlag{"--log-level", &StartFlags::log_level},
    TextFlag{"--supervisor-control-path", &StartFlags::supervisor_control_path},
};

constexpr std::array kCountFlags = {
    CountFlag{"--max-p2p-connections", &StartFlags::max_p2p_connections},
    CountFlag{"--max-total-concurrency", &StartFlags::max_total_concurrency},
};

// Takes no value, so it is matched by itself before the two tables.
constexpr std::string_view kP2pFlag = "--p2p-enabled";

// The error text in check_value_choices spells these names out again; change both together.
constexpr std::array<std::string_view, 5> kApiFormats = {"unsloth", "vllm", "llama.cpp", "omlx",
                                                         "lmstudio"};

// Each name must also have a row in kTextFlags, the only table missing_required_flags searches.
constexpr std::array<std::string_view, 3> kRequiredFlags = {"--api-key", "--model", "--api-format"};

// from_chars accepts neither leading spaces nor a plus sign, and the end check refuses trailing
// characters. "8" gives 8; "", "+8", "8x", "0" and a number too large for unsigned give nothing.
std::optional<unsigned> parse_positive_count(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

// A flag that is not set passes. An empty --api-format is therefore no error here, but
// parse_start_command reports it as missing.
std::optional<UsageError> check_value_choices(const StartFlags& flags) {
  if (flags.api_format &&
      std::find(kApiFormats.begin(), kApiFormats.end(), *flags.api_format) == kApiFormats.end()) {
    return UsageError{
        "invalid value for --api-format: expected one of unsloth, vllm, llama.cpp, omlx, "
        "lmstudio"};
  }
  if (flags.log_level && !parse_log_level(*flags.log_level)) {
    return UsageError{"invalid value for --log-level: expected one of debug, info, warn, error"};
  }
  return std::nullopt;
}

// Walks the argument list; every flag takes its value from the next element or after "=".
class FlagReader {
 public:
  explicit FlagReader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  std::variant<StartFlags, UsageError> read() {
    // take_value may advance index_ as well, so one turn can use up two elements.
    for (index_ = 0; index_ < arguments_.size(); ++index_) {
      if (auto error = read_one()) {
        return *error;
      }
    }
    if (auto error = check_value_choices(flags_)) {
      return *error;
    }
    return flags_;
  }

 private:
  std::optional<UsageError> read_one() {
    const std::string_view argument = arguments_[index_];
    if (!argument.starts_with("-")) {
      // Names only the position, counted from 1, because a stray argument may itself be a key.
      return UsageError{"unexpected argument at position " + std::to_string(index_ + 1)};
    }
    // Only the first '=' splits: `--model=a=b` gives the name `--model` and the value `a=b`.
    // Without one, substr up to npos keeps the whole argument as the name.
    const auto equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    std::optional<std::string_view> inline_value;
    if (equals != std::string_view::npos) {
      inline_value = argument.substr(equals + 1);
    }
    // Compares names without their values, so `--model a --model=b` is a repeat, even if the first
    // value was empty.
    if (!seen_.insert(std::string(name)).second) {
      return UsageError{std::string(name) + " given more than once"};
    }
    if (name == kP2pFlag) {
      // `--p2p-enabled=` is refused too, since its inline value is empty but present.
      if (inline_value) {
        return UsageError{std::string(kP2pFlag) + " takes no value"};
      }
      flags_.p2p_enabled = true;
      return std::nullopt;
    }
    for (const auto& flag : kTextFlags) {
      if (name == flag.name) {
        return read_text(flag, inline_value);
      }
    }
    for (const auto& flag : kCountFlags) {
      if (name == flag.name) {
        return read_count(flag, inline_value);
      }
    }
    return UsageError{"unknown flag: " + std::string(name)};
  }

  // An inline value wins even when empty, so `--model=` leaves the next element alone. Otherwise
  // the next element is taken as it stands, leading dashes included, and index_ moves onto it so
  // that read() does not see it as a flag. Nothing comes back only at the end of the list.
  std::optional<std::string_view> take_value(std::optional<std::string_view> inline_value) {
    if (inline_value) {
      return inline_value;
    }
    if (index_ + 1 >= arguments_.size()) {
      return std::nullopt;
    }
    ++index_;
    return arguments_[index_];
  }

  std::optional<UsageError> read_text(const TextFlag& flag,
                                      std::optional<std::string_view> inline_value) {
    const auto value = take_value(inline_value);
    if (!value) {
      return UsageError{"missing value for " + std::string(flag.name)};
    }
    if (!value->empty()) {
      flags_.*flag.member = std::string(*value);
    }
    return std::nullopt;
  }

  std::optional<UsageError> read_count(const CountFlag& flag,
                                       std::optional<std::string_view> inline_value) {
    const auto value = take_value(inline_value);
    if (!value) {
      return UsageError{"missing value for " + std::string(flag.name)};
    }
    // An empty value is an error here, unlike in read_text, because it holds no digits.
    const auto count = parse_positive_count(*value);
    if (!count) {
      return UsageError{"invalid value for " + std::string(flag.name) +
                        ": expected a whole number greater than 0"};
    }
    flags_.*flag.member = *count;
    return std::nullopt;
  }

  // Held by reference, and the string_views above point into its strings, so the list must outlive
  // the reader and stay unchanged while it runs.
  const std::vector<std::string>& arguments_;
  std::size_t index_ = 0;
  StartFlags flags_;
  std::set<std::string> seen_;
};

}  // namespace

std::variant<StartFlags, UsageError> parse_start_flags(const std::vector<std::string>& arguments) {
  return FlagReader(arguments).read();
}

std::vector<std::string> missing_required_flags(const StartFlags& flags) {
  std::vector<std::string> missing;
  for (const auto& flag : kTextFlags) {
    const bool required =
        std::find(kRequiredFlags.begin(), kRequiredFlags.end(), flag.name) != kRequiredFlags.end();
    if (required && !(flags.*flag.member)) {
      missing.emplace_back(flag.name);
    }
  }
  return missing;
}

std::variant<StartFlags, UsageError> parse_start_command(
    const std::vector<std::string>& arguments) {
  auto parsed = parse_start_flags(arguments);
  // A syntax error skips this check and is returned as it is. Only the first missing flag is
  // named: `--api-key k` alone reports `--model`, though `--api-format` is missing too.
  if (const auto* flags = std::get_if<StartFlags>(&parsed)) {
    const auto missing = missing_required_flags(*flags);
    if (!missing.empty()) {
      return UsageError{"missing required flag " + missing.front()};
    }
  }
  return parsed;
}

}  // namespace agent_sim
