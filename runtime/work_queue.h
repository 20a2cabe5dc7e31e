#pragma once
// The work queue and its one worker. Everything that talks to the service or
// writes into the game folder runs as a job here, so no two of those overlap.
// The queue is small on purpose: while a long job holds the worker (a pairing
// may wait ten minutes), the timers' offers pile up to the capacity and no
// further, instead of growing without bound.

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include "base/mutex.h"

namespace vrn {

class WorkQueue {
 public:
  using Job = std::function<void()>;

  static constexpr std::size_t kDefaultCapacity = 8;

  // Why a job ended by throwing, in the program's words ("not enough memory").
  using Failed = std::function<void(const std::string& why)>;

  // Starts the worker at once. `afterEachJob` runs on the worker after every
  // job, also after one that threw (the program refreshes the tray menu
  // there). A job that throws is dropped and the worker goes on; `failed`
  // hears of it first, so that no job ends unseen. A capacity below 1 is
  // taken as 1.
  explicit WorkQueue(Job afterEachJob = {}, std::size_t capacity = kDefaultCapacity, Failed failed = {});

  // Stops the worker after the job it is running and drops the jobs still
  // queued or waiting for room. The program never gets here; tests do.
  ~WorkQueue();

  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Appends the job, or, when the queue is full, hands it to a thread of its
  // own that appends it as soon as there is room. Never blocks and never
  // loses the job, so it is safe from any thread, the worker included. Jobs
  // that wait for room enter in no fixed order among themselves.
  void queueJob(Job job) EXCLUDES(mutex_);

  // Appends the job if there is room; drops it otherwise. True when taken.
  bool offerJob(Job job) EXCLUDES(mutex_);

 private:
  struct Waiter {
    std::jthread thread;
    bool done = false;  // the job has entered the queue; the thread is ending
  };

  void work() EXCLUDES(mutex_);
  void waitForRoom(std::list<Waiter>::iterator self, Job job) EXCLUDES(mutex_);
  bool hasRoom() const REQUIRES(mutex_) { return jobs_.size() < capacity_; }

  const std::size_t capacity_;
  const Job afterEachJob_;
  const Failed failed_;

  // The threads end on `closing_` rather than on a stop token: with
  // MinGW-w64's libstdc++ 12, taking down the stop callback of a condition
  // wait while a stop request runs it can hang for good (its semaphore misses
  // the wake-up where there is no futex), and the destructor would never end.
  Mutex mutex_;
  CondVar jobArrived_;  // the worker waits here
  CondVar roomFreed_;   // the waiters wait here
  std::deque<Job> jobs_ GUARDED_BY(mutex_);
  // Stable addresses: each thread marks its own entry's `done`, under the lock.
  std::list<Waiter> waiters_ GUARDED_BY(mutex_);
  bool closing_ GUARDED_BY(mutex_) = false;

  // Last, so the worker starts after everything above exists.
  std::jthread worker_;
};

}  // namespace vrn
