#include "program/update_flow.h"

#include "addon/addon_install.h"
#include "base/local_time.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/version.h"
#include "service/endpoints.h"
#include "update/self_update.h"
#include "update/version_check.h"

namespace vrn {

UpdateFlow::UpdateFlow(App& app, Desktop& desktop, WorkQueue& queue, WorkQueue& dialogs,
                       std::function<void(const std::string&)> say, Result<std::filesystem::path> executable,
                       std::function<bool()> trayShown, std::function<bool(const std::string& gameFolder)> gameRuns)
    : app_(app),
      desktop_(desktop),
      queue_(queue),
      dialogs_(dialogs),
      say_(std::move(say)),
      executable_(std::move(executable)),
      trayShown_(std::move(trayShown)),
      gameRuns_(std::move(gameRuns)) {}

void UpdateFlow::decide() {
  if (auto release = CheckVersions(app_, InstalledAddon)) release_ = std::move(*release);
  const std::string addon = app_.Updates().addon;
  if (!addon.empty() && app_.Auto()) {
    installAddon();
  } else if (!addon.empty() && addon != offeredAddon_) {
    offeredAddon_ = addon;
    const std::string installed = InstalledAddon(app_.WoW());
    const std::string lead = installed.empty() ? std::string("The Varnhold addon is not installed in your game yet.")
                                               : "Varnhold addon " + addon + " is out (you have " + installed + ").";
    const std::string question =
        lead + "\n\nInstall " + addon + " into your World of Warcraft folder now?\nType /reload in game afterwards.";
    dialogs_.queueJob([this, question] {
      if (desktop_.confirm(question)) queue_.queueJob([this] { installAddon(true); });
    });
  }

  const std::string program = app_.Updates().program;
  if (program.empty() || program == announcedProgram_) return;
  announcedProgram_ = program;
  // The setting is read again here: the addon's installation may have taken
  // minutes, and a player who switched automatic updates off meanwhile is
  // not to be surprised by a restart. A build that is updated through its
  // package only announces.
  if (programUpdatesItself() && app_.Auto() && selfUpdate()) return;
  // Where no tray shows the icon, the window is the place that has the link.
  const std::string place = trayShown_() ? "the menu of this program" : "the Updates card of this program's window";
  const std::string message = "VRN Companion " + program + " is out (you have " + programVersion() +
                              ").\n\nDownload it from TalvoWeb - " + place + " has the link.";
  dialogs_.queueJob([this, message] { desktop_.inform(message); });
}

void UpdateFlow::check() {
  say_("Checking for updates ...");
  offeredAddon_.clear();
  announcedProgram_.clear();
  decide();
  if (const App::Versions newer = app_.Updates(); newer.program.empty() && newer.addon.empty()) {
    say_("Up to date (" + hourMinute(toLocalTime(app_.Now())) + ")");
  }
}

void UpdateFlow::installAddon(bool asked) {
  if (gameRuns_(app_.WoW())) {
    // Said once for the whole wait, not at every version check meanwhile.
    if (asked || !addonWaits_) say_("The addon update waits until the game closes");
    addonWaits_ = true;
    return;
  }
  addonWaits_ = false;
  if (const auto installed = InstallAddon(app_); !installed.ok()) {
    say_("Addon not installed: " + installed.error().message());
  }
}

void UpdateFlow::installWhenGameCloses() {
  if (addonWaits_ && !gameRuns_(app_.WoW())) installAddon();
}

bool UpdateFlow::selfUpdate() {
  const auto replaced = [&]() -> Status {
    if (!executable_.ok()) return executable_.error();
    if (Status swapped = SelfUpdate(app_, release_, executable_.value()); !swapped.ok()) return swapped;
    // The new program asks this one to quit once it runs.
    return startDetached(pathToUtf8(executable_.value()), {});
  }();
  if (!replaced.ok()) {
    say_("Could not update itself: " + replaced.error().message());
    return false;
  }
  say_("Updating to " + release_.Version + " ...");
  return true;
}

void UpdateFlow::update() {
  const std::string program = app_.Updates().program;
  if (program.empty()) {
    queue_.queueJob([this] { installAddon(true); });
  } else if (programUpdatesItself()) {
    queue_.queueJob([this] { (void)selfUpdate(); });
  } else {
    // This build is updated through its package; the account page links the downloads.
    (void)desktop_.openBrowser(app_.Site + std::string(endpoints::kAccountPage));
  }
}

}  // namespace vrn
