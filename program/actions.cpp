// The actions of the tray and the panel. They run on the caller's thread (the
// main loop, or a panel request's task); the long ones hand their work to the
// worker or to a task of their own.

#include "addon/addon_data.h"
#include "base/files.h"
#include "base/paths.h"
#include "program/program.h"
#include "scans/backups.h"
#include "scans/backups_folder.h"
#include "scans/game_folder.h"
#include "scans/scan_upload.h"
#include "service/endpoints.h"

namespace vrn {

void Program::runAction(Action action, const std::string& argument) {
  switch (action) {
    case Action::Connect:
      queue_->queueJob([this] { connectFlow(); });
      return;
    case Action::Send:
      queue_->queueJob([this] {
        if (SendChanged(*app_, true) == 0) showState("Nothing to send - scan in game and type /reload");
        SyncAddon(*app_);
      });
      return;
    case Action::Account:
      (void)desktop_.openBrowser(app_->Site + std::string(endpoints::kAccountPage));
      return;
    case Action::Talvo:
      (void)desktop_.openBrowser(app_->Site + std::string(endpoints::kAskTalvoPage));
      return;
    case Action::Backups: {
      const auto folder = app_->BackupFolder();
      (void)createFolders(folder, kSharedFolder);  // shown even when it could not be made
      (void)desktop_.openFolder(folder);
      return;
    }
    case Action::Alert:
      market_->openAlert(argument);
      return;
    case Action::Pick:
      market_->openPick(argument);
      return;
    case Action::Watch:
      market_->watch(argument);
      return;
    case Action::Folder:
      // A dialog like the update questions: it waits its turn among them.
      dialogs_->queueJob([this] { chooseFolder(); });
      return;
    case Action::Autostart:
      desktop_.setAutostart(!desktop_.autostart());
      // The check mark shows what the system really holds now.
      tray_.setChecked(menu_.autostart, desktop_.autostart());
      return;
    case Action::Update:
      updates_->update();
      return;
    case Action::Check:
      queue_->queueJob([this] { updates_->check(); });
      return;
    case Action::Auto: {
      app_->SetAuto(!app_->Auto());
      const bool on = app_->Auto();
      tray_.setChecked(menu_.autoUpdate, on);
      if (on) queue_->queueJob([this] { updates_->decide(); });
      return;
    }
    case Action::SendAccount:
      // Only an account the game folder holds, so the settings keep no
      // stray names.
      for (const GameAccount& account : gameAccounts(*app_)) {
        if (account.name == argument) app_->SetSendsAccount(argument, !account.sent);
      }
      return;
    case Action::Notifications:
      app_->SetNotifies(!app_->Notifies());
      return;
    case Action::BackupsFolder:
      dialogs_->queueJob([this] { chooseBackupsFolder(); });
      return;
    case Action::Quit:
      quitting_ = true;
      tray_.quit();
      return;
    case Action::InstallAddon:
      queue_->queueJob([this] { updates_->installAddon(true); });
      return;
    case Action::PairingPage:
      openPairingPage();
      return;
    case Action::Restore:
      // A writer of the game folder, so a job like every other.
      queue_->queueJob([this, argument] { restoreJob(argument); });
      return;
  }
}

void Program::restoreJob(const std::string& argument) {
  const std::string gameFolder = app_->WoW();
  const Result<RestorePlan> plan = planRestore(*app_, gameFolder, argument);
  if (!plan.ok()) {
    showState("Not restored: " + plan.error().message());
    return;
  }
  // The game writes the file when the player logs out, over the restored one.
  if (options_.gameRuns(gameFolder)) {
    showState("Close the game first: it writes this file when you log out");
    return;
  }
  const Status restored = restoreBackup(plan.value());
  showState(restored.ok() ? restoredLine(plan.value()) : "Not restored: " + restored.error().message());
}

void Program::chooseBackupsFolder() {
  const std::string chosen = desktop_.chooseFolder(kChooseBackupsFolderPrompt);
  if (chosen.empty()) return;
  // The copies are written by the worker's scan jobs, so they move there too.
  queue_->queueJob([this, chosen] {
    const std::filesystem::path old = app_->BackupFolder();
    const Result<BackupsMoved> moved = MoveBackups(*app_, pathFromUtf8(chosen));
    showState(moved.ok() ? movedLine(pathFromUtf8(chosen), old, moved.value())
                         : "Backups folder not changed: " + moved.error().message());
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
