#pragma once
// Short tasks of their own for work that waits for the user (questions, the
// folder dialog) or must not hold the worker (watchlist changes). The group
// waits for its tasks when it is destroyed; finished ones are let go as new
// ones start, so a long run does not collect them.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/mutex.h"

namespace vrn {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void start(std::function<void()> work) EXCLUDES(mutex_);

 private:
  struct Task {
    std::atomic<bool> done{false};
    std::thread thread;
  };
  Mutex mutex_;
  std::list<std::unique_ptr<Task>> tasks_ GUARDED_BY(mutex_);
};

}  // namespace vrn
