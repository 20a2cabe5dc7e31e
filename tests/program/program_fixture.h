#pragma once
// The running program with a recording tray and desktop, a real HTTP server
// for the service, a sandbox for its files, and timers that never fire, so
// that tests run the jobs themselves.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/paths.h"
#include "program/program.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/desktop/fake_desktop.h"
#include "tests/support/desktop/fake_tray.h"
#include "tests/support/net/fake_service.h"

namespace vrn::test {

using namespace std::chrono_literals;

// A clock that never moves: the timers stay quiet and tests run the jobs.
class StillClock final : public Clock {
 public:
  time_point now() const override { return time_point{}; }
  void waitUntil(CondVar& wake, Mutex& mutex, time_point) override REQUIRES(mutex) { wake.wait(mutex); }
};

// A panel window that records the addresses it was asked to show.
class RecordingWindow final : public PanelWindow {
 public:
  void open(const std::string& address) override {
    std::lock_guard hold(lock_);
    opened_.push_back(address);
  }
  std::vector<std::string> opened() const {
    std::lock_guard hold(lock_);
    return opened_;
  }
  // As a window that could not be made and gave the page to the browser.
  void showInBrowser() { shownAs(Shown::browser); }
  // As the player closing the window.
  void closeByPlayer() { closed(); }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> opened_;
};

class ProgramTest : public ::testing::Test {
 protected:
  // A panel server of the test's own; the real one when empty.
  std::function<Result<std::unique_ptr<Panel>>(PanelSources, ActionHandler)> startPanel;
  // The own executable the program finds; tests of the self-update set it.
  std::function<Result<std::filesystem::path>()> ownExecutable = [] {
    return Result<std::filesystem::path>(Error("no executable in this test"));
  };
  // How long the program waits for the icon before it opens its window;
  // short here, the same wait as a player's.
  std::chrono::milliseconds iconGrace = 1s;
  // Whether the game runs from the game folder, as the program sees it.
  std::atomic<bool> gameRunning{false};
  IsolatedHome home;
  Sandbox dir;
  FakeService service;
  FakeTray tray;
  FakeDesktop desktop;
  RecordingWindow window;
  StillClock clock;
  std::unique_ptr<Program> program;
  // Changes the options the program starts with.
  std::function<void(ProgramOptions&)> tune;

  void startWith(const std::string& settings) {
    dir.write("VRN/config.json", settings);
    ProgramOptions options{
        .clock = &clock, .pairing = {.total = 2s, .pause = 20ms}, .ownExecutable = ownExecutable, .window = &window};
    if (startPanel) options.startPanel = startPanel;
    options.iconGrace = iconGrace;
    options.gameRuns = [this](const std::string&) { return gameRunning.load(); };
    if (tune) tune(options);
    program = std::make_unique<Program>(tray, desktop, service.url() + "/", dir / "VRN/config.json", options);
    program->startUp();
  }
  // Runs a job on the worker and waits for it and the menu refresh after it.
  void runOnWorker(std::function<void()> job) {
    std::promise<void> done;
    program->queue().queueJob(std::move(job));
    program->queue().queueJob([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
  }
  std::string settingsFolder() { return pathToUtf8(dir / "game"); }
};

// The lines of a text such as the report, each without its line feed.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace vrn::test
