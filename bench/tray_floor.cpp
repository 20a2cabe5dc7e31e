// The platform's floor for the idle figures: a program that only shows the
// tray icon with a one-item menu, by the same means as VRN Companion, and
// looks at the files named on its command line every 5 seconds, as the
// program's scan watch looks at the saved-variables files.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/tray.h"
#include "ui/assets.h"

namespace {

// Reads each file's attributes every 5 seconds until stopped: one look-up a
// file, as the program's watch makes.
class FileWatch {
 public:
  explicit FileWatch(std::vector<std::filesystem::path> files)
      : files_(std::move(files)), thread_([this](std::stop_token stop) { run(stop); }) {}

 private:
  void run(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; })) {
      for (const auto& file : files_) {
        std::error_code ec;
        (void)std::filesystem::file_size(file, ec);
      }
    }
  }

  const std::vector<std::filesystem::path> files_;
  std::jthread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const FileWatch watch(std::vector<std::filesystem::path>(argv + 1, argv + argc));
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
