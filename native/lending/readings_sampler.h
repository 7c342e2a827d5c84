#pragma once

#include <chrono>
#include <memory>

#include "native/lending/lending_rules.h"
#include "native/lending/readings.h"

namespace vediz::lending {

// The sources a reading asks, from the rules that are on (or all of them, for showing).
struct SourceSet {
  bool idle = false;
  bool programs = false;
  bool full_screen = false;
  bool power = false;
  bool gpus = false;

  static SourceSet of(const LendingRules& rules);
  static SourceSet all();
  bool any() const { return idle || programs || full_screen || power || gpus; }
};

// How often each source is asked at most. Input must pause lending within 2 s; GPUs are not
// woken more than every 5 s; a process scan costs the most.
inline constexpr std::chrono::seconds idle_interval{1};
inline constexpr std::chrono::seconds full_screen_interval{2};
inline constexpr std::chrono::seconds programs_interval{5};
inline constexpr std::chrono::seconds power_interval{5};
inline constexpr std::chrono::seconds gpu_interval{5};

// Takes readings from the sources. A source asked again before its interval has passed answers
// from its last reading; a source not asked answers nothing. Not thread-safe.
class ReadingsSampler {
 public:
  virtual ~ReadingsSampler() = default;
  virtual Readings take(const SourceSet& sources, const ProgramRule& programs,
                        std::chrono::steady_clock::time_point now) = 0;
  // The soonest time a source in `sources` is due again.
  virtual std::chrono::steady_clock::time_point next_due(const SourceSet& sources) const = 0;
};

// The system's own sources, each opened when first asked.
std::unique_ptr<ReadingsSampler> make_system_sampler();

}  // namespace vediz::lending
