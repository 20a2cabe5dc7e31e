#include "program/startup.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/instance_guard.h"
#include "base/memory.h"
#include "build_config.h"
#include "core/settings_path.h"
#include "desktop/desktop.h"
#include "desktop/tray.h"
#include "program/program.h"
#include "program/single_instance.h"
#include "ui/assets.h"

namespace vrn {

int runProgram() {
  returnLargeBlocksPromptly();
  auto desktop = makeDesktop();
  auto guard = makeInstanceGuard();
  const bool alone = becomeOnlyInstance(
      *guard, [&] { desktop->inform(kOlderInstanceText); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  if (!alone) return 0;

  auto tray = makeTray(assets::vrn_icon_ico());
  // The quit watch: a newer instance asks this one to go.
  std::thread([&guard, &tray] {
    guard->waitQuit();
    tray->quit();
  }).detach();

  auto window = makePanelWindow(*desktop);
  Program program(*tray, *desktop, build::kSite, settingsPath(), {.window = window.get()});
  tray->run([&program] { program.run(); }, [] {});

  // Settings are written whenever they change, so nothing is saved here. The
  // process ends at once: jobs and tasks still running end with it, and no
  // object they may still use is destroyed under them.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vrn
