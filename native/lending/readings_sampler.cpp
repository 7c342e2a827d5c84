/*
 * Collects one set of readings from the system, asking each wanted source again only when its
 * interval has passed and otherwise repeating its cached answer. The caller picks the sources with
 * a SourceSet, passes its own clock time to take(), and can ask next_due() when another call would
 * bring something new. Readers and cached answers live in the sampler between calls, so the same
 * object has to be kept for the intervals to have effect.
 */
#include "native/lending/readings_sampler.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "native/lending/program_match.h"
#include "native/platform/full_screen.h"
#include "native/platform/gpu_sensors.h"
#include "native/platform/input_idle.h"
#include "native/platform/power_source.h"
#include "native/platform/running_programs.h"

namespace vediz::lending {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// One source's last answer and when it was taken.
template <typename Answer>
struct Cached {
  std::optional<SteadyTime> taken;
  Answer answer{};

  bool due(SteadyTime now, std::chrono::seconds interval) const {
    // A source never asked is due at once; after that the interval counts from the last attempt,
    // so with 5 s an answer taken at 10 s is renewed from 15 s on.
    return !taken || now - *taken >= interval;
  }
  SteadyTime due_at(std::chrono::seconds interval) const {
    // The clock's epoch stands for "already due": it wins the minimum in next_due() over sources
    // that have been asked.
    return taken ? *taken + interval : SteadyTime{};
  }
};

class SystemSampler final : public ReadingsSampler {
 public:
  Readings take(const SourceSet& sources, const ProgramRule& programs, SteadyTime now) override {
    Readings readings;
    if (sources.idle) {
      if (idle_.due(now, idle_interval)) {
        if (!idle_reader_) {
          idle_reader_ = std::make_unique<platform::InputIdleReader>();
        }
        idle_.answer = idle_reader_->read();
        // The time is noted even when the reader gave no answer, so a source without one is not
        // asked again on every call.
        idle_.taken = now;
      }
      if (idle_.answer) {
        // The cast cuts fractions, so 59.9 s counts as 59 s and a one-minute rule is never met
        // early.
        readings.idle = std::chrono::duration_cast<std::chrono::seconds>(idle_.answer->idle);
        readings.idle_source = std::string(idle_.answer->source);
      }
    }
    if (sources.programs) {
      if (running_.due(now, programs_interval)) {
        auto names = platform::running_program_names();
        // A failed scan is cached as nothing, which differs from an empty list: nothing means no
        // answer, an empty list means no programs were found.
        running_.answer =
            names ? std::optional<std::vector<std::string>>(std::move(*names)) : std::nullopt;
        running_.taken = now;
      }
      if (running_.answer) {
        // Matching is repeated on every call against the cached scan, so an edited list of names
        // takes effect without waiting for the next scan.
        readings.matched_programs =
            match_programs(programs.names, *running_.answer, native_program_naming());
      }
    }
    if (sources.full_screen) {
      if (full_screen_.due(now, full_screen_interval)) {
        if (!full_screen_reader_) {
          full_screen_reader_ = std::make_unique<platform::FullScreenReader>();
        }
        full_screen_.answer = full_screen_reader_->read();
        full_screen_.taken = now;
      }
      readings.full_screen = full_screen_.answer;
    }
    if (sources.power) {
      if (power_.due(now, power_interval)) {
        if (!power_reader_) {
          power_reader_ = std::make_unique<platform::PowerSourceReader>();
        }
        power_.answer = power_reader_->read();
        power_.taken = now;
      }
      if (power_.answer) {
        readings.on_battery = power_.answer->on_battery || power_.answer->battery_saver;
        readings.battery_saver = power_.answer->battery_saver;
      }
    }
    if (sources.gpus) {
      if (gpus_.due(now, gpu_interval)) {
        if (!gpu_reader_) {
          gpu_reader_ = std::make_unique<platform::GpuSensorReader>();
        }
        gpus_.answer = gpu_reader_->read();
        gpus_.taken = now;
      }
      for (const auto& sensor : gpus_.answer) {
        readings.gpus.push_back({sensor.id, sensor.name, sensor.temperature_celsius,
                                 sensor.power_percent, sensor.asleep});
      }
    }
    return readings;
  }

  SteadyTime next_due(const SourceSet& sources) const override {
    std::vector<SteadyTime> due;
    if (sources.idle) {
      due.push_back(idle_.due_at(idle_interval));
    }
    if (sources.programs) {
      due.push_back(running_.due_at(programs_interval));
    }
    if (sources.full_screen) {
      due.push_back(full_screen_.due_at(full_screen_interval));
    }
    if (sources.power) {
      due.push_back(power_.due_at(power_interval));
    }
    if (sources.gpus) {
      due.push_back(gpus_.due_at(gpu_interval));
    }
    // With no source wanted nothing ever falls due, and the far end of the clock says so.
    return due.empty() ? SteadyTime::max() : *std::min_element(due.begin(), due.end());
  }

 private:
  std::unique_ptr<platform::InputIdleReader> idle_reader_;
  std::unique_ptr<platform::FullScreenReader> full_screen_reader_;
  std::unique_ptr<platform::PowerSourceReader> power_reader_;
  std::unique_ptr<platform::GpuSensorReader> gpu_reader_;
  // Two kinds of nothing meet here: an empty `taken` means not asked yet, an empty answer means
  // asked without result.
  Cached<std::optional<platform::InputIdle>> idle_;
  Cached<std::optional<std::vector<std::string>>> running_;
  Cached<std::optional<bool>> full_screen_;
  Cached<std::optional<platform::PowerSource>> power_;
  Cached<std::vector<platform::GpuSensor>> gpus_;
};

}  // namespace

SourceSet SourceSet::of(const LendingRules& rules) {
  SourceSet sources;
  sources.idle = rules.idle.enabled;
  sources.programs = rules.programs.enabled;
  // Full screen is part of the programs rule, so its switch counts only while that rule is on, as
  // in the evaluation.
  sources.full_screen = rules.programs.enabled && rules.programs.not_while_full_screen;
  sources.power = rules.battery.enabled;
  sources.gpus = rules.gpu.enabled;
  return sources;
}

SourceSet SourceSet::all() {
  // The values follow the member order of SourceSet; a member added there stays false here until
  // this list grows with it.
  return {true, true, true, true, true};
}

std::unique_ptr<ReadingsSampler> make_system_sampler() {
  return std::make_unique<SystemSampler>();
}

}  // namespace vediz::lending
