#pragma once
// Everything the user can ask of the program, from the tray or the panel, is
// one action taking one text argument (the panel's "arg"; the tray always
// passes empty text). The panel page names an action by its name in the table
// below; a name the table does not hold is no action at all.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vrn {

enum class Action {
  Connect,        // pair with the account in the browser
  Send,           // send changed scans now
  Account,        // open the account page
  Talvo,          // open the Ask Talvo page
  Backups,        // open the backups folder
  Alert,          // open the page of the alert at the argument's position
  Pick,           // open the page of the pick at the argument's position
  Watch,          // watch or stop watching the pick at the argument's position
  Folder,         // choose the game folder
  Autostart,      // start with the system, or no longer
  Update,         // install the newer program or addon
  Check,          // check for updates now
  Auto,           // update automatically, or no longer
  Restore,        // put back the backup copy the argument names, "ACCOUNT/COPY"
  SendAccount,    // send the scans of the game account the argument names, or no longer
  Notifications,  // show alerts as notifications, or no longer
  BackupsFolder,  // choose the backups folder, moving the copies there
  Quit,           // end the program (the panel offers it where no tray shows the icon)
  InstallAddon,   // install the newer addon, also while a newer program is out
  PairingPage,    // open the approval page of the pairing that waits, once more
};

// Every action in the order of its enumerator, with the name the panel page
// sends for it.
inline constexpr std::array<std::pair<Action, std::string_view>, 20> kActionNames{{
    {Action::Connect, "connect"},
    {Action::Send, "send"},
    {Action::Account, "account"},
    {Action::Talvo, "talvo"},
    {Action::Backups, "backups"},
    {Action::Alert, "alert"},
    {Action::Pick, "pick"},
    {Action::Watch, "watch"},
    {Action::Folder, "folder"},
    {Action::Autostart, "autostart"},
    {Action::Update, "update"},
    {Action::Check, "check"},
    {Action::Auto, "auto"},
    {Action::Restore, "restore"},
    {Action::SendAccount, "sendaccount"},
    {Action::Notifications, "notifications"},
    {Action::BackupsFolder, "backupsfolder"},
    {Action::Quit, "quit"},
    {Action::InstallAddon, "addon"},
    {Action::PairingPage, "pairingpage"},
}};

constexpr bool actionNamesInOrder() {
  for (std::size_t i = 0; i < kActionNames.size(); ++i) {
    if (kActionNames[i].first != static_cast<Action>(i)) return false;
  }
  return true;
}
static_assert(actionNamesInOrder(), "kActionNames lists every action once, in the order of the enumeration");

constexpr std::string_view actionName(Action action) {
  for (const auto& [listed, name] : kActionNames) {
    if (listed == action) return name;
  }
  return {};
}

// Nothing for a name of no action; names are compared exactly.
constexpr std::optional<Action> actionNamed(std::string_view name) {
  for (const auto& [action, listedName] : kActionNames) {
    if (listedName == name) return action;
  }
  return std::nullopt;
}

// Runs an action on the caller's thread (the main loop, or a panel request's
// task); the long ones hand their work on.
using ActionHandler = std::function<void(Action action, const std::string& argument)>;

}  // namespace vrn
