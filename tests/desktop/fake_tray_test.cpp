/*
 * Drives the fake tray as a program and its user would: items are added and changed, clicks are
 * sent, and the loop is run and quit. A click counts while some thread is blocked in waitClick for
 * that item, so the tests put the reader on another thread and confirm it is waiting before they
 * click. Items are known by the number their add call returned, which is 1 for the first.
 */
#include "tests/support/fake_tray.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>

namespace vrn::test {
namespace {

using namespace std::chrono_literals;

TEST(FakeTray, RecordsTheMenuAsBuiltAndChanged) {
  FakeTray fake;
  const TrayItem state = fake.addItem("Starting ...", "");
  const TrayItem scan = fake.addItem("", "What the site said");
  fake.addSeparator();
  const TrayItem autostart = fake.addCheckItem("Start with Windows", "", true);
  const TrayItem quit = fake.addItem("Quit", "");
  fake.setEnabled(state, false);
  fake.setVisible(scan, false);
  fake.setTooltip("VRN Companion 0.6.7");
  const std::array<unsigned char, 3> ico = {1, 2, 3};
  fake.setIcon(ico);

  // The hidden scan item is left out and the separator stands as "---".
  EXPECT_EQ(fake.visibleTitles(), (std::vector<std::string>{"Starting ...", "---", "Start with Windows", "Quit"}));
  fake.setTitle(scan, "Last scan - ok");
  fake.setVisible(scan, true);
  fake.setChecked(autostart, false);
  EXPECT_EQ(fake.visibleTitles(),
            (std::vector<std::string>{"Starting ...", "Last scan - ok", "---", "Start with Windows", "Quit"}));

  EXPECT_FALSE(fake.item(state).enabled);
  EXPECT_EQ(fake.item(scan).tooltip, "What the site said");
  EXPECT_EQ(fake.item(autostart).kind, TrayItemKind::check);
  EXPECT_FALSE(fake.item(autostart).checked);
  EXPECT_EQ(fake.find("Quit"), quit);
  EXPECT_EQ(fake.find("Nothing"), std::nullopt);
  EXPECT_EQ(fake.tooltip(), "VRN Companion 0.6.7");
  EXPECT_EQ(fake.iconSize(), 3u);
  // The separator is an entry as well: four items and one separator make 5.
  EXPECT_EQ(fake.entries().size(), 5u);
  // The five add calls take places 0 to 4 of the log, so the first change, greying item 1, is at
  // place 5.
  EXPECT_EQ(fake.calls().at(5), "setEnabled 1 false");
}

TEST(FakeTray, ClicksReachOnlyAWaitingReaderOfAClickableItem) {
  FakeTray fake;
  const TrayItem send = fake.addItem("Send scans now", "");
  const TrayItem hidden = fake.addItem("Alert: x", "");
  const TrayItem disabled = fake.addItem("Game: not found yet", "");
  fake.setVisible(hidden, false);
  fake.setEnabled(disabled, false);

  EXPECT_FALSE(fake.click(send)) << "nobody waits yet";
  const std::array<TrayItem, 3> items = {send, hidden, disabled};
  auto reader = std::async(std::launch::async, [&] { return fake.waitClick(items); });
  // Without this wait the clicks below could be refused because nobody waits yet, whatever the
  // state of the item.
  ASSERT_TRUE(fake.waitForReader(send));
  // The reader names all three items, so the refusal here can come from the item's state alone.
  EXPECT_FALSE(fake.click(hidden));
  EXPECT_FALSE(fake.click(disabled));
  EXPECT_TRUE(fake.click(send));
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reader.get(), send);
  fake.quit();
}

TEST(FakeTray, RunsTheReadyCallbackOnItsOwnThreadUntilQuit) {
  FakeTray fake;
  std::atomic<int> exits = 0;
  std::promise<std::thread::id> readyThread;
  std::promise<std::optional<TrayItem>> afterQuit;
  auto running = std::async(std::launch::async, [&] {
    fake.run(
        [&] {
          readyThread.set_value(std::this_thread::get_id());
          const TrayItem quit = fake.addItem("Quit", "");
          fake.setLeftClick([] {});
          const std::array<TrayItem, 1> items = {quit};
          if (fake.waitClick(items) == quit) fake.quit();
          afterQuit.set_value(fake.waitClick(items));
        },
        [&] { ++exits; });
    return std::this_thread::get_id();
  });

  // The callback sets the left click before it waits, so once item 1 has a reader hasLeftClick
  // must be true.
  ASSERT_TRUE(fake.waitForReader(1));
  EXPECT_TRUE(fake.hasLeftClick());
  EXPECT_TRUE(fake.leftClick());
  EXPECT_TRUE(fake.clickWhenWaited(1));
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_NE(running.get(), readyThread.get_future().get());
  auto after = afterQuit.get_future();
  ASSERT_EQ(after.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(after.get(), std::nullopt) << "a wait after quit returns nothing";
  // A second quit must not run the exit callback again, so both counts stay at 1.
  fake.quit();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(fake.exitCalls(), 1);
  EXPECT_TRUE(fake.quitCalled());
}

}  // namespace
}  // namespace vrn::test
