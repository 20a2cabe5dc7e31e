#pragma once
// Floor program/: the top, which composes every floor below it.
//
// The running program: the App record, the tray menu, the view state, the
// work queue with its timers and the action table, and the routines that
// start it and wait for clicks.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/own_executable.h"
#include "base/periodic.h"
#include "base/tasks.h"
#include "base/work_queue.h"
#include "core/app.h"
#include "desktop/desktop.h"
#include "desktop/tray.h"
#include "ui/actions.h"
#include "ui/panel_server.h"
#include "ui/panel_window.h"
#include "program/view_state.h"
#include "service/pairing.h"
#include "ui/tray_menu.h"

namespace vrn {

struct ProgramOptions {
  // Where the three timers read the time; tests move it by hand.
  Clock* clock = &steadyClock();
  PairingWait pairing{};
  // The period of the scan watch, advice and refresh timers.
  std::chrono::seconds scanWatch{5};
  std::chrono::seconds advice{120};
  std::chrono::seconds refresh{300};
  // Finds the program's own executable, which a self-update replaces.
  std::function<Result<std::filesystem::path>()> ownExecutable = ownExecutablePath;
  // The panel window; without one (some tests) the panel server still runs.
  PanelWindow* window = nullptr;
  // Starts the panel server; tests put a failing one in its place.
  std::function<Result<std::unique_ptr<Panel>>(PanelStateFunction, const ActionTable&)> startPanel =
      [](PanelStateFunction state, const ActionTable& actions) { return StartPanel(std::move(state), actions); };
};

class Program {
 public:
  Program(Tray& tray, Desktop& desktop, std::string site, std::filesystem::path settingsPath,
          ProgramOptions options = {});
  ~Program();

  // The ready callback's routine: start-up in its fixed order, then the main
  // loop, which returns once the tray has quit.
  void run();
  void startUp();
  void mainLoop();

  // The state-line handler: the state item, the view state and the tooltip.
  void showState(const std::string& line);
  void refreshTooltip();
  void refreshGameItem();
  // After every job: connect, addon, last-scan and update items.
  void refreshMenu();

  // Steps run inside jobs.
  void connectFlow();
  void refreshAlerts();
  void refreshPicks();
  // The update decisions: offer, announce or install newer versions.
  void versionFlow();
  void installAddonJob();
  // True when the new program is in place and started.
  bool selfUpdateJob(const std::string& version);

  // The jobs.
  void startUpJob();
  void scanWatchJob();
  void adviceJob();
  void refreshJob();
  void checkJob();

  App& app() { return *app_; }
  ViewState& view() { return view_; }
  WorkQueue& queue() { return *queue_; }
  const TrayMenu& menu() const { return menu_; }
  const ActionTable& actions() const { return actions_; }
  // The panel server, when it started.
  const Panel* panel() const { return panel_.get(); }
  // What the panel page shows, gathered afresh.
  PanelState panelState();
  void openWindow();

 private:
  void buildActions();
  void startPanel();
  void runAction(const std::string& name);
  void update();
  void openAlertLink();
  // Opens the page of the entry at the position given as decimal text.
  void openByIndex(bool alerts, const std::string& argument);
  void watch(const std::string& argument);
  void chooseFolder();

  Tray& tray_;
  Desktop& desktop_;
  const std::string site_;
  const std::filesystem::path settingsPath_;
  const ProgramOptions options_;
  // The own executable's path, or why it was not found, taken at start-up.
  Result<std::filesystem::path> executable_ = Error("the program has not started");
  // The addon version last offered in a question and the program version
  // last announced or installed. Kept for the run only, and touched only by
  // jobs on the worker.
  std::string offeredAddon_;
  std::string announcedProgram_;
  std::unique_ptr<App> app_;
  TrayMenu menu_;
  ViewState view_;
  ActionTable actions_;
  std::unique_ptr<WorkQueue> queue_;
  std::unique_ptr<PeriodicTask> periodic_;
  // Destroyed first: tasks may still queue jobs or report state lines.
  TaskGroup tasks_;
  // Destroyed before everything else: its requests read the state and run
  // actions.
  std::unique_ptr<Panel> panel_;
};

}  // namespace vrn
