#pragma once
// The menu as the program built it, shared by every tray: items and
// separators in creation order with their current state. Callers on any
// thread change it under its mutex; the thread that owns the platform menu
// reads a copy and applies it, so nothing there holds pointers into the
// model that another thread might change.

#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "desktop/tray.h"

namespace vrn {

enum class TrayItemKind { normal, check, separator };

struct TrayEntry {
  TrayItem handle = 0;  // separators have one too, but nobody outside sees it
  TrayItemKind kind = TrayItemKind::normal;
  std::string title;
  std::string tooltip;
  bool enabled = true;
  bool checked = false;
  bool visible = true;

  // Only an enabled, visible item that is not a separator can be clicked.
  bool clickable() const { return kind != TrayItemKind::separator && enabled && visible; }
};

class TrayModel {
 public:
  // Handles start at 1 and grow with every entry, so handle order is menu order.
  TrayItem add(TrayItemKind kind, std::string title, std::string tooltip, bool checked) EXCLUDES(mutex_);

  // True when the item changed. False when it already was so, or when the
  // handle names no item (or a separator) and the call is ignored: the
  // platform menu needs no update then.
  bool setTitle(TrayItem item, const std::string& title) EXCLUDES(mutex_);
  bool setEnabled(TrayItem item, bool enabled) EXCLUDES(mutex_);
  bool setChecked(TrayItem item, bool checked) EXCLUDES(mutex_);
  bool setVisible(TrayItem item, bool visible) EXCLUDES(mutex_);

  std::vector<TrayEntry> entries() const EXCLUDES(mutex_);
  std::optional<TrayEntry> entry(TrayItem item) const EXCLUDES(mutex_);

 private:
  template <class Change>
  bool change(TrayItem item, Change&& apply) EXCLUDES(mutex_);

  mutable Mutex mutex_;
  std::vector<TrayEntry> entries_ GUARDED_BY(mutex_);
};

}  // namespace vrn
