#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "native/lending/lending_engine.h"
#include "native/lending/readings.h"
#include "native/lending/rule_evaluator.h"

namespace vediz::lending {

// What the page shows of lending: the engine's state, each rule's answer and the readings.
struct LendingSnapshot {
  LendingState state;
  Evaluation evaluation;
  Readings readings;
  std::optional<std::string> rules_error;
};

std::string_view phase_name(LendingPhase phase);

// {"phase", "reasons", "resumeAt", "nextChange", "rulesError", "unanswered", "warnings",
//  "readings"}; instants as UTC text.
nlohmann::ordered_json to_json(const LendingSnapshot& snapshot);

// The part of the snapshot whose change is announced with an event; readings change all the
// time and are asked for.
nlohmann::ordered_json announced_part(const LendingSnapshot& snapshot);

}  // namespace vediz::lending
