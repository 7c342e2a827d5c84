#pragma once

#include <cstdint>
#include <vector>

#include "native/lending/lending_engine.h"
#include "native/lending/lending_reasons.h"
#include "native/lending/lending_snapshot.h"
#include "native/lending/readings.h"

namespace vediz::lending {

// What the rules' supervisor knows for a health check or a metrics scrape: a copy, taken
// without waiting on the rules' own work.
struct LendingStatus {
  bool wanted = false;
  LendingPhase phase = LendingPhase::not_lending;
  std::vector<ReasonCode> paused_by;  // while paused
  bool restart_pending = false;
  // The agent ended on its own too often, or said the platform refuses its version: lending
  // ended and stays so until the next start or stop.
  bool restarts_given_up = false;
  bool version_refused = false;
  std::uint64_t crash_restarts = 0;  // since this process started
  // The GPUs as the rules last read them; empty when no rule asked.
  std::vector<GpuReading> gpus;
};

}  // namespace vediz::lending
