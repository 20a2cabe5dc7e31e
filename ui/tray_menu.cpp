/*
 * Builds the tray menu once and maps its clicks to actions. buildTrayMenu adds the entries to the
 * Tray from top to bottom and keeps their handles in a TrayMenu. Its clicks() table then pairs
 * each clickable handle with an Action or nothing, and both clickable() and actionOf() read that
 * one table, so the two cannot disagree about which items respond.
 */
#include "ui/tray_menu.h"

#include "base/version.h"
#include "desktop/desktop.h"

namespace vrn {

std::string programTitle() { return "VRN Companion " + programVersion(); }

namespace {

TrayItem displayLine(Tray& tray, const std::string& title, const std::string& tooltip = {}) {
  const TrayItem item = tray.addItem(title, tooltip);
  tray.setEnabled(item, false);
  return item;
}

// Takes an item already added, so it keeps its position in the menu; returning the handle lets
// creation and hiding nest in one expression.
TrayItem hidden(Tray& tray, TrayItem item) {
  tray.setVisible(item, false);
  return item;
}

}  // namespace

// The array size must follow the rows: a fourteenth row does not compile, and a missing one leaves
// a default TrayItem{} that clickable() would hand out.
std::array<std::pair<TrayItem, std::optional<Action>>, 13> TrayMenu::clicks() const {
  return {{
      {quit, std::nullopt},
      {autoUpdate, Action::Auto},
      {check, Action::Check},
      {autostart, Action::Autostart},
      {folder, Action::Folder},
      {alert, std::nullopt},
      {update, Action::Update},
      {backups, Action::Backups},
      {talvo, Action::Talvo},
      {account, Action::Account},
      {send, Action::Send},
      {connect, Action::Connect},
      {window, std::nullopt},
  }};
}

std::vector<TrayItem> TrayMenu::clickable() const {
  std::vector<TrayItem> items;
  for (const auto& [item, action] : clicks()) items.push_back(item);
  return items;
}

// No value has two meanings here: a listed item without an action, such as quit, or an item not in
// the table.
std::optional<Action> TrayMenu::actionOf(TrayItem item) const {
  for (const auto& [clicked, action] : clicks()) {
    if (clicked == item) return action;
  }
  return std::nullopt;
}

TrayMenu buildTrayMenu(Tray& tray, const TrayMenuStart& start) {
  TrayMenu m;
  m.state = displayLine(tray, "Starting ...");
  // Both wrappers are needed: showing the line later must not make it clickable.
  m.lastScan = hidden(tray, displayLine(tray, "", "What the site said about the scan sent last"));
  m.update =
      hidden(tray, tray.addItem("", "A newer program opens the download page; a newer addon is installed for you"));
  m.alert = hidden(tray, tray.addItem("", "Opens the item on TalvoWeb"));
  tray.addSeparator();
  m.connect = tray.addItem("Connect to my account ...", "Opens TalvoWeb in your browser");
  m.send = tray.addItem("Send scans now", "");
  m.account = tray.addItem("Open my account", "");
  m.talvo = tray.addItem("Ask Talvo, your AI broker ...",
                         "Ready questions that open your own Claude or ChatGPT with Talvo connected");
  m.backups = tray.addItem("Open backups folder", "Copies of the addon's saved data, the newest ten per game account");
  m.folder = tray.addItem("Choose World of Warcraft folder ...", "");
  m.game = displayLine(tray, "");
  m.autostart = tray.addCheckItem(std::string(autostartTitle()), "", start.autostartOn);
  m.autoUpdate = tray.addCheckItem("Update automatically",
                                   "New versions of the addon and of this program are installed by themselves",
                                   start.autoUpdateOn);
  tray.addSeparator();
  m.check = tray.addItem("Check for updates", "Asks TalvoWeb now whether a newer addon or program is out");
  // The handle is dropped, so this title stays as built.
  displayLine(tray, programTitle());
  m.addon = displayLine(tray, "", "The addon in your World of Warcraft folder");
  tray.addSeparator();
  m.window = tray.addItem("Open VRN Companion window", "Everything of this menu, with the status and the alerts");
  m.quit = tray.addItem("Quit", "");
  return m;
}

}  // namespace vrn
