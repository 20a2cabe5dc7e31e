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

WorkQueue::WorkQueue(Job afterEachJob, std::size_t capacity, Failed failed)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      afterEachJob_(std::move(afterEachJob)),
      failed_(std::move(failed)),
      worker_([this] { work(); }) {}

WorkQueue::~WorkQueue() {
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
  worker_.join();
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

void WorkQueue::work() {
  for (;;) {
    Job job;
    {
      MutexLock lock(mutex_);
      while (!closing_ && jobs_.empty()) jobArrived_.wait(mutex_);
      if (closing_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    roomFreed_.notifyOne();
    runGuarded(job, failed_);
    if (afterEachJob_) runGuarded(afterEachJob_, {});
  }
}

}  // namespace vrn
