/*
 * Runs each piece of work on a thread of its own; start() first clears out tasks marked done, and
 * the destructor joins the rest.
 */
#include "runtime/tasks.h"

namespace vrn {

TaskGroup::~TaskGroup() {
  std::list<std::unique_ptr<Task>> tasks;
  {
    MutexLock lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task->thread.join();
}

void TaskGroup::start(std::function<void()> work) {
  MutexLock lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // The flag is set after work has returned, so this join does not wait for the work itself.
    if ((*it)->done) {
      (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto task = std::make_unique<Task>();
  Task* raw = task.get();
  raw->thread = std::thread([raw, work = std::move(work)] {
    work();
    raw->done = true;
  });
  tasks_.push_back(std::move(task));
}

}  // namespace vrn
