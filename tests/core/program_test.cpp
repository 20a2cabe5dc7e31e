/*
 * Drives a Program with a fake tray and a fake desktop in place of real ones. The settings file is
 * written first, start-up then builds the menu from it, and the tests read the items or click them
 * and look at what the fakes recorded. A click travels through the main loop to an action, which
 * changes a setting or asks the desktop to open something. The main loop blocks until Quit, so the
 * click test runs it on a second thread.
 */
#include "core/program.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/paths.h"
#include "core/version.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_tray.h"
#include "tests/support/sandbox.h"

namespace vrn {
namespace {

using test::FakeDesktop;
using test::FakeTray;

class ProgramTest : public ::testing::Test {
 protected:
  test::IsolatedHome home;
  test::Sandbox dir;
  FakeTray tray;
  FakeDesktop desktop;
  // Declared last: it uses the members above, so it is built after them and destroyed before them.
  // The slash that ends the address must not be doubled in the pages opened later.
  Program program{tray, desktop, "https://example.test/", dir / "VRN/config.json"};

  void startWith(const std::string& settings) {
    dir.write("VRN/config.json", settings);
    program.startUp();
  }
};

TEST_F(ProgramTest, TheMenuStartsWithEveryItemInItsOrderAndFirstState) {
  // Set before start-up, so that the item has to show its tick from the beginning.
  desktop.setAutostartFlag(true);
  startWith(R"({"manual_updates": true})");
  const std::string version = "VRN Companion " + programVersion();
  EXPECT_EQ(tray.visibleTitles(),
            (std::vector<std::string>{"Starting ...", "---", "Connect to my account ...", "Send scans now",
                                      "Open my account", "Ask Talvo, your AI broker ...", "Open backups folder",
                                      "Choose World of Warcraft folder ...", "Game: not found yet", "Start with Windows",
                                      "Update automatically", "---", "Check for updates", version, "", "---", "Quit"}));
  // There are 17 visible titles against 21 entries, so four items exist but are hidden, the window
  // item among them.
  EXPECT_EQ(tray.entries().size(), 21u);
  const TrayMenu& m = program.menu();
  for (TrayItem displayLine : {m.state, m.lastScan, m.game, m.addon}) EXPECT_FALSE(tray.item(displayLine).enabled);
  EXPECT_FALSE(tray.item(*tray.find(version)).enabled);
  EXPECT_TRUE(tray.item(m.autostart).checked);
  EXPECT_FALSE(tray.item(m.autoUpdate).checked);
  EXPECT_EQ(tray.tooltip(), version);
  EXPECT_GT(tray.iconSize(), 0u);
  // Without a panel the window item is gone and a left click opens the menu.
  EXPECT_FALSE(tray.item(m.window).visible);
  EXPECT_FALSE(tray.hasLeftClick());
}

TEST_F(ProgramTest, StateLinesReachTheStateItemAndTheTooltipCutAt127Characters) {
  startWith(R"({"wow": "C:\\Games\\World of Warcraft"})");
  EXPECT_EQ(tray.item(program.menu().game).title, "Game: C:\\Games\\World of Warcraft");
  const std::string line(200, 'x');
  program.app().state("%s", line);
  EXPECT_EQ(tray.item(program.menu().state).title, line);
  const std::string expected = "VRN Companion " + programVersion() + "\n" + line;
  // The version line comes first and counts towards the 127, so it is the end of the 200 x that
  // gets lost.
  EXPECT_EQ(tray.tooltip(), expected.substr(0, 127));
}

TEST_F(ProgramTest, TrayClicksRunTheirActionsUntilQuit) {
  startWith("{}");
  std::thread loop([&] { program.mainLoop(); });
  const TrayMenu& m = program.menu();

  ASSERT_TRUE(tray.clickWhenWaited(m.autostart));
  ASSERT_TRUE(tray.clickWhenWaited(m.autoUpdate));
  ASSERT_TRUE(tray.clickWhenWaited(m.account));
  ASSERT_TRUE(tray.clickWhenWaited(m.talvo));
  ASSERT_TRUE(tray.clickWhenWaited(m.backups));
  ASSERT_TRUE(tray.clickWhenWaited(m.quit));
  // The checks wait until the loop's thread has ended, so nothing changes under them while they
  // read.
  loop.join();

  EXPECT_TRUE(desktop.autostart());
  EXPECT_TRUE(tray.item(m.autostart).checked);
  // Empty settings leave automatic updates on, so one click turns them off.
  EXPECT_FALSE(program.app().Auto());
  EXPECT_FALSE(tray.item(m.autoUpdate).checked);
  const auto opened = desktop.callsOf(FakeDesktop::Kind::OpenBrowser);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].texts[0], "https://example.test/account");
  EXPECT_EQ(opened[1].texts[0], "https://example.test/ai#ask");
  const auto folders = desktop.callsOf(FakeDesktop::Kind::OpenFolder);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(program.app().BackupFolder()));
  EXPECT_TRUE(tray.quitCalled());
}

}  // namespace
}  // namespace vrn
