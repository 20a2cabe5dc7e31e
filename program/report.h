#pragma once
// The report behind the panel's "Copy report": plain text a player can paste
// into a message to the service's helpers. It is written from named facts
// only, never from the settings or the state as a whole, and every secret
// the program knows (the API key, the settings' protected value, the panel's
// token and address) is masked wherever it stands, also inside a folder's
// name or a state line.

#include <string>

#include "base/local_time.h"
#include "base/system_info.h"
#include "ui/panel_server.h"

namespace vrn {

struct ReportFacts {
  LocalTime made;
  std::string build;  // programBuild()
  std::string site;   // the service's address
  SystemInfo system;
  // What the panel shows: the version, connection, game folder, accounts,
  // last scan, updates, switches and this run's state lines. Its alerts and
  // picks are not reported.
  PanelState state;
  bool holdsGame = false;   // the game folder holds the game
  bool iconShown = true;    // a tray shows the icon; else the window opens at every start
  bool windowOpens = true;  // a window can open here; else the panel goes to the default browser
};

// The report's lines, each "Name: value", the activity last, newest first,
// with a line feed after each. Control characters and the Unicode line and
// paragraph separators inside a value become spaces, so a value cannot pass
// for a line of its own. Secrets are not masked here.
std::string reportText(const ReportFacts& facts);

}  // namespace vrn
