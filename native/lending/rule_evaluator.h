#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "native/lending/lending_reasons.h"
#include "native/lending/lending_rules.h"
#include "native/lending/readings.h"

namespace vediz::lending {

// The GPUs (by reading id) that reached a ceiling and have not yet dropped the margin below it.
// The caller keeps it from one evaluation to the next.
struct GpuCeilingState {
  std::set<std::string> over_ceiling;
  friend bool operator==(const GpuCeilingState&, const GpuCeilingState&) = default;
};

struct Evaluation {
  bool allowed = true;
  std::vector<Reason> reasons;   // every rule against lending now, in the order of ReasonCode
  std::vector<Note> unanswered;  // rules that are on but whose source has no answer
  std::vector<Note> warnings;    // settings that can never let lending run
  // When a time rule (the schedule, a pause until a time point) next changes its answer.
  std::optional<TimePoint> next_change;
  GpuCeilingState gpu_state;
};

Evaluation evaluate_rules(const LendingRules& rules, const Readings& readings,
                          const GpuCeilingState& gpu_state, TimePoint now);

// Whether a reason comes from a source's reading (input, programs, full screen, power, GPU):
// readings flicker, so lending resumes only once none of them has held it back for a while.
bool is_reading_reason(ReasonCode code);

}  // namespace vediz::lending
