/*
 * Turns tray calls into at most one pending idle callback on GLib's default main context. A change
 * to the items, the tooltip or the show and quit flags asks for a sync, and the callback then runs
 * the subclass's sync(). Outside the span from startSyncing to stopSyncing a request queues
 * nothing, but the changed state stays.
 */
#include "desktop/glib_tray_linux.h"

#include <utility>

namespace vrn {

TrayItem GLibTray::addItem(const std::string& title, const std::string& tooltip) {
  return changed(model_.add(TrayItemKind::normal, title, tooltip, false));
}

TrayItem GLibTray::addCheckItem(const std::string& title, const std::string& tooltip, bool checked) {
  return changed(model_.add(TrayItemKind::check, title, tooltip, checked));
}

void GLibTray::addSeparator() { changed(model_.add(TrayItemKind::separator, {}, {}, false)); }

void GLibTray::setTitle(TrayItem item, const std::string& title) {
  // A false answer from the model, here and in the setters below, queues no sync.
  if (model_.setTitle(item, title)) changed(item);
}

void GLibTray::setEnabled(TrayItem item, bool enabled) {
  if (model_.setEnabled(item, enabled)) changed(item);
}

void GLibTray::setChecked(TrayItem item, bool checked) {
  if (model_.setChecked(item, checked)) changed(item);
}

void GLibTray::setVisible(TrayItem item, bool visible) {
  if (model_.setVisible(item, visible)) changed(item);
}

void GLibTray::setTooltip(const std::string& text) {
  MutexLock lock(mutex_);
  if (tooltip_ == text) return;
  tooltip_ = text;
  scheduleLocked();
}

void GLibTray::setLeftClick(std::function<void()> handler) {
  MutexLock lock(mutex_);
  leftClick_ = std::move(handler);
}

void GLibTray::showIcon() {
  MutexLock lock(mutex_);
  if (showRequested_) return;
  showRequested_ = true;
  scheduleLocked();
}

std::optional<TrayItem> GLibTray::waitClick(std::span<const TrayItem> items) { return clicks_.wait(items); }

void GLibTray::quit() {
  MutexLock lock(mutex_);
  if (quitRequested_) return;
  quitRequested_ = true;
  clicks_.close();
  scheduleLocked();
}

void GLibTray::startSyncing() {
  MutexLock lock(mutex_);
  running_ = true;
  // Changes made before the start queued nothing; this first sync picks them up.
  scheduleLocked();
}

void GLibTray::stopSyncing() {
  MutexLock lock(mutex_);
  running_ = false;
  // The queued callback holds a bare pointer to this object, so it must not stay on the loop.
  if (syncSource_ != 0) g_source_remove(syncSource_);
  syncSource_ = 0;
}

// One pending sync at a time is enough: it reads everything afresh.
void GLibTray::scheduleLocked() {
  if (!running_ || syncSource_ != 0) return;
  syncSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GLibTray::onSync, this, nullptr);
}

std::function<void()> GLibTray::leftClickHandler() const {
  MutexLock lock(mutex_);
  return leftClick_;
}

TrayItem GLibTray::changed(TrayItem item) {
  MutexLock lock(mutex_);
  scheduleLocked();
  return item;
}

gboolean GLibTray::onSync(gpointer self) {
  auto* tray = static_cast<GLibTray*>(self);
  {
    MutexLock lock(tray->mutex_);
    // Cleared before sync() runs, so that a change made during it queues another. The lock ends
    // here because sync() may call leftClickHandler, which takes the same mutex.
    tray->syncSource_ = 0;
  }
  tray->sync();
  return G_SOURCE_REMOVE;
}

}  // namespace vrn
