#pragma once
// The tray menu: 18 items and 3 separators, built once at start-up in this
// order. Display lines (state, last scan, game, version, addon) are disabled
// and never clickable; hidden items return to their own place when shown.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/tray.h"
#include "ui/actions.h"

namespace vrn {

struct TrayMenu {
  TrayItem state{};     // every state line
  TrayItem lastScan{};  // "Last scan - ...", hidden until the first answered scan
  TrayItem update{};    // a newer program or addon, hidden when neither
  TrayItem alert{};     // the newest watchlist alert, hidden until one comes
  TrayItem connect{};   // hidden while connected
  TrayItem send{};
  TrayItem account{};
  TrayItem talvo{};
  TrayItem backups{};
  TrayItem folder{};
  TrayItem game{};        // "Game: ..." display line
  TrayItem autostart{};   // check item "Start with Windows" ("Start at sign-in" on Linux)
  TrayItem autoUpdate{};  // check item "Update automatically"
  TrayItem check{};
  TrayItem addon{};   // "Addon ..." display line
  TrayItem window{};  // opens the panel window
  TrayItem quit{};

  // Every item a click can come from.
  std::vector<TrayItem> clickable() const;
  // The action a click on the item runs; none for the quit, alert and window
  // items, which the program handles itself, and for the display lines.
  std::optional<Action> actionOf(TrayItem item) const;

 private:
  std::array<std::pair<TrayItem, std::optional<Action>>, 13> clicks() const;
};

struct TrayMenuStart {
  bool autostartOn = false;
  bool autoUpdateOn = true;
};

// Adds every entry with its title, tooltip and first state. The version item
// is the only one whose handle is not kept.
TrayMenu buildTrayMenu(Tray& tray, const TrayMenuStart& start);

// "VRN Companion " followed by the program version: the first tooltip line
// and the version item's title.
std::string programTitle();

}  // namespace vrn
