// The jobs of the work queue and the steps they are made of. Every one of
// them runs on the worker, one at a time; the worker refreshes the menu after
// each.

#include <algorithm>

#include "addon/addon_data.h"
#include "addon/addon_install.h"
#include "market/market.h"
#include "program/program.h"
#include "scans/scan_upload.h"

namespace vrn {

namespace {
constexpr std::size_t kAlertLines = 10;
}

void Program::refreshMenu() {
  tray_.setVisible(menu_.connect, !app_->Connected());
  const std::string addon = InstalledAddon(app_->WoW());
  tray_.setTitle(menu_.addon, addon.empty() ? "Addon not installed" : "Addon " + addon);
  // Once shown, the last-scan item stays for the rest of the run.
  if (const std::string last = app_->LastSent(); !last.empty()) {
    tray_.setTitle(menu_.lastScan, "Last scan - " + last);
    tray_.setVisible(menu_.lastScan, true);
  }
  const App::Versions newer = app_->Updates();
  if (!newer.program.empty()) {
    tray_.setTitle(menu_.update, "Version " + newer.program + " is out - update now");
    tray_.setVisible(menu_.update, true);
  } else if (!newer.addon.empty()) {
    tray_.setTitle(menu_.update, "Install addon " + newer.addon);
    tray_.setVisible(menu_.update, true);
  } else {
    tray_.setVisible(menu_.update, false);
  }
}

void Program::connectFlow() {
  showState("Waiting for you to approve the connection in the browser ...");
  const Status paired =
      Pair(*app_, [this](const std::string& address) { (void)desktop_.openBrowser(address); }, options_.pairing);
  showState(paired.ok() ? std::string("Connected") : "Not connected: " + paired.error().message());
}

void Program::refreshAlerts() {
  for (const Alert& alert : Alerts(*app_)) {
    const std::string text = alert.String();
    desktop_.toast("Varnhold", text);
    tray_.setTitle(menu_.alert, "Alert: " + text);
    tray_.setVisible(menu_.alert, true);
    std::lock_guard lock(view_.lock);
    view_.alertLink = alert.URL;
    view_.alerts.insert(view_.alerts.begin(), PanelAlert{text, alert.URL});
    if (view_.alerts.size() > kAlertLines) view_.alerts.resize(kAlertLines);
  }
}

void Program::refreshPicks() {
  std::vector<Pick> picks = Picks(*app_);
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.Profit > b.Profit; });
  std::vector<PanelPick> shown;
  shown.reserve(picks.size());
  for (const Pick& pick : picks) shown.push_back(NewPanelPick(pick));
  std::lock_guard lock(view_.lock);
  view_.picks = std::move(shown);
}

void Program::startUpJob() {
  if (app_->WoW().empty()) {
    showState("World of Warcraft not found - choose its folder in this menu");
  } else if (app_->Connected()) {
    showState("Watching for new scans");
  } else {
    connectFlow();
  }
  versionFlow();
  Identify(*app_);
  SyncAddon(*app_);
  refreshAlerts();
  refreshPicks();
  refreshTooltip();
}

void Program::scanWatchJob() {
  if (SendChanged(*app_, false) == 0) return;
  SyncAddon(*app_);
  if (!app_->Updates().addon.empty() && app_->Auto()) versionFlow();
}

void Program::adviceJob() {
  refreshAlerts();
  refreshPicks();
  if (SyncPlan(*app_)) showState("Updated Plan.lua - type /reload in game");
}

void Program::refreshJob() {
  versionFlow();
  SyncAddon(*app_);
  refreshTooltip();
}

}  // namespace vrn
