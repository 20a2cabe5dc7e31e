#pragma once
// Repeating timers on a thread of their own. The program's three timers (scan
// watch, advice, refresh) only offer jobs to the work queue, so their
// callbacks are quick and one thread serves them all.

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace vrn {

// Where the timers read the time and how they wait for it, so that tests can
// move time forward by hand instead of waiting for it.
class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Waits on `wake` with `mutex` held until `deadline` at the latest. A
  // notification of `wake` ends the wait sooner, and so may nothing at all:
  // the caller looks at the time and its own state again.
  virtual void waitUntil(CondVar& wake, Mutex& mutex, time_point deadline) REQUIRES(mutex) = 0;
};

// The real, monotonic clock: a change of the wall clock moves no timer.
Clock& steadyClock();

struct Timer {
  Clock::duration interval;
  std::function<void()> callback;
};

class PeriodicTask {
 public:
  // Each timer falls due one interval after this constructor and then every
  // interval, counted from that start so that the time the callbacks take
  // does not make the timers drift. Timers due together run one after
  // another. Ticks missed entirely (a suspended machine) are not made up:
  // a late timer runs once and keeps its place in the original rhythm.
  // Intervals below one millisecond are taken as one millisecond.
  explicit PeriodicTask(std::vector<Timer> timers, Clock& clock = steadyClock());
  ~PeriodicTask();  // stops the thread; a callback under way ends first

  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

 private:
  struct Entry {
    Timer timer;
    Clock::time_point due;
  };

  void run() EXCLUDES(mutex_);

  Clock& clock_;
  std::vector<Entry> entries_;  // only the thread touches these once it runs
  // A flag rather than a stop token, for the reason given in work_queue.h.
  Mutex mutex_;
  CondVar wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::jthread thread_;
};

}  // namespace vrn
