// The platform's floor for the idle figures: a program that only shows the
// tray icon with a one-item menu, by the same means as VRN Companion, and
// waits.

#include "desktop/tray.h"
#include "ui/assets.h"

int main() {
  auto tray = vrn::makeTray(vrn::assets::vrn_icon_ico());
  tray->run(
      [&] {
        tray->setIcon(vrn::assets::vrn_icon_ico());
        tray->setTooltip("tray floor");
        const vrn::TrayItem quit = tray->addItem("Quit", "");
        const vrn::TrayItem items[] = {quit};
        if (tray->waitClick(items)) tray->quit();
      },
      [] {});
  return 0;
}
