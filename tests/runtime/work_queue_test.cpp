#include "runtime/work_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vrn {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;  // bound of every wait; reached only when something is broken

// What ran on the worker, in order, from any thread.
class Log {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // Waits until at least `count` events are in; false when they never came.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return events_.size() >= count; });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A job that holds the worker, as a pairing does, until the test lets it go.
class LongJob {
 public:
  WorkQueue::Job job(Log& log, WorkQueue::Job then = {}) {
    return [this, &log, then] {
      started_.set_value();
      released_.wait_for(kLimit);
      log.add("long");
      if (then) then();
    };
  }
  bool waitStarted() { return started_.get_future().wait_for(kLimit) == std::future_status::ready; }
  void release() { release_.set_value(); }

 private:
  std::promise<void> started_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

std::vector<std::string> withAfterEach(const std::vector<std::string>& jobs) {
  std::vector<std::string> out;
  for (const std::string& job : jobs) {
    out.push_back(job);
    out.emplace_back("after");
  }
  return out;
}

TEST(WorkQueue, ALongJobLetsEightOffersPileUpThenTheyRunInOrderEachFollowedByTheCallback) {
  Log log;
  LongJob pairing;
  WorkQueue queue([&] { log.add("after"); });
  queue.queueJob(pairing.job(log));
  ASSERT_TRUE(pairing.waitStarted());

  std::vector<std::string> expected{"long"};
  for (int i = 0; i < 8; ++i) {
    const std::string name = "offer " + std::to_string(i);
    EXPECT_TRUE(queue.offerJob([&log, name] { log.add(name); })) << name;
    expected.push_back(name);
  }
  for (int i = 8; i < 12; ++i) EXPECT_FALSE(queue.offerJob([&log] { log.add("dropped"); })) << i;

  pairing.release();
  ASSERT_TRUE(log.waitFor(2 * expected.size()));
  // One more job through the queue proves that nothing else was waiting in it.
  queue.queueJob([&log] { log.add("last"); });
  expected.emplace_back("last");
  ASSERT_TRUE(log.waitFor(2 * expected.size()));
  EXPECT_EQ(log.events(), withAfterEach(expected));
}

TEST(WorkQueue, ActionsQueuedWhileFullAreNotLostAndAQueueingJobDoesNotBlockTheWorker) {
  Log log;
  LongJob pairing;
  WorkQueue queue([] {});
  // The long job itself queues a job once the queue is full: were queueJob to
  // block until there is room, the worker would wait on itself.
  queue.queueJob(pairing.job(log, [&] { queue.queueJob([&log] { log.add("from the worker"); }); }));
  ASSERT_TRUE(pairing.waitStarted());
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.offerJob([&log, i] { log.add("offer " + std::to_string(i)); }));
  for (int i = 0; i < 3; ++i) queue.queueJob([&log, i] { log.add("action " + std::to_string(i)); });
  EXPECT_FALSE(queue.offerJob([&log] { log.add("dropped"); }));

  pairing.release();
  ASSERT_TRUE(log.waitFor(13));
  std::vector<std::string> events = log.events();
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[0], "long");
  // The offers were in the queue before any waiting job could enter.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(events[1 + i], "offer " + std::to_string(i));
  // The waiting jobs enter in no fixed order among themselves, each once.
  std::vector<std::string> late(events.begin() + 9, events.end());
  std::sort(late.begin(), late.end());
  EXPECT_EQ(late, (std::vector<std::string>{"action 0", "action 1", "action 2", "from the worker"}));
}

TEST(WorkQueue, AFailingJobIsDroppedAndToldOfAndTheWorkerGoesOn) {
  Log log;
  WorkQueue queue([&] { log.add("after"); }, WorkQueue::kDefaultCapacity,
                  [&](const std::string& why) { log.add("failed: " + why); });
  queue.queueJob([] { throw std::runtime_error("the job failed"); });
  queue.queueJob([] { throw 42; });
  queue.queueJob([] { throw std::bad_alloc(); });
  queue.queueJob([&log] { log.add("next"); });
  ASSERT_TRUE(log.waitFor(8));
  EXPECT_EQ(log.events(),
            (std::vector<std::string>{"failed: an unexpected error", "after", "failed: an unexpected error", "after",
                                      "failed: not enough memory", "after", "next", "after"}));
}

TEST(WorkQueue, ManyThreadsQueueAndOfferAtOnceWithoutLosingAQueuedJob) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;  // queued and offered jobs per thread
  std::vector<std::atomic<int>> queuedRuns(kThreads * kEach);
  std::vector<std::atomic<int>> offeredRuns(kThreads * kEach);
  std::vector<char> taken(kThreads * kEach, 0);
  Log log;
  {
    WorkQueue queue([] {}, 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = t * kEach; i < (t + 1) * kEach; ++i) {
          queue.queueJob([&, i] {
            ++queuedRuns[i];
            log.add("queued");
          });
          taken[i] = queue.offerJob([&, i] {
            ++offeredRuns[i];
            log.add("offered");
          });
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const auto accepted = static_cast<std::size_t>(std::count(taken.begin(), taken.end(), 1));
    ASSERT_TRUE(log.waitFor(kThreads * kEach + accepted));
  }
  for (int i = 0; i < kThreads * kEach; ++i) {
    EXPECT_EQ(queuedRuns[i].load(), 1) << "queued job " << i;
    EXPECT_EQ(offeredRuns[i].load(), taken[i] ? 1 : 0) << "offered job " << i;
  }
}

TEST(WorkQueue, DestroyingAFullQueueEndsTheWorkerAndTheWaitersAndReleasesEveryJob) {
  Log log;
  auto token = std::make_shared<int>(0);  // held by every job, to see that all are let go
  LongJob pairing;
  {
    WorkQueue queue([] {});
    queue.queueJob(pairing.job(log));
    ASSERT_TRUE(pairing.waitStarted());
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.offerJob([token, &log] { log.add("offer"); }));
    for (int i = 0; i < 5; ++i) queue.queueJob([token, &log] { log.add("action"); });
    EXPECT_EQ(token.use_count(), 14);
    pairing.release();
  }
  EXPECT_EQ(token.use_count(), 1);
  const std::vector<std::string> events = log.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "long");
}

}  // namespace
}  // namespace vrn
