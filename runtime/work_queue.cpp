#include "runtime/work_queue.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <system_error>
#include <utility>

namespace vrn {

namespace {

// A failing job must not end the worker: it is dropped and the next one
// runs. What it failed by is told, where someone listens.
void runGuarded(const WorkQueue::Job& job, const WorkQueue::Failed& failed) noexcept {
  std::string why;
  try {
    job();
    return;
  } catch (const std::bad_alloc&) {
    why = "not enough memory";
  } catch (...) {
    why = "an unexpected error";
  }
  if (!failed) return;
  try {
    failed(why);
  } catch (...) {
  }
}

}  // namespace

WorkQueue::WorkQueue(Job afterEachJob, std::size_t capacity, Failed failed, std::vector<RepeatingJob> repeating,
                     Clock& clock)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      afterEachJob_(std::move(afterEachJob)),
      failed_(std::move(failed)),
      clock_(clock) {
  {
    // The start is taken here rather than on the worker, so the first due
    // times do not depend on when the thread gets going.
    MutexLock lock(mutex_);
    const Clock::time_point start = clock_.now();
    for (RepeatingJob& each : repeating) {
      each.interval = std::max<Clock::duration>(each.interval, std::chrono::milliseconds(1));
      const Clock::time_point due = start + each.interval;
      repeating_.push_back(Repeating{std::move(each), due});
    }
  }
  worker_ = std::jthread([this] { work(); });
}

WorkQueue::~WorkQueue() { close(); }

void WorkQueue::close() {
  std::list<Waiter> waiters;
  {
    MutexLock lock(mutex_);
    closing_ = true;
    // The waiters keep iterators to their entries; a swap leaves those valid.
    waiters.swap(waiters_);
  }
  roomFreed_.notifyAll();
  jobArrived_.notifyAll();
  waiters.clear();  // joins them, outside the lock they need to finish
  if (worker_.joinable()) worker_.join();
}

void WorkQueue::queueJob(Job job) {
  if (!job) return;
  // Waiters that are done are joined when this list goes, after the lock.
  std::list<Waiter> finished;
  MutexLock lock(mutex_);
  if (closing_) return;
  if (hasRoom()) {
    jobs_.push_back(std::move(job));
    jobArrived_.notifyOne();
    return;
  }
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), waiters_, it);
    it = next;
  }
  auto self = waiters_.emplace(waiters_.end());
  try {
    // The thread needs the lock before it touches its entry, so it cannot
    // see the entry before the handle is stored in it.
    self->thread = std::jthread([this, self, job]() mutable { waitForRoom(self, std::move(job)); });
  } catch (const std::system_error&) {
    // Without a thread to wait on, the job goes in over the limit rather than
    // being lost; the limit is there to stop the timers' offers, and those
    // are still refused.
    waiters_.erase(self);
    jobs_.push_back(std::move(job));
    jobArrived_.notifyOne();
  }
}

bool WorkQueue::offerJob(Job job) {
  if (!job) return false;
  MutexLock lock(mutex_);
  if (closing_ || !hasRoom()) return false;
  jobs_.push_back(std::move(job));
  jobArrived_.notifyOne();
  return true;
}

void WorkQueue::waitForRoom(std::list<Waiter>::iterator self, Job job) {
  // A job that never enters is destroyed here, after the lock is given up:
  // its captures may do anything, even queue another job.
  Job dropped;
  MutexLock lock(mutex_);
  while (!closing_ && !hasRoom()) roomFreed_.wait(mutex_);
  if (!closing_) {
    jobs_.push_back(std::move(job));
    jobArrived_.notifyOne();
  } else {
    dropped = std::move(job);
  }
  self->done = true;
}

void WorkQueue::offerDueJobs(Clock::time_point now) {
  for (Repeating& each : repeating_) {
    if (each.due > now) continue;
    if (hasRoom() && (!each.what.wanted || each.what.wanted())) jobs_.push_back(each.what.job);
    // The next tick on the original grid that is still ahead of now.
    const auto missed = (now - each.due) / each.what.interval;
    each.due += (missed + 1) * each.what.interval;
  }
}

Clock::time_point WorkQueue::nextDue() const {
  const auto next = std::min_element(repeating_.begin(), repeating_.end(),
                                     [](const Repeating& a, const Repeating& b) { return a.due < b.due; });
  return next->due;
}

void WorkQueue::work() {
  for (;;) {
    Job job;
    {
      MutexLock lock(mutex_);
      for (;;) {
        if (closing_) return;
        if (!repeating_.empty()) offerDueJobs(clock_.now());
        if (!jobs_.empty()) break;
        if (repeating_.empty()) {
          jobArrived_.wait(mutex_);
        } else {
          clock_.waitUntil(jobArrived_, mutex_, nextDue());
        }
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    roomFreed_.notifyOne();
    runGuarded(job, failed_);
    if (afterEachJob_) runGuarded(afterEachJob_, {});
  }
}

}  // namespace vrn
