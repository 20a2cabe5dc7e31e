#include "program/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/memory.h"
#include "build_config.h"
#include "core/settings_path.h"
#include "desktop/desktop.h"
#include "desktop/tray.h"
#include "program/program.h"
#include "program/single_instance.h"
#include "runtime/instance_guard.h"
#include "ui/assets.h"

namespace vrn {

namespace {

// Long enough for a save that waits out the keyring's 5 seconds; a quit
// never hangs for longer.
constexpr auto kSavesAtQuit = std::chrono::seconds(6);

}  // namespace

int runProgram() {
  keepHeapLean();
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

  // Settings are written whenever they change, so nothing is saved here, but
  // a save under way (automatic updates switched off just before quitting,
  // its save waiting for the keyring) is given time to land. The process
  // then ends at once: jobs and tasks still running end with it, and no
  // object they may still use is destroyed under them.
  program.waitForSaves(kSavesAtQuit);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vrn
