#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vediz::lending {

struct GpuReading {
  // Stable from one reading to the next (the sensor's own index or bus address): the ceilings'
  // margins follow each GPU by it.
  std::string id;
  std::string name;
  std::optional<double> temperature_celsius;  // nothing: this GPU reports no temperature
  std::optional<double> power_percent;        // of its power limit; nothing: not reported
  bool asleep = false;                        // at rest and left unread, so as not to wake it
};

// The latest answer of each source. Nothing stands for a source that cannot answer here (no
// session to read input from, no power information); such a source never blocks lending.
struct Readings {
  std::optional<std::chrono::seconds> idle;
  // The listed programs found running, as the rules name them.
  std::optional<std::vector<std::string>> matched_programs;
  std::optional<bool> full_screen;
  std::optional<bool> on_battery;  // battery saver on counts as on battery
  std::vector<GpuReading> gpus;    // empty: no GPU found
  // For showing only: which source answered for input, and whether it is battery saver.
  std::string idle_source;
  bool battery_saver = false;
};

}  // namespace vediz::lending
