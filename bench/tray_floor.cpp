// The platform's floor for the idle figures: a program that only shows the
// tray icon with a one-item menu, by the same means as VRN Companion, and
// looks at the files named on its command line every 5 seconds, as the
// program's scan watch looks at the saved-variables files.

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "desktop/tray.h"
#include "ui/assets.h"

namespace {

// Reads each file's attributes every 5 seconds for as long as the program
// runs: one look-up a file, as the program's watch makes.
void watchFiles(std::vector<std::filesystem::path> files) {
  std::thread([files = std::move(files)] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      for (const auto& file : files) {
        std::error_code ec;
        (void)std::filesystem::file_size(file, ec);
      }
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  watchFiles(std::vector<std::filesystem::path>(argv + 1, argv + argc));
  auto tray = vrn::makeTray(vrn::assets::vrn_icon_ico());
  tray->run(
      [&] {
        tray->setIcon(vrn::assets::vrn_icon_ico());
        tray->setTooltip("tray floor");
        const vrn::TrayItem quit = tray->addItem("Quit", "");
        tray->showIcon();
        const vrn::TrayItem items[] = {quit};
        if (tray->waitClick(items)) tray->quit();
      },
      [] {});
  return 0;
}
