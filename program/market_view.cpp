/*
 * Keeps the fetched alerts and picks as lists that the panel copies and whose positions come back
 * as arguments. The refreshes fetch before taking lock_ and hold it only to store. An action looks
 * its entry up under lock_, lets go, and then opens the browser or starts a task. A position
 * counts in the list as it stands at that moment, so a refresh in between can change which entry
 * it names.
 */
#include "program/market_view.h"

#include <algorithm>
#include <charconv>

#include "market/market.h"

namespace vrn {

namespace {

constexpr std::size_t kAlertLines = 10;

// A position counted from 0, written as a decimal whole number.
std::optional<std::size_t> position(const std::string& argument) {
  std::size_t value = 0;
  // Parsing stops at the first character that is no digit, so the check of the end refuses "3x"; a
  // sign or a number too large for size_t is an error.
  const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
  if (error != std::errc() || end != argument.data() + argument.size() || argument.empty()) return std::nullopt;
  return value;
}

}  // namespace

MarketView::MarketView(App& app, Desktop& desktop, Tray& tray, TrayItem alertItem, std::string watchlist,
                       TaskGroup& tasks, std::function<void(const std::string&)> say)
    : app_(app),
      desktop_(desktop),
      tray_(tray),
      alertItem_(alertItem),
      tasks_(tasks),
      say_(std::move(say)),
      alertLink_(std::move(watchlist)) {}

void MarketView::refreshAlerts() {
  for (const Alert& alert : Alerts(app_)) {
    const std::string text = alert.String();
    if (app_.Notifies()) desktop_.toast("Varnhold", text, alert.URL);
    tray_.setTitle(alertItem_, "Alert: " + text);
    tray_.setVisible(alertItem_, true);
    // Taken anew for each alert, after the desktop and tray calls, and released as the round ends.
    // Each alert goes to the front, so the last one fetched ends up first and gives the link.
    MutexLock hold(lock_);
    addAlert({text, alert.URL});
  }
}

void MarketView::addAlert(const PanelAlert& alert) {
  alertLink_ = alert.URL;
  alerts_.insert(alerts_.begin(), alert);
  if (alerts_.size() > kAlertLines) alerts_.resize(kAlertLines);
}

void MarketView::refreshPicks() {
  std::vector<Pick> picks = Picks(app_);
  // Stable, so picks of equal profit keep the order they were fetched in.
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.Profit > b.Profit; });
  std::vector<PanelPick> shown;
  shown.reserve(picks.size());
  for (const Pick& pick : picks) shown.push_back(NewPanelPick(pick));
  MutexLock hold(lock_);
  picks_ = std::move(shown);
}

std::string MarketView::pageAt(bool alerts, std::size_t at) const {
  if (alerts) return at < alerts_.size() ? alerts_[at].URL : std::string();
  return at < picks_.size() ? picks_[at].URL : std::string();
}

void MarketView::open(bool alerts, const std::string& argument) {
  const auto at = position(argument);
  if (!at) return;
  std::string url;
  {
    MutexLock hold(lock_);
    url = pageAt(alerts, *at);
  }
  if (isWebAddress(url)) (void)desktop_.openBrowser(url);
}

void MarketView::openAlert(const std::string& argument) { open(true, argument); }

void MarketView::openPick(const std::string& argument) { open(false, argument); }

void MarketView::watch(const std::string& argument) {
  const auto at = position(argument);
  if (!at) return;
  std::int64_t item;
  bool watching;
  {
    MutexLock hold(lock_);
    if (*at >= picks_.size()) return;
    // Flipped at once, so the panel shows the change before the service answers.
    PanelPick& pick = picks_[*at];
    pick.Watching = !pick.Watching;
    item = pick.ItemID;
    watching = pick.Watching;
  }
  // The task gets copies, as the locals are gone when it runs, and the item's ID instead of its
  // position, which a refresh may have given to another pick.
  tasks_.start([this, item, watching] {
    if (!Watch(app_, item, watching)) say_("Talvo's pick: the watchlist did not change");
    // The service's own view replaces the list, undoing a failed change.
    refreshPicks();
  });
}

void MarketView::openAlertLink() {
  // A copy, so the lock is free again before the browser is called. The item is hidden even when
  // no page was opened, until refreshAlerts shows it for the next alert.
  const std::string link = alertLink();
  if (isWebAddress(link)) (void)desktop_.openBrowser(link);
  tray_.setVisible(alertItem_, false);
}

std::vector<PanelAlert> MarketView::alerts() const {
  MutexLock hold(lock_);
  return alerts_;
}

std::vector<PanelPick> MarketView::picks() const {
  MutexLock hold(lock_);
  return picks_;
}

std::string MarketView::alertLink() const {
  MutexLock hold(lock_);
  return alertLink_;
}

void MarketView::showIn(PanelState& state) const {
  // One lock over both copies keeps a refresh from storing between them.
  MutexLock hold(lock_);
  state.alerts = alerts_;
  state.picks = picks_;
}

}  // namespace vrn
