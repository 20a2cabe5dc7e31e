/*
 * Builds the tray menu on a fake tray that records each entry, then checks what the user would see
 * and what a click would do. buildTrayMenu adds the entries and returns a TrayMenu holding their
 * handles; the tests pass those handles back to the fake to read title, visibility and state. The
 * same handles go to actionOf and clickable, which must agree with the recorded state. No click is
 * simulated: the routing is asked for directly.
 */
#include "ui/tray_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/version.h"
#include "desktop/desktop.h"
#include "tests/support/desktop/fake_tray.h"

namespace vrn {
namespace {

TEST(TrayMenu, EveryEntryInItsOrderWithItsFirstState) {
  test::FakeTray tray;
  // One switch is on and the other off, so mixing the two up would show in the checks below.
  const TrayMenu m = buildTrayMenu(tray, {.autostartOn = true, .autoUpdateOn = false});
  const std::string version = "VRN Companion " + programVersion();
  EXPECT_EQ(tray.visibleTitles(),
            (std::vector<std::string>{"Starting ...", "---", "Connect to my account ...", "Send scans now",
                                      "Open my account", "Ask Talvo, your AI broker ...", "Open backups folder",
                                      "Choose World of Warcraft folder ...", "", std::string(autostartTitle()),
                                      "Update automatically", "---", "Check for updates", version, "", "---",
                                      "Open VRN Companion window", "Quit"}));
  // The 18 visible entries, separators and empty titles included, plus the 3 hidden ones checked
  // next.
  EXPECT_EQ(tray.entries().size(), 21u);
  for (TrayItem hidden : {m.lastScan, m.update, m.alert}) EXPECT_FALSE(tray.item(hidden).visible);
  for (TrayItem line : {m.state, m.lastScan, m.game, m.addon}) EXPECT_FALSE(tray.item(line).enabled);
  // The version line has no handle in TrayMenu, so it is looked up by its title.
  EXPECT_FALSE(tray.item(*tray.find(version)).enabled);
  EXPECT_TRUE(tray.item(m.autostart).checked);
  EXPECT_FALSE(tray.item(m.autoUpdate).checked);
  EXPECT_EQ(tray.item(m.talvo).tooltip, "Ready questions that open your own Claude or ChatGPT with Talvo connected");
  EXPECT_EQ(tray.item(m.backups).tooltip, "Copies of the addon's saved data, the newest ten per game account");
}

// Each item runs the action whose name the panel sends for the same thing;
// the items the program handles itself and the display lines run none.
TEST(TrayMenu, ClicksRouteToTheirActions) {
  test::FakeTray tray;
  const TrayMenu m = buildTrayMenu(tray, {});
  // An empty name stands for an item that must have no action.
  const std::vector<std::pair<TrayItem, std::string_view>> routes{
      {m.connect, "connect"}, {m.send, "send"},       {m.account, "account"},
      {m.talvo, "talvo"},     {m.backups, "backups"}, {m.folder, "folder"},
      {m.update, "update"},   {m.check, "check"},     {m.autostart, "autostart"},
      {m.autoUpdate, "auto"}, {m.quit, ""},           {m.alert, ""},
      {m.window, ""},         {m.state, ""},          {m.game, ""},
      {m.addon, ""},
  };
  const std::vector<TrayItem> clickable = m.clickable();
  for (const auto& [item, name] : routes) {
    const auto action = m.actionOf(item);
    // A missing action becomes an empty name, so one comparison covers both kinds of item.
    EXPECT_EQ(action ? actionName(*action) : std::string_view(), name) << tray.item(item).title;
    const bool offered = std::find(clickable.begin(), clickable.end(), item) != clickable.end();
    // Being clickable follows the enabled state, not the action: state, game and addon are
    // disabled, so they must not be offered, while an item such as quit has no action and is
    // judged by its state alone.
    EXPECT_EQ(offered, tray.item(item).enabled) << tray.item(item).title;
  }
}

}  // namespace
}  // namespace vrn
