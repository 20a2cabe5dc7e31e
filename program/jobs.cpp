// The jobs of the work queue and the steps they are made of. Every one of
// them runs on the worker, one at a time; the worker refreshes the menu after
// each.

#include "addon/addon_data.h"
#include "addon/addon_install.h"
#include "program/program.h"
#include "scans/scan_upload.h"

namespace vrn {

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
  const Status paired = Pair(
      *app_,
      [this](const PairingPage& page) {
        // The panel shows the code and the page while the wait lasts, also
        // where no browser could be started.
        const bool opened = desktop_.openBrowser(page.address).ok();
        MutexLock hold(stateLock_);
        pairing_ = PanelPairing{.code = page.code, .address = page.address, .browserOpened = opened};
      },
      options_.pairing);
  {
    MutexLock hold(stateLock_);
    pairing_.reset();
  }
  showState(paired.ok() ? std::string("Connected") : "Not connected: " + paired.error().message());
}

void Program::openPairingPage() {
  std::string address;
  {
    MutexLock hold(stateLock_);
    if (!pairing_) return;
    address = pairing_->address;
  }
  const bool opened = desktop_.openBrowser(address).ok();
  MutexLock hold(stateLock_);
  if (pairing_ && pairing_->address == address) pairing_->browserOpened = pairing_->browserOpened || opened;
}

void Program::startUpJob() {
  if (app_->WoW().empty()) {
    showState("World of Warcraft not found - click \"Choose World of Warcraft folder ...\"");
  } else if (app_->Connected()) {
    showState("Watching for new scans");
  } else {
    connectFlow();
  }
  updates_->decide();
  fetchAccount();
  keyWaiting_ = app_->KeyHeldBack();
}

void Program::fetchAccount() {
  Identify(*app_);
  SyncAddon(*app_);
  market_->refreshAlerts();
  market_->refreshPicks();
  refreshTooltip();
}

void Program::keyRetryJob() {
  if (!keyWaiting_) return;
  if (app_->Key().empty()) {
    // Still held back, or lost for good (the program is then no longer
    // connected and offers to connect again).
    keyWaiting_ = app_->KeyHeldBack();
    return;
  }
  keyWaiting_ = false;
  fetchAccount();
}

void Program::scanWatchJob() {
  updates_->installWhenGameCloses();
  if (SendChanged(*app_, false) == 0) return;
  SyncAddon(*app_);
  if (!app_->Updates().addon.empty() && app_->Auto()) updates_->decide();
}

void Program::adviceJob() {
  market_->refreshAlerts();
  market_->refreshPicks();
  if (SyncPlan(*app_)) showState("Updated Plan.lua - type /reload in game");
}

void Program::refreshJob() {
  updates_->decide();
  SyncAddon(*app_);
  refreshTooltip();
}

}  // namespace vrn
