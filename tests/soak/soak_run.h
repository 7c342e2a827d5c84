#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "tests/soak/process_figures.h"

namespace vediz::soak {

// The agent runs a soak cycles through, in this order, round and round.
enum class CycleKind { normal, crash, flood, ignore_stop, lingering_child };
inline constexpr std::array<CycleKind, 5> cycle_kinds{CycleKind::normal, CycleKind::crash,
                                                      CycleKind::flood, CycleKind::ignore_stop,
                                                      CycleKind::lingering_child};
std::string_view name_of(CycleKind kind);

struct SoakOptions {
  int cycles = 1000;
  std::filesystem::path host_program;  // empty: the built `native-host`
};

struct SoakResult {
  ProcessFigures before;  // after the warm-up round, settled
  ProcessFigures after;   // after the last cycle, settled
  int cycles = 0;
  double seconds = 0;  // the measured cycles only, settling excluded
  std::array<int, cycle_kinds.size()> cycles_of_kind{};
  std::array<double, cycle_kinds.size()> seconds_of_kind{};
  int host_exit_code = 0;
};

// Starts one headless host with a private data folder, runs one warm-up round of every kind
// (so that whatever the host creates on first use exists before the first reading), then
// `cycles` measured cycles, and reads the host's figures before and after. Every cycle checks
// that the agent ended the way its kind says and that the host reports it gone before the next
// start. Throws with the cycle and what was missing when a cycle goes wrong.
SoakResult run_soak(const SoakOptions& options);

// The figures as a small table for the terminal.
std::string format_soak_result(const SoakResult& result);

}  // namespace vediz::soak
