/*
 * Keeps the menu's items as plain data behind one mutex. Entries are only appended, so a handle
 * stays valid and list order is creation order. The setters all go through change, which reports
 * whether the entry now differs, and readers get copies.
 */
#include "desktop/tray_model.h"

#include <utility>

namespace vrn {

TrayItem TrayModel::add(TrayItemKind kind, std::string title, std::string tooltip, bool checked) {
  MutexLock lock(mutex_);
  TrayEntry entry;
  // Handles are index plus one: with three entries stored, the next gets handle 4 at index 3.
  entry.handle = static_cast<TrayItem>(entries_.size()) + 1;
  entry.kind = kind;
  entry.title = std::move(title);
  entry.tooltip = std::move(tooltip);
  entry.checked = kind == TrayItemKind::check && checked;
  entries_.push_back(std::move(entry));
  return entries_.back().handle;
}

// Runs apply with the mutex held. False means an unknown handle, a separator or a value already
// set, such as enabling an enabled item.
template <class Change>
bool TrayModel::change(TrayItem item, Change&& apply) {
  MutexLock lock(mutex_);
  // Zero would pass the size test and wrap to a huge index, hence the lower bound.
  if (item < 1 || static_cast<std::size_t>(item) > entries_.size()) return false;
  TrayEntry& entry = entries_[static_cast<std::size_t>(item) - 1];
  if (entry.kind == TrayItemKind::separator) return false;
  const TrayEntry before = entry;
  apply(entry);
  return entry.title != before.title || entry.enabled != before.enabled || entry.checked != before.checked ||
         entry.visible != before.visible;
}

bool TrayModel::setTitle(TrayItem item, const std::string& title) {
  return change(item, [&](TrayEntry& e) { e.title = title; });
}

bool TrayModel::setEnabled(TrayItem item, bool enabled) {
  return change(item, [&](TrayEntry& e) { e.enabled = enabled; });
}

bool TrayModel::setChecked(TrayItem item, bool checked) {
  // A plain item has no check mark to show; Windows would draw one anyway.
  return change(item, [&](TrayEntry& e) {
    if (e.kind == TrayItemKind::check) e.checked = checked;
  });
}

bool TrayModel::setVisible(TrayItem item, bool visible) {
  return change(item, [&](TrayEntry& e) { e.visible = visible; });
}

// A snapshot, so the caller can walk it without the lock; later changes do not reach it.
std::vector<TrayEntry> TrayModel::entries() const {
  MutexLock lock(mutex_);
  return entries_;
}

std::optional<TrayEntry> TrayModel::entry(TrayItem item) const {
  MutexLock lock(mutex_);
  if (item < 1 || static_cast<std::size_t>(item) > entries_.size()) return std::nullopt;
  return entries_[static_cast<std::size_t>(item) - 1];
}

}  // namespace vrn
