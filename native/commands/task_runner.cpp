#include "native/commands/task_runner.h"

#include <system_error>
#include <utility>

#include "native/platform/error.h"

namespace vediz::commands {

TaskRunner::TaskRunner()
    : TaskRunner([](std::function<void()> body) { return std::thread(std::move(body)); }) {}

TaskRunner::TaskRunner(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

TaskRunner::~TaskRunner() {
  wait_until_idle();
}

Result<void> TaskRunner::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  join_finished_locked();
  // The slot exists before the thread does: nothing that can fail comes between starting the
  // thread and handing it to its slot, so a running thread is never dropped unjoined.
  auto& slot = slots_.emplace_back(Slot{{}, std::make_shared<std::atomic<bool>>(false)});
  try {
    slot.thread = start_thread_([finished = slot.finished, task = std::move(task)] {
      task();
      finished->store(true);
    });
  } catch (const std::system_error& error) {
    slots_.pop_back();
    return Failure{platform::os_error_text(error.code())};
  } catch (...) {
    slots_.pop_back();
    throw;
  }
  return {};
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
    next.join();
  }
}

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

}  // namespace vediz::commands
