#pragma once
// Where clicks on tray items meet the threads that wait for them. A click is
// handed only to a reader that waits for that item at that moment: clicks are
// never queued, so a click while nobody waits is lost, and a reader never
// acts on a stale click from long ago.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "desktop/tray.h"

namespace vrn {

class ClickBoard {
 public:
  // Blocks until a click on one of the items arrives or the board closes.
  // Returns nothing once closed, at once if it is closed already.
  std::optional<TrayItem> wait(std::span<const TrayItem> items);

  // Hands the click to one reader waiting for the item; false when nobody
  // waits for it (the click is lost).
  bool click(TrayItem item);

  // Wakes every reader with nothing; later waits return nothing at once.
  void close();
  bool closed() const;

  // Waits at most `timeout` for a reader of the item; true when one waits.
  // Lets a test click at a moment a reader is there.
  bool awaitReader(TrayItem item, std::chrono::milliseconds timeout) const;

 private:
  struct Reader {
    std::vector<TrayItem> items;
    std::optional<TrayItem> got;
  };

  bool hasReaderLocked(TrayItem item) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::list<Reader*> readers_;  // oldest first; each lives on its reader's stack
  bool closed_ = false;
};

}  // namespace vrn
