#include "ui/tray_menu.h"

#include <gtest/gtest.h>

#include "base/version.h"
#include "desktop/desktop.h"
#include "tests/support/fake_tray.h"

namespace vrn {
namespace {

TEST(TrayMenu, EveryEntryInItsOrderWithItsFirstState) {
  test::FakeTray tray;
  const TrayMenu m = buildTrayMenu(tray, {.autostartOn = true, .autoUpdateOn = false});
  const std::string version = "VRN Companion " + programVersion();
  EXPECT_EQ(tray.visibleTitles(),
            (std::vector<std::string>{"Starting ...", "---", "Connect to my account ...", "Send scans now",
                                      "Open my account", "Ask Talvo, your AI broker ...", "Open backups folder",
                                      "Choose World of Warcraft folder ...", "", std::string(autostartTitle()),
                                      "Update automatically", "---", "Check for updates", version, "", "---",
                                      "Open VRN Companion window", "Quit"}));
  EXPECT_EQ(tray.entries().size(), 21u);
  for (TrayItem hidden : {m.lastScan, m.update, m.alert}) EXPECT_FALSE(tray.item(hidden).visible);
  for (TrayItem line : {m.state, m.lastScan, m.game, m.addon}) EXPECT_FALSE(tray.item(line).enabled);
  EXPECT_FALSE(tray.item(*tray.find(version)).enabled);
  EXPECT_TRUE(tray.item(m.autostart).checked);
  EXPECT_FALSE(tray.item(m.autoUpdate).checked);
  EXPECT_EQ(tray.item(m.talvo).tooltip,
            "Ready questions that open your own Claude or ChatGPT with Talvo connected");
  EXPECT_EQ(tray.item(m.backups).tooltip, "Copies of the addon's saved data, the newest ten per game account");
}

}  // namespace
}  // namespace vrn
