#pragma once
// The market as the tray and the panel show it: the newest watchlist alerts,
// Talvo's picks and the page the tray's alert item opens, kept under the view
// lock. The view lock may be held while the App's lock is taken, never the
// reverse; nothing here holds it across a request to the service or a call
// to the desktop.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "core/app.h"
#include "desktop/desktop.h"
#include "desktop/tray.h"
#include "market/panel_records.h"
#include "runtime/tasks.h"
#include "ui/panel_server.h"

namespace vrn {

class MarketView {
 public:
  // `alertItem` is the tray item that shows the newest alert; `watchlist` the
  // page it opens before any alert came. State lines go through `say`; a
  // watchlist change is sent from a task of `tasks`.
  MarketView(App& app, Desktop& desktop, Tray& tray, TrayItem alertItem, std::string watchlist, TaskGroup& tasks,
             std::function<void(const std::string&)> say);

  // Fetches the new alerts: each is notified, shown on the alert item and put
  // first in the list, which keeps the newest ten.
  void refreshAlerts() EXCLUDES(lock_);
  // Fetches the picks, shown with the highest profit first.
  void refreshPicks() EXCLUDES(lock_);

  // The panel's actions, from any thread; the argument is a position in the
  // list counted from 0, as decimal text. Anything else does nothing.
  void openAlert(const std::string& argument) EXCLUDES(lock_);
  void openPick(const std::string& argument) EXCLUDES(lock_);
  // Watches the pick, or stops watching it.
  void watch(const std::string& argument) EXCLUDES(lock_);
  // The tray's alert item: opens the newest alert's page and hides the item.
  void openAlertLink() EXCLUDES(lock_);

  // Copies as they stand now.
  std::vector<PanelAlert> alerts() const EXCLUDES(lock_);
  std::vector<PanelPick> picks() const EXCLUDES(lock_);
  std::string alertLink() const EXCLUDES(lock_);
  // The alerts and the picks of one moment, for the panel.
  void showIn(PanelState& state) const EXCLUDES(lock_);

 private:
  // The page of the entry at the position in the alerts or the picks; empty
  // for a position past the end.
  std::string pageAt(bool alerts, std::size_t at) const REQUIRES(lock_);
  void addAlert(const PanelAlert& alert) REQUIRES(lock_);
  void open(bool alerts, const std::string& argument) EXCLUDES(lock_);

  App& app_;
  Desktop& desktop_;
  Tray& tray_;
  const TrayItem alertItem_;
  TaskGroup& tasks_;
  const std::function<void(const std::string&)> say_;

  mutable Mutex lock_ ACQUIRED_BEFORE(App::mu);
  std::vector<PanelAlert> alerts_ GUARDED_BY(lock_);  // newest first
  std::vector<PanelPick> picks_ GUARDED_BY(lock_);    // highest profit first
  std::string alertLink_ GUARDED_BY(lock_);
};

}  // namespace vrn
