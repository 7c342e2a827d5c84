/*
 * Runs tasks on threads of their own and joins them later, either in the next spawn after they
 * finish or in the wait that the destructor also runs.
 */
#include "native/main/task_runner.h"

namespace vediz::main {

TaskRunner::~TaskRunner() {
  wait_until_idle();
}

void TaskRunner::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  join_finished_locked();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([finished, task = std::move(task)] {
    task();
    // Set last, so a join after seeing it true hardly blocks.
    finished->store(true);
  });
  slots_.push_back(Slot{std::move(thread), std::move(finished)});
}

void TaskRunner::wait_until_idle() {
  for (;;) {
    std::thread next;
    {
      std::lock_guard lock(mutex_);
      if (slots_.empty()) {
        return;
      }
      next = std::move(slots_.front().thread);
      slots_.pop_front();
    }
    // Joined without the lock, so a running task can still spawn.
    next.join();
  }
}

// The caller must hold mutex_.
void TaskRunner::join_finished_locked() {
  for (auto slot = slots_.begin(); slot != slots_.end();) {
    if (slot->finished->load()) {
      slot->thread.join();
      slot = slots_.erase(slot);
    } else {
      ++slot;
    }
  }
}

}  // namespace vediz::main
