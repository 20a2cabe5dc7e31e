/*
 * Reads std::chrono::steady_clock and leaves waiting to the caller's condition variable, through
 * one stateless shared object.
 */
#include "runtime/clock.h"

namespace vrn {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  void waitUntil(CondVar& wake, Mutex& mutex, time_point deadline) override REQUIRES(mutex) {
    wake.waitUntil(mutex, deadline);
  }
};

}  // namespace

Clock& steadyClock() {
  // Built on the first call, even with threads racing, and shared by later callers.
  static SteadyClock clock;
  return clock;
}

}  // namespace vrn
