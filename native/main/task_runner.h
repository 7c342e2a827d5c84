#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vediz::main {

// Runs commands that must not hold up the thread serving the page: each task on its own
// thread, so concurrent calls never wait for one another. Nothing cancels a task.
class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  void spawn(std::function<void()> task);

  // Blocks until every task spawned so far has finished.
  void wait_until_idle();

 private:
  struct Slot {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void join_finished_locked();

  std::mutex mutex_;
  std::list<Slot> slots_;
};

}  // namespace vediz::main
