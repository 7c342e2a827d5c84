#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "native/platform/result.h"

namespace vediz::commands {

// Runs commands that must not hold up the thread serving the page: each task on its own
// thread, so concurrent calls never wait for one another. Nothing cancels a task.
class TaskRunner {
 public:
  // Starts a thread running the body; throws std::system_error when the system cannot.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  TaskRunner();
  explicit TaskRunner(ThreadStarter start_thread);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // Starts the task, or fails with the operating system's text when no thread can be made; the
  // task is then never run.
  Result<void> spawn(std::function<void()> task);

  // Blocks until every task spawned so far has finished.
  void wait_until_idle();

 private:
  struct Slot {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void join_finished_locked();

  ThreadStarter start_thread_;
  std::mutex mutex_;
  std::list<Slot> slots_;
};

}  // namespace vediz::commands
