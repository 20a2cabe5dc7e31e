// What the program does with newer versions: a newer addon is installed at
// once or offered in a question, a newer program is installed at once or
// announced in a message, as the "Update automatically" setting says.

#include "addon/addon_install.h"
#include "base/local_time.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/version.h"
#include "program/program.h"
#include "update/self_update.h"
#include "update/version_check.h"

namespace vrn {

void Program::versionFlow() {
  CheckVersions(*app_, InstalledAddon);
  const std::string addon = app_->Updates().addon;
  if (!addon.empty() && app_->Auto()) {
    installAddonJob();
  } else if (!addon.empty() && addon != offeredAddon_) {
    offeredAddon_ = addon;
    const std::string installed = InstalledAddon(app_->WoW());
    const std::string lead = installed.empty()
                                 ? std::string("The Varnhold addon is not installed in your game yet.")
                                 : "Varnhold addon " + addon + " is out (you have " + installed + ").";
    const std::string question =
        lead + "\n\nInstall " + addon + " into your World of Warcraft folder now?\nType /reload in game afterwards.";
    tasks_.start([this, question] {
      if (desktop_.confirm(question)) queue_->queueJob([this] { installAddonJob(); });
    });
  }

  const std::string program = app_->Updates().program;
  if (program.empty() || program == announcedProgram_) return;
  announcedProgram_ = program;
  // The setting is read again here: the addon's installation may have taken
  // minutes, and a player who switched automatic updates off meanwhile is
  // not to be surprised by a restart. A build that is updated through its
  // package only announces.
  if (programUpdatesItself() && app_->Auto() && selfUpdateJob(program)) return;
  const std::string message = "VRN Companion " + program + " is out (you have " + programVersion() +
                              ").\n\nDownload it from TalvoWeb - the menu of this program has the link.";
  tasks_.start([this, message] { desktop_.inform(message); });
}

void Program::installAddonJob() {
  if (const auto installed = InstallAddon(*app_); !installed.ok()) {
    showState("Addon not installed: " + installed.error().message());
  }
}

bool Program::selfUpdateJob(const std::string& version) {
  const auto replaced = [&]() -> Status {
    if (!executable_.ok()) return executable_.error();
    if (Status swapped = SelfUpdate(*app_, executable_.value()); !swapped.ok()) return swapped;
    // The new program asks this one to quit once it runs.
    return startDetached(pathToUtf8(executable_.value()), {});
  }();
  if (!replaced.ok()) {
    showState("Could not update itself: " + replaced.error().message());
    return false;
  }
  showState("Updating to " + version + " ...");
  return true;
}

void Program::checkJob() {
  showState("Checking for updates ...");
  offeredAddon_.clear();
  announcedProgram_.clear();
  versionFlow();
  if (const App::Versions newer = app_->Updates(); newer.program.empty() && newer.addon.empty()) {
    showState("Up to date (" + hourMinute(toLocalTime(app_->Now())) + ")");
  }
}

}  // namespace vrn
