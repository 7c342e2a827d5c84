#include "tools/agent-sim/one_shot.h"

#include <array>
#include <iostream>
#include <nlohmann/json.hpp>
#include <variant>

#include "tools/agent-sim/agent_output.h"
#include "tools/agent-sim/start_flags.h"

namespace agent_sim {
namespace {

// The platform's built-in model codes, as the real agent lists them.
constexpr std::array<std::string_view, 4> kModelCodes = {"qwen3.8:27b", "qwen3.5:9b", "qwen3.6:35b",
                                                         "gemma4:26b"};

nlohmann::ordered_json models_data() {
  auto models = nlohmann::ordered_json::array();
  for (const auto code : kModelCodes) {
    models.push_back({{"modelCode", code}, {"ollamaModelName", code}});
  }
  return {{"models", models}};
}

// Every answer reports ok: the command itself ran; what it found is in `data`.
std::string command_answer_line(std::string_view command, const nlohmann::ordered_json& data) {
  nlohmann::ordered_json answer;
  answer["ok"] = true;
  answer["command"] = command;
  answer["data"] = data;
  return compact_json(answer) + "\n";
}

}  // namespace

int run_models_command(const std::vector<std::string>& arguments) {
  bool as_json = false;
  for (const auto& argument : arguments) {
    if (argument == "--json") {
      as_json = true;
    } else if (argument != "list") {
      return fail_with_usage("unexpected argument for models: " + argument);
    }
  }
  if (as_json) {
    std::cout << command_answer_line("models", models_data()) << std::flush;
    return 0;
  }
  for (const auto code : kModelCodes) {
    std::cout << code << '\n';
  }
  std::cout << std::flush;
  return 0;
}

// `preflight start` checks a start command line without starting anything: it always answers,
// and `data.ok` tells whether `start` would accept the flags.
int run_preflight_command(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front() != "start") {
    return fail_with_usage("preflight expects the subcommand start");
  }
  const std::vector<std::string> flag_arguments(arguments.begin() + 1, arguments.end());
  const auto parsed = parse_start_flags(flag_arguments);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    return fail_with_usage(error->message);
  }
  const auto& flags = std::get<StartFlags>(parsed);
  const auto missing = missing_required_flags(flags);
  nlohmann::ordered_json data;
  data["ok"] = missing.empty();
  data["modelCode"] = flags.model.value_or("unknown");
  data["apiFormat"] = flags.api_format ? nlohmann::ordered_json(*flags.api_format) : nullptr;
  data["missing"] = missing;
  std::cout << command_answer_line("preflight start", data) << std::flush;
  return 0;
}

}  // namespace agent_sim
