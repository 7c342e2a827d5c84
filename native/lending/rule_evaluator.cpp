/*
 * Decides whether lending is allowed by running each rule in turn and letting it add its reasons,
 * notes and next change to one shared Evaluation. Lending is allowed exactly when no rule gave a
 * reason; unanswered sources and warnings are reported without blocking. The function keeps no
 * state itself: the GPU ceilings need the state from the previous evaluation passed in, and the
 * result carries the state for the next one.
 */
#include "native/lending/rule_evaluator.h"

#include "native/lending/weekly_schedule.h"

namespace vediz::lending {
namespace {

void take_earlier(std::optional<TimePoint>& earliest, TimePoint candidate) {
  if (!earliest || candidate < *earliest) {
    earliest = candidate;
  }
}

void check_pause(const PauseNow& pause, TimePoint now, Evaluation& result) {
  if (!pause_holds(pause, now)) {
    return;
  }
  result.reasons.push_back(pause_now_reason());
  // Only a pause with an end gives a time to look again; an indefinite one adds its reason and no
  // next change.
  if (pause.mode == PauseMode::until) {
    take_earlier(result.next_change, pause.until);
  }
}

void check_schedule(const ScheduleRule& rule, TimePoint now, Evaluation& result) {
  if (!rule.enabled) {
    return;
  }
  // An empty schedule blocks for good, so it also earns a warning and returns before any next
  // change is looked up.
  if (rule.windows.empty()) {
    result.reasons.push_back(schedule_empty_reason());
    result.warnings.push_back(note_for(NoteCode::schedule_never_lends));
    return;
  }
  const auto answer = schedule_at(rule.windows, now);
  if (!answer.inside) {
    result.reasons.push_back(schedule_outside_reason());
  }
  // The change is taken inside a window as well as outside, so the caller learns when lending must
  // stop, not just when it may start.
  if (answer.next_change) {
    take_earlier(result.next_change, *answer.next_change);
  }
}

void check_idle(const IdleRule& rule, const Readings& readings, Evaluation& result) {
  if (!rule.enabled) {
    return;
  }
  if (!readings.idle) {
    result.unanswered.push_back(note_for(NoteCode::idle_no_source));
    return;
  }
  // The limit itself is enough: with 5 minutes, 299 s of idle time still blocks and 300 s does
  // not.
  if (*readings.idle < std::chrono::minutes{rule.minutes}) {
    result.reasons.push_back(idle_input_reason());
  }
}

void check_programs(const ProgramRule& rule, const Readings& readings, Evaluation& result) {
  if (!rule.enabled) {
    return;
  }
  if (!readings.matched_programs) {
    result.unanswered.push_back(note_for(NoteCode::programs_no_source));
  } else if (!readings.matched_programs->empty()) {
    result.reasons.push_back(programs_reason(*readings.matched_programs));
  }
  // Checked whatever the program list gave, so one evaluation can report both a running program
  // and full screen.
  if (!rule.not_while_full_screen) {
    return;
  }
  if (!readings.full_screen) {
    result.unanswered.push_back(note_for(NoteCode::full_screen_no_source));
  } else if (*readings.full_screen) {
    result.reasons.push_back(full_screen_reason());
  }
}

void check_battery(const BatteryRule& rule, const Readings& readings, Evaluation& result) {
  if (!rule.enabled) {
    return;
  }
  if (!readings.on_battery) {
    result.unanswered.push_back(note_for(NoteCode::battery_no_source));
  } else if (*readings.on_battery) {
    result.reasons.push_back(battery_reason());
  }
}

// Reaching either ceiling is enough, and equality counts as reached; a missing value cannot reach
// one.
bool at_ceiling(const GpuRule& rule, const GpuReading& gpu) {
  return (gpu.temperature_celsius && *gpu.temperature_celsius >= rule.temperature_celsius) ||
         (gpu.power_percent && *gpu.power_percent >= rule.power_percent);
}

// A GPU that is missing a value cannot hold the rule back on that value.
bool below_margin(const GpuRule& rule, const GpuReading& gpu) {
  // Release needs both values at or under ceiling minus margin, which stops a GPU hovering at the
  // ceiling from switching lending on and off. With a ceiling of 80 and a margin of, say, 5, a GPU
  // is held from 80, stays held at 76 and is let go at 75.
  const bool cool = !gpu.temperature_celsius ||
                    *gpu.temperature_celsius <= rule.temperature_celsius - gpu_temperature_margin;
  const bool calm =
      !gpu.power_percent || *gpu.power_percent <= rule.power_percent - gpu_power_percent_margin;
  return cool && calm;
}

void check_gpus(const GpuRule& rule, const Readings& readings, const GpuCeilingState& previous,
                Evaluation& result) {
  if (!rule.enabled) {
    return;
  }
  if (readings.gpus.empty()) {
    result.unanswered.push_back(note_for(NoteCode::no_gpu));
    return;
  }
  // A GPU no longer reported has no answer and so no longer counts.
  std::vector<std::string> held_back;
  for (const auto& gpu : readings.gpus) {
    // The earlier state is looked up by id, while the new state starts empty and takes in only
    // GPUs held now; that is how released ones drop out.
    const bool was_over = previous.over_ceiling.contains(gpu.id);
    if (at_ceiling(rule, gpu) || (was_over && !below_margin(rule, gpu))) {
      result.gpu_state.over_ceiling.insert(gpu.id);
      held_back.push_back(gpu.name);
    }
  }
  if (!held_back.empty()) {
    result.reasons.push_back(gpu_reason(held_back));
  }
}

}  // namespace

Evaluation evaluate_rules(const LendingRules& rules, const Readings& readings,
                          const GpuCeilingState& gpu_state, TimePoint now) {
  Evaluation result;
  // The order of these calls is the order of the reasons in the result, so a new rule belongs at
  // the place of its ReasonCode.
  check_pause(rules.pause, now, result);
  check_schedule(rules.schedule, now, result);
  check_idle(rules.idle, readings, result);
  check_programs(rules.programs, readings, result);
  check_battery(rules.battery, readings, result);
  check_gpus(rules.gpu, readings, gpu_state, result);
  result.allowed = result.reasons.empty();
  return result;
}

bool is_reading_reason(ReasonCode code) {
  // There is no default case, so compilers that check enum switches can point out a new code that
  // has not been sorted into either group.
  switch (code) {
    case ReasonCode::idle_input:
    case ReasonCode::programs:
    case ReasonCode::full_screen:
    case ReasonCode::battery:
    case ReasonCode::gpu:
      return true;
    case ReasonCode::rules_file:
    case ReasonCode::pause_now:
    case ReasonCode::schedule_empty:
    case ReasonCode::schedule_outside:
      return false;
  }
  return false;
}

}  // namespace vediz::lending
