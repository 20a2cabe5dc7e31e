#include "program/program.h"

#include <vector>

#include "addon/addon_install.h"
#include "base/files.h"
#include "base/local_time.h"
#include "base/system_info.h"
#include "base/text.h"
#include "base/version.h"
#include "core/game_paths.h"
#include "program/report.h"
#include "scans/backups.h"
#include "scans/game_folder.h"
#include "scans/scan_upload.h"
#include "service/endpoints.h"
#include "ui/assets.h"
#include "update/self_update.h"

namespace vrn {

namespace {

// A text as it may stand in an address's fragment: every byte but letters,
// digits and "-._~" written as %XX.
std::string fragmentText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The Activity card's length.
constexpr std::size_t kActivityLines = 50;
// How often the icon is looked for while the desktop may still bring it.
constexpr auto kIconPoll = std::chrono::milliseconds(250);

}  // namespace

Program::Program(Tray& tray, Desktop& desktop, std::string site, std::filesystem::path settingsPath,
                 ProgramOptions options)
    : tray_(tray),
      desktop_(desktop),
      site_(std::move(site)),
      settingsPath_(std::move(settingsPath)),
      options_(std::move(options)) {}

Program::~Program() {
  // The worker's jobs ask questions through the dialog queue, whose answers
  // queue jobs again: both stop before either goes.
  if (queue_) queue_->close();
  if (dialogs_) dialogs_->close();
}

void Program::run() {
  startUp();
  mainLoop();
}

void Program::startUp() {
  app_ = NewApp(site_, settingsPath_);
  saving_ = app_.get();
  // A run killed during a save left its temporary files behind; nothing has
  // written yet in this one.
  for (const auto& written : app_->WrittenFolders()) removeStaleTemporaryFiles(written.folder, written.onlyOf);
  Result<std::filesystem::path> executable = options_.ownExecutable();
  if (executable.ok()) CleanUpdate(executable.value());
  tray_.setIcon(assets::vrn_icon_ico());
  tray_.setTooltip(programTitle());
  // A program moved, renamed or now installed from a package keeps starting
  // at sign-in: an entry whose program is gone is pointed at this one.
  desktop_.mendAutostart();
  desktop_.mendStartMenuShortcut();
  desktop_.mendUninstallEntry();
  menu_ = buildTrayMenu(tray_, {.autostartOn = desktop_.autostart(), .autoUpdateOn = app_->Auto()});
  const auto say = [this](const std::string& line) { showState(line); };
  market_ = std::make_unique<MarketView>(*app_, desktop_, tray_, menu_.alert,
                                         app_->Site + std::string(endpoints::kWatchlistPage), tasks_, say);
  app_->OnState = say;
  app_->OnRestate = [this](const std::string& line) { showState(line, false); };
  app_->OnNotice = [this](const std::string& title, const std::string& text, const std::string& copy) {
    desktop_.toast(title, text, copy.empty() ? std::string() : "#restore=" + fragmentText(copy));
  };
  // The first start settles the game folder before anything else runs.
  if (app_->WoW().empty()) firstRunFolderStep(*app_, desktop_);
  refreshGameItem();
  queue_ = std::make_unique<WorkQueue>(
      [this] { refreshMenu(); }, WorkQueue::kDefaultCapacity,
      [this](const std::string& why) { showState("Not finished: " + why); },
      std::vector<WorkQueue::RepeatingJob>{
          {options_.scanWatch, [this] { scanWatchJob(); }},
          {options_.advice, [this] { adviceJob(); }},
          {options_.refresh, [this] { refreshJob(); }},
          {options_.keyRetry, [this] { keyRetryJob(); }, [this] { return keyWaiting_.load(); }},
      },
      *options_.clock);
  dialogs_ = std::make_unique<WorkQueue>();
  updates_ = std::make_unique<UpdateFlow>(
      *app_, desktop_, *queue_, *dialogs_, say, std::move(executable), [this] { return tray_.iconShown(); },
      options_.gameRuns);
  queue_->queueJob([this] { startUpJob(); });
  startPanel();
  // The icon goes up only now, with its menu and its left click as they
  // stay: some panels read them once, as the icon appears.
  tray_.showIcon();
  offerWindow();
}

void Program::startPanel() {
  auto panel =
      options_.startPanel({.state = [this] { return panelState(); },
                           .backups = [this] { return listBackups(*app_); },
                           .report = [this](const std::vector<std::string>& secrets) { return report(secrets); }},
                          [this](Action action, const std::string& argument) { runAction(action, argument); });
  if (!panel.ok()) {
    desktop_.prepareNotifications(assets::vrn_icon_ico(), nullptr);
    // Without a panel the window item goes for good and a left click on the
    // icon opens the menu.
    tray_.setVisible(menu_.window, false);
    return;
  }
  panel_ = std::move(panel).value();
  if (options_.window) options_.window->setOnClosed([this] { windowClosed(); });
  // A click on a notice about the program itself opens the window, at the
  // place of its page the notice is about. The click comes on the desktop's
  // thread, which must not wait for the window.
  desktop_.prepareNotifications(assets::vrn_icon_ico(), [this](const std::string& place) {
    tasks_.start([this, place] { openWindowAt(place); });
  });
  tray_.setLeftClick([this] { openWindow(); });
}

void Program::offerWindow() {
  if (!panel_) return;
  // A player who is not connected yet would otherwise see nothing to do.
  if (!app_->Connected()) {
    openWindow();
    return;
  }
  // Nor would one whose desktop shows no tray icon; but a panel that starts
  // with the session is given its time first.
  iconWait_ = std::jthread([this](const std::stop_token& stop) {
    const auto until = std::chrono::steady_clock::now() + options_.iconGrace;
    while (!stop.stop_requested() && !tray_.iconShown()) {
      if (std::chrono::steady_clock::now() >= until) {
        openWindow();
        return;
      }
      std::this_thread::sleep_for(kIconPoll);
    }
  });
}

bool Program::waitForSaves(std::chrono::milliseconds bound) {
  // Read once, so the null test and the call use the same pointer. Null means no App has been made
  // yet: there is nothing to wait for and the answer is true.
  App* app = saving_;
  return app == nullptr || app->waitForSaves(bound);
}

void Program::openWindow() { openWindowAt(""); }

void Program::openWindowAt(const std::string& fragment) {
  if (panel_ && options_.window) options_.window->open(panel_->URL() + fragment);
}

void Program::windowClosed() {
  if (quitting_ || tray_.iconShown() || toldInBackground_.exchange(true)) return;
  desktop_.toast(kProgramName,
                 "VRN Companion keeps working in the background. Start it again from " +
                     std::string(programMenuName()) + " to bring its window back.",
                 "");
}

PanelState Program::panelState() {
  const App::Versions newer = app_->Updates();
  PanelState state;
  state.version = programVersion();
  state.account = app_->Identity();
  {
    MutexLock hold(stateLock_);
    state.status = stateLine_;
    state.activity.assign(activity_.begin(), activity_.end());
    state.pairing = pairing_;
  }
  state.lastScan = app_->LastScan(app_->Now());
  state.lastScanSaid = app_->LastSent();
  state.connected = app_->Connected();
  state.wow = app_->WoW();
  state.addon = state.wow.empty() ? std::string() : InstalledAddon(state.wow);
  state.companionUpdate = newer.program;
  state.addonUpdate = newer.addon;
  // A build that its package updates offers the download instead.
  state.updatesItself = programUpdatesItself();
  state.autostart = desktop_.autostart();
  state.autoUpdate = app_->Auto();
  state.notifications = app_->Notifies();
  state.trayShown = tray_.iconShown();
  state.platform = platformName();
  state.autostartTitle = autostartTitle();
  const LocalTime now = toLocalTime(app_->Now());
  for (const GameAccount& account : gameAccounts(*app_)) {
    const auto taken = App::Clock::time_point{
        std::chrono::duration_cast<App::Clock::duration>(std::chrono::nanoseconds(account.lastScanNs))};
    state.accounts.push_back(
        {account.name, account.lastScanNs ? shortMomentText(toLocalTime(taken), now) : std::string(), account.sent});
  }
  market_->showIn(state);
  return state;
}

std::string Program::report(std::vector<std::string> secrets) {
  // The key and its protected value as they stand before and after the
  // facts are gathered (one that changes meanwhile, as a pairing ends, is
  // masked in both its forms), and as the settings file held them at start.
  // Read from the record, never through Key(), which would ask the keyring.
  const auto addKeys = [&] {
    MutexLock hold(app_->mu);
    for (const std::string* text : {&app_->cfg.Key, &app_->cfg.StoredKey, &app_->keyAtStart, &app_->storedKeyAtStart}) {
      secrets.push_back(*text);
    }
    secrets.insert(secrets.end(), app_->storedKeysWritten.begin(), app_->storedKeysWritten.end());
  };
  addKeys();
  ReportFacts facts;
  facts.made = toLocalTime(app_->Now());
  facts.build = programBuild();
  facts.site = app_->Site;
  facts.system = systemInfo();
  facts.state = panelState();
  facts.holdsGame = isGameFolder(facts.state.wow);
  facts.iconShown = tray_.iconShown();
  facts.windowOpens = options_.window == nullptr || options_.window->lastShown() != PanelWindow::Shown::browser;
  addKeys();
  return maskSecrets(reportText(facts), secrets);
}

void Program::showState(const std::string& line, bool event) {
  tray_.setTitle(menu_.state, line);
  const std::string time = hourMinuteSecond(toLocalTime(app_->Now()));
  {
    MutexLock hold(stateLock_);
    stateLine_ = line;
    if (event) {
      activity_.push_front({time, line});
      if (activity_.size() > kActivityLines) activity_.pop_back();
    }
  }
  refreshTooltip();
}

void Program::refreshTooltip() {
  std::string text = programTitle();
  if (const std::string identity = app_->Identity(); !identity.empty()) text += "\n" + identity;
  {
    MutexLock hold(stateLock_);
    if (!stateLine_.empty()) text += "\n" + stateLine_;
  }
  tray_.setTooltip(truncateCodePoints(text, kTooltipLimit));
}

void Program::refreshGameItem() {
  const std::string folder = app_->WoW();
  tray_.setTitle(menu_.game, folder.empty() ? "Game: not found yet" : "Game: " + folder);
}

void Program::mainLoop() {
  const std::vector<TrayItem> items = menu_.clickable();
  while (const auto clicked = tray_.waitClick(items)) {
    if (*clicked == menu_.quit) {
      tray_.quit();
      return;
    }
    if (*clicked == menu_.alert) {
      market_->openAlertLink();
    } else if (*clicked == menu_.window) {
      openWindow();
    } else if (const auto action = menu_.actionOf(*clicked)) {
      // Runs on this thread, so the next click is handled only after it returns.
      runAction(*action, std::string());
    }
  }
}

}  // namespace vrn
