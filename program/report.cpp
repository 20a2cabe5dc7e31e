#include "program/report.h"

#include "base/text.h"

namespace vrn {

namespace {

// The length of the character at the start of `text` when it breaks a line
// or steers a terminal: a control character (C0, DEL, C1 with U+0085 among
// them) or the line and paragraph separators U+2028 and U+2029; 0 otherwise.
std::size_t controlLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  if (byte(0) < 0x20 || byte(0) == 0x7F) return 1;
  if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
  if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) return 3;
  return 0;
}

// A value on one line: each such character becomes a space, so that neither
// a line break nor an escape sequence in a folder's name or a state line can
// pass for a line of the report or rewrite what a terminal shows of it.
std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const std::size_t length = controlLength(text)) {
      out += ' ';
      text.remove_prefix(length);
    } else {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

std::string onOff(bool on) { return on ? "on" : "off"; }

std::string systemLine(const SystemInfo& system) {
  std::string line = system.name;
  if (!system.kernel.empty()) line += ", kernel " + system.kernel;
  // The host is named only together with a Wine version. Wine "9.0" on host "Linux" adds " under
  // Wine 9.0 on Linux"; a host alone adds nothing.
  if (!system.wine.empty()) {
    line += " under Wine " + system.wine;
    if (!system.wineHost.empty()) line += " on " + system.wineHost;
  }
  return line;
}

// Each part ends in "; " so that the switch can follow it: with only addon 1.4 newer and the
// switch on, the line is "addon 1.4 is out; automatic updates on".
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
