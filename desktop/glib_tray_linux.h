#pragma once
// What the Linux trays share: a GLib main loop owns the platform's icon and
// menu, and every call from another thread changes shared state and asks
// that loop for one sync, which re-reads everything and brings the desktop
// up to date. So no task carries a pointer to something that may have gone
// meanwhile, and any number of changes cost one sync.

#include <glib.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/mutex.h"
#include "desktop/click_board.h"
#include "desktop/tray.h"
#include "desktop/tray_model.h"

namespace vrn {

class GLibTray : public Tray {
 public:
  TrayItem addItem(const std::string& title, const std::string& tooltip) override;
  TrayItem addCheckItem(const std::string& title, const std::string& tooltip, bool checked) override;
  void addSeparator() override;
  void setTitle(TrayItem item, const std::string& title) override;
  void setEnabled(TrayItem item, bool enabled) override;
  void setChecked(TrayItem item, bool checked) override;
  void setVisible(TrayItem item, bool visible) override;
  void setTooltip(const std::string& text) override EXCLUDES(mutex_);
  void setLeftClick(std::function<void()> handler) override EXCLUDES(mutex_);
  // The loop's next sync puts the icon up, with the menu as it stands then.
  void showIcon() override EXCLUDES(mutex_);
  std::optional<TrayItem> waitClick(std::span<const TrayItem> items) override;
  // Closes the click board at once; the loop's sync then ends the tray.
  void quit() override EXCLUDES(mutex_);

 protected:
  // The loop's thread: brings the icon and the menu up to date, and ends
  // the tray once quit was asked for.
  virtual void sync() = 0;

  // Syncs are asked for only while the loop runs: from the first sync, which
  // startSyncing asks for, to stopSyncing.
  void startSyncing() EXCLUDES(mutex_);
  void stopSyncing() EXCLUDES(mutex_);
  void scheduleLocked() REQUIRES(mutex_);

  // The left-click handler, called on the loop's thread; without one a
  // left click opens the menu, where the platform can.
  std::function<void()> leftClickHandler() const EXCLUDES(mutex_);

  TrayModel model_;
  ClickBoard clicks_;
  mutable Mutex mutex_;
  std::string tooltip_ GUARDED_BY(mutex_);
  bool quitRequested_ GUARDED_BY(mutex_) = false;  // the run-once guard of quit
  bool showRequested_ GUARDED_BY(mutex_) = false;  // showIcon was called

 private:
  TrayItem changed(TrayItem item) EXCLUDES(mutex_);
  static gboolean onSync(gpointer self);

  std::function<void()> leftClick_ GUARDED_BY(mutex_);
  guint syncSource_ GUARDED_BY(mutex_) = 0;
  bool running_ GUARDED_BY(mutex_) = false;
};

}  // namespace vrn
