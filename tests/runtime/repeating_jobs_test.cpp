#include "runtime/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vrn {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;  // bound of every real wait; reached only when something is broken

// Time that moves only when the test says so. advance() returns once the
// worker has run every job that fell due and waits again, so a test sees
// exactly the ticks of the time it let pass. Serves one waiting worker.
class FakeClock final : public Clock {
 public:
  time_point now() const override {
    std::lock_guard own(mutex_);
    return now_;
  }

  void waitUntil(CondVar& wake, Mutex& mutex, time_point deadline) override REQUIRES(mutex) {
    {
      std::lock_guard own(mutex_);
      if (now_ >= deadline) return;
      waiter_ = Waiter{&wake, &mutex, deadline};
      settled_.notify_all();
    }
    // Woken by advance() or by the queue's own stop. advance() takes the
    // worker's mutex before it notifies, so the wake-up cannot fall between
    // the look at the time above and this wait.
    wake.wait(mutex);
    std::lock_guard own(mutex_);
    waiter_.reset();
  }

  // False when the worker did not settle within the bound.
  [[nodiscard]] bool advance(duration step) {
    std::optional<Waiter> waiter;
    {
      std::lock_guard own(mutex_);
      now_ += step;
      waiter = waiter_;
    }
    if (waiter) {
      MutexLock worker(*waiter->mutex);
      waiter->wake->notifyAll();
    }
    std::unique_lock own(mutex_);
    return settled_.wait_for(own, kLimit, [&] { return waiter_ && waiter_->deadline > now_; });
  }

  // Seconds since the start, for the record of when a timer fired.
  long long seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }

 private:
  struct Waiter {
    CondVar* wake;
    Mutex* mutex;
    time_point deadline;
  };

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  time_point now_{};
  std::optional<Waiter> waiter_;
};

// The seconds at which each of the program's three repeating jobs ran.
// Written on the worker; read by the test after advance(), which orders the
// two.
struct Fired {
  std::vector<long long> scanWatch, advice, refresh;
};

std::vector<WorkQueue::RepeatingJob> programJobs(FakeClock& clock, Fired& fired) {
  return {
      {5s, [&] { fired.scanWatch.push_back(clock.seconds()); }},
      {120s, [&] { fired.advice.push_back(clock.seconds()); }},
      {300s, [&] { fired.refresh.push_back(clock.seconds()); }},
  };
}

std::vector<long long> multiplesOf(long long step, long long upTo) {
  std::vector<long long> out;
  for (long long s = step; s <= upTo; s += step) out.push_back(s);
  return out;
}

TEST(WorkQueueRepeating, JobsRunOnEveryIntervalAndNeverBeforeTheFirst) {
  FakeClock clock;
  Fired fired;
  WorkQueue queue({}, WorkQueue::kDefaultCapacity, {}, programJobs(clock, fired), clock);

  ASSERT_TRUE(clock.advance(4s));
  EXPECT_TRUE(fired.scanWatch.empty());
  // Second by second, so that a tick a second early or late would show.
  for (int s = 5; s <= 600; ++s) ASSERT_TRUE(clock.advance(1s)) << s;

  EXPECT_EQ(fired.scanWatch.size(), 120u);
  EXPECT_EQ(fired.scanWatch, multiplesOf(5, 600));
  EXPECT_EQ(fired.advice, multiplesOf(120, 600));
  EXPECT_EQ(fired.refresh, multiplesOf(300, 600));
}

TEST(WorkQueueRepeating, ALateWorkerOffersEachJobOnceAndKeepsTheOriginalRhythm) {
  FakeClock clock;
  Fired fired;
  WorkQueue queue({}, WorkQueue::kDefaultCapacity, {}, programJobs(clock, fired), clock);

  // As after a suspended machine: everything is overdue at once.
  ASSERT_TRUE(clock.advance(1000s));
  EXPECT_EQ(fired.scanWatch, (std::vector<long long>{1000}));
  EXPECT_EQ(fired.advice, (std::vector<long long>{1000}));
  EXPECT_EQ(fired.refresh, (std::vector<long long>{1000}));

  // The next ticks fall on multiples of the intervals since the start, not
  // one interval after the late run; a jump over several ticks still gives one.
  ASSERT_TRUE(clock.advance(79s));   // 1079
  ASSERT_TRUE(clock.advance(1s));    // 1080 = 216 * 5 = 9 * 120
  ASSERT_TRUE(clock.advance(120s));  // 1200 = 10 * 120 = 4 * 300
  EXPECT_EQ(fired.scanWatch, (std::vector<long long>{1000, 1079, 1080, 1200}));
  EXPECT_EQ(fired.advice, (std::vector<long long>{1000, 1080, 1200}));
  EXPECT_EQ(fired.refresh, (std::vector<long long>{1000, 1200}));
}

TEST(WorkQueueRepeating, AFailingJobDoesNotStopTheRepeats) {
  FakeClock clock;
  int failures = 0;
  int ticks = 0;
  WorkQueue queue({}, WorkQueue::kDefaultCapacity, {},
                  {{5s,
                    [&] {
                      ++failures;
                      throw std::runtime_error("the scan failed");
                    }},
                   {5s, [&] { ++ticks; }}},
                  clock);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clock.advance(5s));
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(ticks, 3);
}

// A job that is wanted only at times (the held-back key's retry) is offered
// only while it is, and keeps its rhythm meanwhile.
TEST(WorkQueueRepeating, AJobIsOfferedOnlyWhileItIsWanted) {
  FakeClock clock;
  std::atomic<bool> wanted{false};
  std::vector<long long> ran;
  WorkQueue queue({}, WorkQueue::kDefaultCapacity, {},
                  {{5s, [&] { ran.push_back(clock.seconds()); }, [&] { return wanted.load(); }}}, clock);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(clock.advance(5s));
  wanted = true;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(clock.advance(5s));
  wanted = false;
  ASSERT_TRUE(clock.advance(5s));
  EXPECT_EQ(ran, (std::vector<long long>{15, 20}));
}

// The real clock: ticks come on their own, and a stop ends a long wait at once
// instead of at the next tick.
TEST(WorkQueueRepeating, OnTheRealClockTicksComeAndAStopEndsTheWait) {
  // Shared, so that a queue that fails to stop cannot outlive what it touches.
  struct Ticks {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  auto ticks = std::make_shared<Ticks>();
  auto task = std::make_unique<WorkQueue>(WorkQueue::Job{}, WorkQueue::kDefaultCapacity, WorkQueue::Failed{},
                                          std::vector<WorkQueue::RepeatingJob>{{10ms,
                                                                                [ticks] {
                                                                                  std::lock_guard lock(ticks->mutex);
                                                                                  ++ticks->count;
                                                                                  ticks->changed.notify_all();
                                                                                }},
                                                                               {1h, [] {}}});
  {
    std::unique_lock lock(ticks->mutex);
    ASSERT_TRUE(ticks->changed.wait_for(lock, kLimit, [&] { return ticks->count >= 3; }));
  }

  // Destroyed on another thread so that a destructor waiting for the hour
  // fails the test instead of hanging it.
  std::promise<void> destroyed;
  std::future<void> done = destroyed.get_future();
  std::thread destroyer([owned = std::move(task), signal = std::move(destroyed)]() mutable {
    owned.reset();
    signal.set_value();
  });
  const bool stopped = done.wait_for(kLimit) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the worker did not stop";
  if (stopped) {
    destroyer.join();
  } else {
    destroyer.detach();
  }
}

}  // namespace
}  // namespace vrn
