// The action table: every named action of the tray and the panel. Handlers
// run on the caller's thread (the main loop, or a panel request's task); the
// long ones hand their work to the worker or to a task of their own.

#include <charconv>

#include "addon/addon_data.h"
#include "base/files.h"
#include "market/market.h"
#include "program/program.h"
#include "scans/game_folder.h"
#include "scans/scan_upload.h"
#include "service/endpoints.h"
#include "update/self_update.h"

namespace vrn {

namespace {

// A position counted from 0, written as a decimal whole number.
std::optional<std::size_t> position(const std::string& argument) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
  if (error != std::errc() || end != argument.data() + argument.size() || argument.empty()) return std::nullopt;
  return value;
}

}  // namespace

void Program::buildActions() {
  actions_["connect"] = [this](const std::string&) { queue_->queueJob([this] { connectFlow(); }); };
  actions_["send"] = [this](const std::string&) {
    queue_->queueJob([this] {
      if (SendChanged(*app_, true) == 0) showState("Nothing to send - scan in game and type /reload");
      SyncAddon(*app_);
    });
  };
  actions_["account"] = [this](const std::string&) {
    (void)desktop_.openBrowser(app_->Site + std::string(endpoints::kAccountPage));
  };
  actions_["talvo"] = [this](const std::string&) {
    (void)desktop_.openBrowser(app_->Site + std::string(endpoints::kAskTalvoPage));
  };
  actions_["backups"] = [this](const std::string&) {
    const auto folder = app_->BackupFolder();
    (void)createFolders(folder, kSharedFolder);  // shown even when it could not be made
    (void)desktop_.openFolder(folder);
  };
  actions_["alert"] = [this](const std::string& argument) { openByIndex(true, argument); };
  actions_["pick"] = [this](const std::string& argument) { openByIndex(false, argument); };
  actions_["watch"] = [this](const std::string& argument) { watch(argument); };
  actions_["folder"] = [this](const std::string&) { tasks_.start([this] { chooseFolder(); }); };
  actions_["autostart"] = [this](const std::string&) {
    desktop_.setAutostart(!desktop_.autostart());
    // The check mark shows what the system really holds now.
    tray_.setChecked(menu_.autostart, desktop_.autostart());
  };
  actions_["update"] = [this](const std::string&) { update(); };
  actions_["check"] = [this](const std::string&) { queue_->queueJob([this] { checkJob(); }); };
  actions_["auto"] = [this](const std::string&) {
    app_->SetAuto(!app_->Auto());
    const bool on = app_->Auto();
    tray_.setChecked(menu_.autoUpdate, on);
    if (on) queue_->queueJob([this] { versionFlow(); });
  };
}

void Program::runAction(const std::string& name) {
  if (const auto it = actions_.find(name); it != actions_.end()) it->second(std::string());
}

void Program::update() {
  const std::string program = app_->Updates().program;
  if (program.empty()) {
    queue_->queueJob([this] { installAddonJob(); });
  } else if (programUpdatesItself()) {
    queue_->queueJob([this, program] { (void)selfUpdateJob(program); });
  } else {
    // This build is updated through its package; the account page links the downloads.
    (void)desktop_.openBrowser(app_->Site + std::string(endpoints::kAccountPage));
  }
}

void Program::openByIndex(bool alerts, const std::string& argument) {
  const auto at = position(argument);
  if (!at) return;
  std::string url;
  {
    std::lock_guard lock(view_.lock);
    if (alerts && *at < view_.alerts.size()) url = view_.alerts[*at].URL;
    if (!alerts && *at < view_.picks.size()) url = view_.picks[*at].URL;
  }
  if (isWebAddress(url)) (void)desktop_.openBrowser(url);
}

void Program::watch(const std::string& argument) {
  const auto at = position(argument);
  if (!at) return;
  std::int64_t item;
  bool watching;
  {
    std::lock_guard lock(view_.lock);
    if (*at >= view_.picks.size()) return;
    // Flipped at once, so the panel shows the change before the service answers.
    PanelPick& pick = view_.picks[*at];
    pick.Watching = !pick.Watching;
    item = pick.ItemID;
    watching = pick.Watching;
  }
  tasks_.start([this, item, watching] {
    if (!Watch(*app_, item, watching)) showState("Talvo's pick: the watchlist did not change");
    // The service's own view replaces the list, undoing a failed change.
    refreshPicks();
  });
}

void Program::chooseFolder() {
  if (!chooseGameFolder(*app_, desktop_)) return;
  refreshGameItem();
  queue_->queueJob([this] {
    if (app_->Connected()) {
      showState("Watching for new scans");
    } else {
      connectFlow();
    }
  });
}

}  // namespace vrn
