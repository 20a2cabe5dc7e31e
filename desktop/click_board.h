#pragma once
// Where clicks on tray items meet the threads that wait for them. A click is
// handed only to a reader that waits for that item at that moment: clicks are
// never queued, so a click while nobody waits is lost, and a reader never
// acts on a stale click from long ago.

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <span>
#include <vector>

#include "base/mutex.h"
#include "desktop/tray.h"

namespace vrn {

class ClickBoard {
 public:
  // Blocks until a click on one of the items arrives or the board closes.
  // Returns nothing once closed, at once if it is closed already.
  std::optional<TrayItem> wait(std::span<const TrayItem> items) EXCLUDES(mutex_);

  // Hands the click to one reader waiting for the item; false when nobody
  // waits for it (the click is lost).
  bool click(TrayItem item) EXCLUDES(mutex_);

  // Wakes every reader with nothing; later waits return nothing at once.
  void close() EXCLUDES(mutex_);
  bool closed() const EXCLUDES(mutex_);

  // Waits at most `timeout` for a reader of the item; true when one waits.
  // Lets a test click at a moment a reader is there.
  bool awaitReader(TrayItem item, std::chrono::milliseconds timeout) const EXCLUDES(mutex_);

 private:
  struct Reader {
    std::vector<TrayItem> items;
    std::optional<TrayItem> got;
  };

  bool hasReaderLocked(TrayItem item) const REQUIRES(mutex_);

  mutable Mutex mutex_;
  mutable CondVar changed_;
  // Oldest first; each lives on its reader's stack, its `got` written under the lock.
  std::list<Reader*> readers_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace vrn
