/*
 * A waiting thread lists a Reader from its own stack, and a click fills the oldest one that
 * matches. The mutex guards the list, the results and the closed flag. Readers and awaitReader
 * share one condition variable, so a wakeup may concern someone else and each rechecks its own
 * condition.
 */
#include "desktop/click_board.h"

#include <algorithm>

namespace vrn {

std::optional<TrayItem> ClickBoard::wait(std::span<const TrayItem> items) {
  MutexLock lock(mutex_);
  if (closed_) return std::nullopt;
  Reader self{{items.begin(), items.end()}, std::nullopt};
  readers_.push_back(&self);
  // Readers that wait for an item are news for awaitReader.
  changed_.notifyAll();
  while (!self.got.has_value() && !closed_) changed_.wait(mutex_);
  // A click handed over just before the close still belongs to this reader.
  readers_.remove(&self);
  return self.got;
}

bool ClickBoard::click(TrayItem item) {
  MutexLock lock(mutex_);
  if (closed_) return false;
  for (Reader* reader : readers_) {
    // Two quick clicks with one reader: the second returns false here instead of overwriting the
    // first.
    if (reader->got.has_value()) continue;  // already served, not yet awake
    if (std::find(reader->items.begin(), reader->items.end(), item) == reader->items.end()) continue;
    reader->got = item;
    changed_.notifyAll();
    return true;
  }
  return false;
}

void ClickBoard::close() {
  MutexLock lock(mutex_);
  closed_ = true;
  changed_.notifyAll();
}

bool ClickBoard::closed() const {
  MutexLock lock(mutex_);
  return closed_;
}

bool ClickBoard::hasReaderLocked(TrayItem item) const {
  return std::any_of(readers_.begin(), readers_.end(), [&](const Reader* reader) {
    return !reader->got.has_value() &&
           std::find(reader->items.begin(), reader->items.end(), item) != reader->items.end();
  });
}

bool ClickBoard::awaitReader(TrayItem item, std::chrono::milliseconds timeout) const {
  MutexLock lock(mutex_);
  // One fixed deadline, so wakeups for other items do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_ && !hasReaderLocked(item) && changed_.waitUntil(mutex_, deadline)) {
  }
  // Checked again because the loop also ends on timeout or close.
  return !closed_ && hasReaderLocked(item);
}

}  // namespace vrn
