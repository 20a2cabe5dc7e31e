#include "program/report.h"

#include "base/text.h"

namespace vrn {

namespace {

// A value on one line: line breaks and tabs become spaces.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

std::string onOff(bool on) { return on ? "on" : "off"; }

std::string systemLine(const SystemInfo& system) {
  std::string line = system.name;
  if (!system.kernel.empty()) line += ", kernel " + system.kernel;
  if (!system.wine.empty()) {
    line += " under Wine " + system.wine;
    if (!system.wineHost.empty()) line += " on " + system.wineHost;
  }
  return line;
}

std::string updatesLine(const PanelState& state) {
  std::string line;
  if (!state.companionUpdate.empty()) line += "VRN Companion " + state.companionUpdate + " is out; ";
  if (!state.addonUpdate.empty()) line += "addon " + state.addonUpdate + " is out; ";
  if (line.empty()) line = "up to date; ";
  return line + "automatic updates " + onOff(state.autoUpdate);
}

std::string trayLine(const ReportFacts& facts) {
  if (facts.iconShown) return "the icon is shown in the desktop's tray";
  if (facts.windowOpens) return "no tray shows the icon: the window opens at every start";
  return "no tray shows the icon, and no window can open here: the panel opens in the default browser, where there "
         "is one";
}

}  // namespace

std::string reportText(const ReportFacts& facts) {
  const PanelState& state = facts.state;
  std::string out;
  const auto add = [&out](std::string_view name, std::string_view value) {
    out += std::string(name) + ": " + oneLine(value) + "\n";
  };

  out += "VRN Companion report, " + dayAndMonthName(facts.made) + " " + std::to_string(facts.made.year) + " " +
         hourMinuteSecond(facts.made) + " local time\n";
  add("Program", "VRN Companion " + state.version + " (" + facts.build + "; " +
                     (state.updatesItself ? "updates itself"
                                          : "does not update itself: a newer one is installed the way this one was") +
                     ")");
  add("System", systemLine(facts.system));
  add("Service", facts.site);
  add("Connected", !state.connected ? "no" : state.account.empty() ? "yes" : "yes, as " + state.account);
  if (state.wow.empty()) {
    add("Game folder", "not found yet");
  } else {
    add("Game folder",
        state.wow + (facts.holdsGame ? " (holds the game)" : " (does not hold the game: no _forever_ folder)"));
  }
  add("Addon in the game", state.addon.empty() ? "not installed" : state.addon);
  add("Game accounts", state.accounts.empty() ? "none found" : std::to_string(state.accounts.size()));
  for (const PanelAccount& account : state.accounts) {
    const std::string said = !account.sent              ? "switched off (not read, copied or sent)"
                             : account.lastScan.empty() ? "sent, no scan sent yet"
                                                        : "sent, last scan " + account.lastScan;
    out += "  " + oneLine(account.name) + ": " + said + "\n";
  }
  add("Last scan", state.lastScan.empty() ? "none sent yet" : state.lastScan);
  add("Last verdict", state.lastScanSaid.empty() ? "none yet" : state.lastScanSaid);
  add("Updates", updatesLine(state));
  add(state.autostartTitle, onOff(state.autostart));
  add("Alerts as notifications", onOff(state.notifications));
  add("Tray", trayLine(facts));
  add("State line", state.status);
  out += "Activity, newest first:\n";
  if (state.activity.empty()) out += "  (nothing yet)\n";
  for (const PanelActivity& line : state.activity) out += "  " + line.time + " " + oneLine(line.text) + "\n";
  return out;
}

}  // namespace vrn
