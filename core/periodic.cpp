#include "core/periodic.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace vrn {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  bool waitUntil(time_point deadline, const std::stop_token& stop) override {
    // Nothing ever notifies this variable; it gives a wait that a stop
    // request ends at once, which a plain sleep would not.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested() && now() >= deadline;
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
  thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

PeriodicTask::~PeriodicTask() {
  thread_.request_stop();
  thread_.join();
}

void PeriodicTask::run(const std::stop_token& stop) {
  if (entries_.empty()) return;
  while (!stop.stop_requested()) {
    const Clock::time_point now = clock_.now();
    for (Entry& entry : entries_) {
      if (entry.due > now) continue;
      if (entry.timer.callback) {
        try {
          entry.timer.callback();
        } catch (...) {
          // A failing callback must not end the timers; the next tick tries again.
        }
      }
      // The next tick on the original grid that is still ahead of now.
      const auto missed = (now - entry.due) / entry.timer.interval;
      entry.due += (missed + 1) * entry.timer.interval;
      if (stop.stop_requested()) return;
    }
    const auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.due < b.due;
    });
    clock_.waitUntil(next->due, stop);
  }
}

}  // namespace vrn
