#include "core/startup.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "build_config.h"
#include "core/instance_guard.h"
#include "core/memory.h"
#include "core/program.h"
#include "core/settings_path.h"
#include "core/single_instance.h"
#include "ui/desktop.h"
#include "ui/tray.h"

namespace vrn {

int runProgram() {
  returnLargeBlocksPromptly();
  auto desktop = makeDesktop();
  auto guard = makeInstanceGuard();
  const bool alone = becomeOnlyInstance(
      *guard, [&] { desktop->inform(kOlderInstanceText); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  if (!alone) return 0;

  auto tray = makeTray();
  // The quit watch: a newer instance asks this one to go.
  std::thread([&guard, &tray] {
    guard->waitQuit();
    tray->quit();
  }).detach();

  Program program(*tray, *desktop, build::kSite, settingsPath());
  tray->run([&program] { program.run(); }, [] {});

  // Settings are written whenever they change, so nothing is saved here. The
  // process ends at once: jobs and tasks still running end with it, and no
  // object they may still use is destroyed under them.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vrn
