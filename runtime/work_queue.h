#pragma once
// The work queue and its one worker. Everything that talks to the service or
// writes into the game folder runs as a job here, so no two of those overlap.
// The queue is small on purpose: jobs queued while a long job holds the
// worker (a pairing may wait ten minutes) pile up to the capacity and no
// further, instead of growing without bound.
//
// The program's timers (scan watch, advice, refresh) live here too: each
// offers its job when due, and the worker itself waits for the next one, so
// a program at rest wakes one thread once per tick rather than a timer
// thread that then wakes the worker.

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "runtime/clock.h"

namespace vrn {

class WorkQueue {
 public:
  using Job = std::function<void()>;

  // A job offered again and again, every `interval`; when `wanted` is
  // given, only while it answers true (it is asked on the worker, with the
  // queue's lock held, so it only reads a flag).
  struct RepeatingJob {
    Clock::duration interval;
    Job job;
    std::function<bool()> wanted = {};
  };

  static constexpr std::size_t kDefaultCapacity = 8;

  // Why a job ended by throwing, in the program's words ("not enough memory").
  using Failed = std::function<void(const std::string& why)>;

  // Starts the worker at once. `afterEachJob` runs on the worker after every
  // job, also after one that threw (the program refreshes the tray menu
  // there). A job that throws is dropped and the worker goes on; `failed`
  // hears of it first, so that no job ends unseen. A capacity below 1 is
  // taken as 1.
  //
  // Each repeating job is offered (offerJob: dropped when the queue is full)
  // one interval after this constructor and then every interval, counted
  // from that start so that the time the jobs take does not make them drift.
  // Jobs due together are offered in their order. A job falls due only while
  // the worker waits or between two jobs: ticks missed entirely (a long job,
  // a suspended machine) are not made up, a late job is offered once and
  // keeps its place in the original rhythm. Intervals below one millisecond
  // are taken as one millisecond.
  explicit WorkQueue(Job afterEachJob = {}, std::size_t capacity = kDefaultCapacity, Failed failed = {},
                     std::vector<RepeatingJob> repeating = {}, Clock& clock = steadyClock());

  // Stops the worker after the job it is running and drops the jobs still
  // queued or waiting for room. The program never gets here; tests do.
  ~WorkQueue();
  // The same, while the queue stays: jobs queued or offered afterwards are
  // dropped. For two queues whose jobs queue onto each other, closed both
  // before either goes. Not from the queue's own worker.
  void close() EXCLUDES(mutex_);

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

  struct Repeating {
    RepeatingJob what;
    Clock::time_point due;
  };

  void work() EXCLUDES(mutex_);
  // Offers the repeating jobs that are due and moves each on to its next tick.
  void offerDueJobs(Clock::time_point now) REQUIRES(mutex_);
  Clock::time_point nextDue() const REQUIRES(mutex_);
  void waitForRoom(std::list<Waiter>::iterator self, Job job) EXCLUDES(mutex_);
  bool hasRoom() const REQUIRES(mutex_) { return jobs_.size() < capacity_; }

  const std::size_t capacity_;
  const Job afterEachJob_;
  const Failed failed_;
  Clock& clock_;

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
  std::vector<Repeating> repeating_ GUARDED_BY(mutex_);

  // Last, so the worker starts after everything above exists.
  std::jthread worker_;
};

}  // namespace vrn
