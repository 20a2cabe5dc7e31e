/*
 * Drives the whole program through its outer edges: settings and service replies go in, and menu
 * titles, the tooltip, toasts, opened addresses and the market's lists come out. A test first sets
 * the replies and files it needs, because startWith runs the start-up, whose jobs on the worker
 * fetch from the service straight away. An empty runOnWorker job then serves as a barrier: once it
 * has run, the jobs queued before it are done and their results can be read. The clock stands
 * still, so repeated fetches come from the test itself.
 */
#include "program/program.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/paths.h"
#include "base/version.h"
#include "tests/program/program_fixture.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using test::FakeDesktop;
using test::FakeTray;
using test::ProgramTest;

TEST_F(ProgramTest, StateLinesReachTheStateItemAndTheTooltip) {
  startWith("{}");
  runOnWorker([] {});
  EXPECT_GT(tray.iconSize(), 0u);
  EXPECT_EQ(tray.item(program->menu().state).title,
            "World of Warcraft not found - click \"Choose World of Warcraft folder ...\"");
  EXPECT_EQ(tray.item(program->menu().game).title, "Game: not found yet");
  EXPECT_EQ(tray.item(program->menu().addon).title, "Addon not installed");

  // The state call runs on the test's own thread and the title is read right after it, so the tray
  // must be up to date when the call returns. The menu item keeps all 200 characters, while the
  // tooltip is cut to 127, counting the version line and the line feed.
  const std::string line(200, 'x');
  program->app().state("%s", line);
  EXPECT_EQ(tray.item(program->menu().state).title, line);
  EXPECT_EQ(tray.tooltip(), ("VRN Companion " + programVersion() + "\n" + line).substr(0, 127));
}

// Without a key but with a game folder, start-up pairs by itself: it posts a device, opens the
// returned address in the browser, claims the key with code C1 and then asks for the name. The
// tooltip's second line is that name, and the connect item disappears.
TEST_F(ProgramTest, NotConnectedWithAGameFolderTheStartUpJobPairsInTheBrowser) {
  dir.write("game/_forever_/.keep", "");
  service.replyJson("POST", "/api/v1/devices", R"({"code":"C1","secret":"s","url":"https://talvoweb.test/c/C1"})");
  service.replyJson("POST", "/api/v1/devices/C1/claim", R"({"key":"k1"})");
  service.replyJson("GET", "/api/v1/me", R"({"name":"Ann"})");
  // The path is quoted as JSON because a Windows path has backslashes, which would break the
  // settings if pasted in raw.
  startWith(R"({"wow": )" + json::quote(settingsFolder()) + "}");
  EXPECT_TRUE(tray.item(program->menu().connect).visible);
  runOnWorker([] {});
  EXPECT_TRUE(program->app().Connected());
  EXPECT_FALSE(tray.item(program->menu().connect).visible);
  EXPECT_EQ(desktop.callsOf(FakeDesktop::Kind::OpenBrowser).at(0).texts[0], "https://talvoweb.test/c/C1");
  EXPECT_EQ(tray.item(program->menu().game).title, "Game: " + settingsFolder());
  EXPECT_EQ(tray.tooltip(), "VRN Companion " + programVersion() + "\nAnn\nConnected");
}

// Switched off, alerts still reach the panel's list and the tray menu.
TEST_F(ProgramTest, WithNotificationsOffAlertsAreListedButNotNotified) {
  service.replyJson(
      "GET", "/api/v1/alerts",
      R"({"alerts":[{"name":"Item1","now":100,"limit":50,"kind":"above","house":"H","url":"https://x/1"}]})");
  startWith(R"({"key": "k1", "alert_notifications": false})");
  runOnWorker([this] { program->market().refreshAlerts(); });
  EXPECT_TRUE(desktop.callsOf(FakeDesktop::Kind::Toast).empty());
  EXPECT_EQ(program->market().alerts().size(), 2u);  // the start-up job fetched it too
  EXPECT_TRUE(tray.item(program->menu().alert).visible);
  // Turns notifications on. The two alerts listed so far are not made up for: the next fetch
  // brings the single toast.
  program->runAction(Action::Notifications, "");
  runOnWorker([this] { program->market().refreshAlerts(); });
  EXPECT_EQ(desktop.callsOf(FakeDesktop::Kind::Toast).size(), 1u);
}

// The last alert of a reply counts as the newest. Each fetch notifies all 12, so two fetches give
// 24 toasts, but the list keeps ten: Item12 at position 0 down to Item3 at position 9. Amounts are
// in copper, so 100 reads as 1s and 50 as 50c.
TEST_F(ProgramTest, AlertsAreNotifiedListedNewestFirstAndKeptToTen) {
  std::string alerts = R"({"alerts":[)";
  for (int i = 1; i <= 12; ++i) {
    alerts += (i > 1 ? "," : "") + std::string(R"({"name":"Item)") + std::to_string(i) +
              R"(","now":100,"limit":50,"kind":"above","house":"H","url":"https://x/)" + std::to_string(i) + "\"}";
  }
  service.replyJson("GET", "/api/v1/alerts", alerts + "]}");
  startWith(R"({"key": "k1"})");
  runOnWorker([this] { program->market().refreshAlerts(); });
  EXPECT_EQ(desktop.callsOf(FakeDesktop::Kind::Toast).size(), 24u);  // the start-up job fetched them too
  EXPECT_EQ(tray.item(program->menu().alert).title, "Alert: Item12 is at 1s - above your 50c (H)");
  EXPECT_TRUE(tray.item(program->menu().alert).visible);
  const auto listed = program->market().alerts();
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed[0].URL, "https://x/12");
  EXPECT_EQ(listed[9].URL, "https://x/3");
  EXPECT_EQ(program->market().alertLink(), "https://x/12");
  // Positions that are not numbers, negative or past the end open nothing.
  desktop.clearCalls();
  for (const char* argument : {"abc", "-1", "10", "", "1x", " 1"}) program->runAction(Action::Alert, argument);
  program->runAction(Action::Pick, "");
  EXPECT_TRUE(desktop.callsOf(FakeDesktop::Kind::OpenBrowser).empty());
  // Position 9 is the last valid one. That it opens Item3 shows the arguments above were refused
  // for their form or range, and not because the action does nothing here.
  program->runAction(Action::Alert, "9");
  EXPECT_EQ(desktop.callsOf(FakeDesktop::Kind::OpenBrowser).at(0).texts[0], "https://x/3");
}

TEST_F(ProgramTest, AWatchFlipsAtOnceAndARefusalIsUndoneByTheRefresh) {
  service.replyJson("GET", "/api/v1/picks", R"({"market":7,"picks":[
      {"name":"Low","profit":10,"item_id":1,"url":"https://x/1"},
      {"name":"High","profit":900,"item_id":2,"watching":false,"url":"https://x/2"},
      {"name":"Same","profit":10,"item_id":3}]})");
  // The refusal is held back until the test has seen the flip, which the
  // refresh after it would otherwise undo at any moment.
  std::promise<void> answerNow;
  // Shared, so that the handler below can hold its own copy; a lambda that captures a plain
  // std::future cannot be copied.
  std::shared_future<void> answer = answerNow.get_future().share();
  service.on("POST", "/api/v1/markets/7/items/2/watch", [answer](const test::ReceivedRequest&) {
    // The wait has a limit, so a test that fails before it gives the answer does not block the
    // service's thread for good.
    answer.wait_for(30s);
    HttpResponse reply;
    reply.status = 500;
    return reply;
  });
  startWith(R"({"key": "k1"})");
  runOnWorker([] {});
  {
    const auto picks = program->market().picks();
    ASSERT_EQ(picks.size(), 3u);
    EXPECT_EQ(picks[0].Name, "High");
    EXPECT_EQ(picks[1].Name, "Low");  // equal profits keep the service's order
    EXPECT_EQ(picks[2].Name, "Same");
  }
  // From here on the service lists one pick instead of three, so a list of size 1 tells that the
  // refresh has been taken in.
  service.on("GET", "/api/v1/picks", [&](const test::ReceivedRequest&) {
    HttpResponse reply;
    reply.body = R"({"market":7,"picks":[{"name":"High","profit":900,"item_id":2,"watching":false}]})";
    return reply;
  });
  const std::size_t before = service.requestCount();
  // Position 0 is High, first by profit although second in the reply; its item_id 2 leads to the
  // path held back above.
  program->runAction(Action::Watch, "0");
  EXPECT_TRUE(program->market().picks().at(0).Watching);
  answerNow.set_value();
  ASSERT_TRUE(service.waitForRequests(before + 2, 30s));  // the watch and the refresh
  // A request that reached the service does not mean its reply is stored yet, so the list is
  // polled for up to 30 seconds.
  for (int i = 0; i < 3000 && program->market().picks().size() != 1; ++i) std::this_thread::sleep_for(10ms);
  const auto picks = program->market().picks();
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_FALSE(picks[0].Watching);
  EXPECT_EQ(tray.item(program->menu().state).title, "Talvo's pick: the watchlist did not change");
}

// Four threads and the worker write state lines while the identity changes. Which line comes last
// is open, so the test asks only that it is one of those written and that the tooltip still has
// its version and identity lines in order.
TEST_F(ProgramTest, StateLinesFromSeveralThreadsAtOnce) {
  startWith(R"({"key": "k1"})");
  std::vector<std::thread> reporters;
  for (int t = 0; t < 4; ++t) {
    reporters.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) program->app().state("reporter %d line %d", t, i);
    });
  }
  // The worker reports too, and the identity changes meanwhile.
  program->queue().queueJob([this] {
    for (int i = 0; i < 200; ++i) {
      program->app().state("%s", std::string("worker line"));
      test::changeRecord(program->app(),
                         [&](test::AppRecord& record) { record.identity = "Ann " + std::to_string(i); });
    }
  });
  for (auto& r : reporters) r.join();
  // The worker's reporting job was queued earlier, so after this no writer is left and the tray
  // can be read.
  runOnWorker([] {});
  const std::string shown = tray.item(program->menu().state).title;
  EXPECT_TRUE(shown == "worker line" || shown.starts_with("reporter ")) << shown;
  EXPECT_TRUE(tray.tooltip().starts_with("VRN Companion " + programVersion() + "\nAnn "));
}

TEST_F(ProgramTest, TrayClicksRunTheirActionsUntilQuit) {
  startWith("{}");
  // The main loop blocks until quit, so it gets a thread of its own. Quit is clicked last, and the
  // join makes sure the loop has ended before the results are checked.
  std::thread loop([&] { program->mainLoop(); });
  const TrayMenu& m = program->menu();
  ASSERT_TRUE(tray.clickWhenWaited(m.autostart));
  ASSERT_TRUE(tray.clickWhenWaited(m.autoUpdate));
  ASSERT_TRUE(tray.clickWhenWaited(m.account));
  ASSERT_TRUE(tray.clickWhenWaited(m.talvo));
  ASSERT_TRUE(tray.clickWhenWaited(m.backups));
  ASSERT_TRUE(tray.clickWhenWaited(m.quit));
  loop.join();

  EXPECT_TRUE(desktop.autostart());
  EXPECT_TRUE(tray.item(m.autostart).checked);
  EXPECT_FALSE(program->app().Auto());
  EXPECT_FALSE(tray.item(m.autoUpdate).checked);
  const auto opened = desktop.callsOf(FakeDesktop::Kind::OpenBrowser);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].texts[0], service.url() + "/account");
  EXPECT_EQ(opened[1].texts[0], service.url() + "/ai#ask");
  EXPECT_EQ(desktop.callsOf(FakeDesktop::Kind::OpenFolder).size(), 1u);
  // The folder has to exist after the click even though this test never made a backup.
  EXPECT_TRUE(std::filesystem::is_directory(program->app().BackupFolder()));
  EXPECT_TRUE(tray.quitCalled());
}

TEST_F(ProgramTest, ChoosingAFolderShowsItAndConnects) {
  dir.write("game/_forever_/.keep", "");
  service.replyJson("POST", "/api/v1/devices", R"({"code":"C1","secret":"s","url":"https://t/c"})");
  service.replyJson("POST", "/api/v1/devices/C1/claim", R"({"key":"k1"})");
  startWith("{}");
  runOnWorker([] {});
  // Set before the action, since the picker takes its answer from here when it opens.
  desktop.setNextFolder(settingsFolder());
  program->runAction(Action::Folder, "");
  ASSERT_TRUE(service.waitForRequests(2, 10s));
  // The claim has been received but perhaps not handled; this waits for the worker to finish with
  // it.
  runOnWorker([] {});
  EXPECT_EQ(tray.item(program->menu().game).title, "Game: " + settingsFolder());
  EXPECT_TRUE(program->app().Connected());
}

// The picker asks for the backups folder in its own words; the move runs on
// the worker and the state line tells where the backups are now.
TEST_F(ProgramTest, ChoosingABackupsFolderMovesTheBackupsThere) {
  startWith(R"({"key":"k1"})");
  runOnWorker([] {});
  // Written into the backups folder beside the settings, under an account's subfolder, which the
  // move must keep.
  dir.write("VRN/backups/ACCOUNT1/Varnhold-20240315-090000.lua", "scan");
  const std::string chosen = pathToUtf8(dir / "Synced");
  desktop.setNextFolder(chosen);
  program->runAction(Action::BackupsFolder, "");
  // The first run asked for the game folder first.
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::ChooseFolder, 2));
  EXPECT_EQ(desktop.callsOf(FakeDesktop::Kind::ChooseFolder).back().texts.at(0), kChooseBackupsFolderPrompt);
  // The action returns before the move is done, so the folder is polled for up to 5 seconds. The
  // empty job after it lets the moving job finish, state line included.
  for (int i = 0; i < 500 && program->app().BackupFolder() != dir / "Synced"; ++i) std::this_thread::sleep_for(10ms);
  runOnWorker([] {});
  EXPECT_EQ(tray.item(program->menu().state).title, "Backups folder is now " + chosen);
  EXPECT_EQ(test::readFile(dir / "Synced/ACCOUNT1/Varnhold-20240315-090000.lua"), "scan");
}

}  // namespace
}  // namespace vrn
