#pragma once
// What the program does with newer versions: a newer addon is installed at
// once or offered in a question, a newer program is installed at once or
// announced in a message, as the "Update automatically" setting says.

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "core/app.h"
#include "desktop/desktop.h"
#include "runtime/work_queue.h"
#include "update/version_check.h"

namespace vrn {

class UpdateFlow {
 public:
  // Reports state lines through `say`; questions and messages wait for the
  // player as jobs of `dialogs`, one at a time, and a yes queues the
  // installation on `queue`. `executable` is the program's own file, which a
  // self-update replaces, or why it was not found. `trayShown` tells whether
  // a tray shows the icon, so that a notice names the place that has the
  // link. `gameRuns` tells whether the game runs from a game folder.
  UpdateFlow(App& app, Desktop& desktop, WorkQueue& queue, WorkQueue& dialogs,
             std::function<void(const std::string&)> say, Result<std::filesystem::path> executable,
             std::function<bool()> trayShown, std::function<bool(const std::string& gameFolder)> gameRuns);

  // The following run on the worker, as jobs or inside one.

  // Asks the service for its versions and offers, announces or installs what
  // is newer. A version once offered or announced is not again in this run.
  void decide();
  // "Check for updates": forgets what was offered and announced, decides
  // again and says when everything is current.
  void check();
  // Installs the newer addon, or, while the game runs from the game folder,
  // keeps it waiting: the game reads the addon's files at login and at
  // /reload, and files replaced under it give the player script errors.
  // `asked`: the player asked for it just now, so the wait is said again.
  void installAddon(bool asked = false);
  // Installs a waiting addon once the game has closed. Called at every scan
  // watch; the game is looked for only while an installation waits.
  void installWhenGameCloses();
  // Installs the newer program the last version check found. True when it is
  // in place and started.
  bool selfUpdate();

  // The update item and button, from any thread: the newer program when there
  // is one, the addon otherwise.
  void update();

 private:
  App& app_;
  Desktop& desktop_;
  WorkQueue& queue_;
  WorkQueue& dialogs_;
  const std::function<void(const std::string&)> say_;
  const Result<std::filesystem::path> executable_;
  const std::function<bool()> trayShown_;
  const std::function<bool(const std::string& gameFolder)> gameRuns_;
  // The addon version last offered in a question and the program version
  // last announced or installed. Kept for the run only, and touched only on
  // the worker.
  std::string offeredAddon_;
  std::string announcedProgram_;
  // An addon installation waits for the game to close. Touched only on the
  // worker.
  bool addonWaits_ = false;
  // The newer program the last answered version check published, with the
  // digest its download must have. Touched only on the worker.
  ProgramRelease release_;
};

}  // namespace vrn
