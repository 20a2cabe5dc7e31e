#include "runtime/periodic.h"

#include <algorithm>
#include <utility>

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
  static SteadyClock clock;
  return clock;
}

PeriodicTask::PeriodicTask(std::vector<Timer> timers, Clock& clock) : clock_(clock) {
  // The start is taken here rather than on the thread, so the first due
  // times do not depend on when the thread gets going.
  const Clock::time_point start = clock_.now();
  entries_.reserve(timers.size());
  for (Timer& timer : timers) {
    timer.interval = std::max<Clock::duration>(timer.interval, std::chrono::milliseconds(1));
    const Clock::time_point due = start + timer.interval;
    entries_.push_back(Entry{std::move(timer), due});
  }
  thread_ = std::jthread([this] { run(); });
}

PeriodicTask::~PeriodicTask() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notifyAll();
  thread_.join();
}

void PeriodicTask::run() {
  if (entries_.empty()) return;
  MutexLock lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = clock_.now();
    for (Entry& entry : entries_) {
      if (entry.due > now) continue;
      if (entry.timer.callback) {
        // Callbacks run without the lock: the lock is only ever held around
        // the task's own state and the wait.
        lock.unlock();
        try {
          entry.timer.callback();
        } catch (...) {
          // A failing callback must not end the timers; the next tick tries again.
        }
        lock.lock();
        if (stopping_) return;
      }
      // The next tick on the original grid that is still ahead of now.
      const auto missed = (now - entry.due) / entry.timer.interval;
      entry.due += (missed + 1) * entry.timer.interval;
    }
    const auto next = std::min_element(entries_.begin(), entries_.end(),
                                       [](const Entry& a, const Entry& b) { return a.due < b.due; });
    clock_.waitUntil(wake_, mutex_, next->due);
  }
}

}  // namespace vrn
