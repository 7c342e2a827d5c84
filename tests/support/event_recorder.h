/*
 * Collects the events an application handle emits, parsed from their JSON text, into a list that a
 * test can copy, clear or wait on. The handle's callback appends under a mutex and wakes the
 * waiters, so events may come from another thread than the one that waits.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native/commands/app_handle.h"

namespace vediz::testing {

using namespace std::chrono_literals;

// An application handle whose events land in a list the test can wait on.
class EventRecorder {
 public:
  explicit EventRecorder(std::function<std::optional<std::filesystem::path>()> config_folder)
      : app_(std::make_shared<commands::AppHandle>(
            [this](std::string_view, std::string payload) { record(std::move(payload)); },
            std::move(config_folder))) {}

  commands::AppHandle& app() { return *app_; }

  std::vector<nlohmann::json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Returns the first match, counting events recorded before the call, or a JSON null when none
  // comes in time; call clear first to look for new ones only.
  nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& matches,
                          std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    nlohmann::json found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& event : events_) {
        if (matches(event)) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void record(std::string payload) {
    std::lock_guard lock(mutex_);
    events_.push_back(nlohmann::json::parse(payload));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> events_;
  // Declared last, so the mutex and list its callback uses exist before it is made.
  std::shared_ptr<commands::AppHandle> app_;
};

inline auto event_of_type(const std::string& type) {
  return [type](const nlohmann::json& event) { return event.value("type", "") == type; };
}

}  // namespace vediz::testing
