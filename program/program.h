#pragma once
// The running program: it owns the App record, the tray menu, the work queue
// with its timers, the update flow, the market view and the panel, starts
// them in order, routes clicks and panel requests to the actions, and runs
// the jobs that the timers queue.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/own_executable.h"
#include "core/app.h"
#include "desktop/desktop.h"
#include "desktop/tray.h"
#include "program/market_view.h"
#include "program/update_flow.h"
#include "runtime/clock.h"
#include "runtime/tasks.h"
#include "runtime/work_queue.h"
#include "scans/game_process.h"
#include "service/pairing.h"
#include "ui/actions.h"
#include "ui/panel_server.h"
#include "ui/panel_window.h"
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
  // While the stored key waits for the keyring (locked, slow to start, or
  // handing over a garbled master key), how often it is tried again.
  std::chrono::seconds keyRetry{5};
  // How long a connected program waits for the desktop to show its icon
  // before it opens its window instead: a panel that starts with the session
  // may bring its tray seconds after the program (xfce4-panel's comes about
  // 5 s after the panel).
  std::chrono::milliseconds iconGrace{12000};
  // Finds the program's own executable, which a self-update replaces.
  std::function<Result<std::filesystem::path>()> ownExecutable = ownExecutablePath;
  // Whether the game runs from the game folder; tests name a stand-in.
  std::function<bool(const std::string& gameFolder)> gameRuns = vrn::gameRuns;
  // The panel window; without one (some tests) the panel server still runs.
  PanelWindow* window = nullptr;
  // Starts the panel server; tests put a failing one in its place.
  std::function<Result<std::unique_ptr<Panel>>(PanelSources, ActionHandler)> startPanel =
      [](PanelSources sources, ActionHandler run) { return StartPanel(std::move(sources), std::move(run)); };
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

  // Runs an action as a click on its tray item or the panel's request does,
  // on the caller's thread.
  void runAction(Action action, const std::string& argument);

  // At quit: waits at most `bound` for the settings saves under way (one may
  // wait seconds for the keyring), so that a choice made just before
  // quitting is not lost when the process ends. May be called from any
  // thread, also while start-up still runs. False when one was still under
  // way at the end.
  bool waitForSaves(std::chrono::milliseconds bound);

  // The parts it owns, there once start-up has begun.
  App& app() { return *app_; }
  WorkQueue& queue() { return *queue_; }
  UpdateFlow& updates() { return *updates_; }
  MarketView& market() { return *market_; }
  const TrayMenu& menu() const { return menu_; }
  // The panel server, when it started.
  const Panel* panel() const { return panel_.get(); }

 private:
  // The state-line handler: the state item, the panel's status and the tooltip.
  // `event`: a new line for the Activity card too, not one said before and
  // shown again.
  void showState(const std::string& line, bool event = true) EXCLUDES(stateLock_);
  void refreshTooltip() EXCLUDES(stateLock_);
  void refreshGameItem();
  // After every job: connect, addon, last-scan and update items.
  void refreshMenu();
  void startPanel();
  // Opens the window where nobody would see the program otherwise.
  void offerWindow();
  // Opens the panel's window at a fragment of its page ("#restore=...").
  void openWindowAt(const std::string& fragment);
  void openWindow();
  // The player closed the window: where no tray shows the icon, says once
  // that the program goes on and how to bring the window back.
  void windowClosed();
  // What the panel page shows, gathered afresh.
  PanelState panelState() EXCLUDES(stateLock_);
  // The "Copy report" text (program/report.h), with the API key, the
  // settings' protected value and the given secrets of the panel masked.
  std::string report(std::vector<std::string> secrets) EXCLUDES(stateLock_);
  void connectFlow() EXCLUDES(stateLock_);
  // The approval page of the pairing that waits, in the browser once more.
  void openPairingPage() EXCLUDES(stateLock_);
  void chooseFolder();
  void chooseBackupsFolder();
  void restoreJob(const std::string& argument);

  // The jobs of the work queue, each on the worker.
  void startUpJob();
  void scanWatchJob();
  void adviceJob();
  void refreshJob();
  // Tries the held-back key again; once it opens, fetches the account.
  void keyRetryJob();
  // The start-up job's work for the account: identity, the addon's data
  // (plan, identity, shared market), alerts and picks, the tooltip.
  void fetchAccount();

  Tray& tray_;
  Desktop& desktop_;
  const std::string site_;
  const std::filesystem::path settingsPath_;
  const ProgramOptions options_;
  std::unique_ptr<App> app_;
  // The same App for the quit path, which may come from another thread
  // while start-up is still making it.
  std::atomic<App*> saving_{nullptr};
  TrayMenu menu_;
  // The last state line, empty at start. Not market data, so under a lock of
  // its own, taken alone; like the view lock it comes before the App's.
  Mutex stateLock_ ACQUIRED_BEFORE(App::mu);
  std::string stateLine_ GUARDED_BY(stateLock_);
  // This run's state lines, newest first, for the panel's Activity card; in
  // memory only, as the program keeps no log file.
  std::deque<PanelActivity> activity_ GUARDED_BY(stateLock_);
  // The pairing that waits for the player's approval, for the panel.
  std::optional<PanelPairing> pairing_ GUARDED_BY(stateLock_);
  // Set by the panel's Quit, so that the window closing with the program
  // says nothing.
  std::atomic<bool> quitting_{false};
  std::atomic<bool> toldInBackground_{false};
  // Destroyed after the queue, whose jobs use them.
  std::unique_ptr<UpdateFlow> updates_;
  std::unique_ptr<MarketView> market_;
  std::unique_ptr<WorkQueue> queue_;
  // The questions and notices that wait for the player, shown one at a time.
  std::unique_ptr<WorkQueue> dialogs_;
  // The start-up job found the stored key held back by the keyring; written
  // on the worker, read when the key's retry falls due.
  std::atomic<bool> keyWaiting_{false};
  // Destroyed first: tasks may still queue jobs, report state lines or use
  // the update flow and the market view.
  TaskGroup tasks_;
  // Destroyed before everything else: its requests read the state and run
  // actions.
  std::unique_ptr<Panel> panel_;
  // Waits out the grace for the icon; stopped first, as it may open the
  // panel's window.
  std::jthread iconWait_;
};

}  // namespace vrn
