#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

namespace vediz::provider_process {

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

// A value behind a mutex that remembers when a holder failed (an exception unwound through its
// guard). From then on nobody gets the value: it may have been left half-changed.
template <typename T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_on_entry_(std::uncaught_exceptions()) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_on_entry_;
  };

  // The guarded value, or nothing when an earlier holder failed while holding it.
  std::optional<Guard> lock() {
    Guard guard(*this);
    if (poisoned_) {
      return std::nullopt;
    }
    return std::optional<Guard>(std::move(guard));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_{};
};

}  // namespace vediz::provider_process
