#pragma once
// Where the program's timers read the time and how they wait for it, so that
// tests can move time forward by hand instead of waiting for it.

#include <chrono>

#include "base/mutex.h"

namespace vrn {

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

}  // namespace vrn
