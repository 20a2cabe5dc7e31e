// The panel as the running program serves it: when the window opens, what
// the state holds, and actions arriving over HTTP.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "addon/addon_install.h"
#include "base/paths.h"
#include "base/system_info.h"
#include "base/text.h"
#include "base/version.h"
#include "core/game_paths.h"
#include "keys/key_protection.h"
#include "service/endpoints.h"
#include "tests/program/program_fixture.h"
#include "tests/support/core/app_fixture.h"
#include "tests/support/net/raw_http.h"
#include "update/self_update.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using test::ProgramTest;

class PanelTest : public ProgramTest {
 protected:
  // One request to the running panel; the answer's body, or its status line
  // when it is not a success.
  std::string request(const std::string& method, const std::string& name, const std::string& headers = "") {
    const std::string url = program->panel()->URL();  // http://127.0.0.1:PORT/TOKEN/
    const std::string host = url.substr(7, url.find('/', 7) - 7);
    const auto port = static_cast<std::uint16_t>(std::stoi(host.substr(host.find(':') + 1)));
    const std::string reply =
        test::exchangeRaw(port, method + " " + url.substr(7 + host.size()) + name + " HTTP/1.1\r\nHost: " + host +
                                    "\r\n" + headers + "Connection: close\r\n\r\n");
    if (!reply.starts_with("HTTP/1.1 2")) return reply.substr(0, reply.find("\r\n"));
    return reply.substr(reply.find("\r\n\r\n") + 4);
  }
};

struct StartCase {
  const char* what;
  const char* settings;
  bool iconShown;
  bool opensAtStart;
};

class PanelStart : public PanelTest, public ::testing::WithParamInterface<StartCase> {};

// The window opens at start when nobody would see the program otherwise, and
// the icon's left click and the window item open it on every request.
TEST_P(PanelStart, OpensTheWindowWhenNeeded) {
  tray.setIconShown(GetParam().iconShown);
  startWith(GetParam().settings);
  ASSERT_NE(program->panel(), nullptr);
  const std::string url = program->panel()->URL();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(tray.item(program->menu().window).visible);
  const std::size_t atStart = GetParam().opensAtStart ? 1 : 0;
  EXPECT_EQ(window.opened().size(), atStart);
  ASSERT_TRUE(tray.leftClick());
  std::thread loop([&] { program->mainLoop(); });
  ASSERT_TRUE(tray.clickWhenWaited(program->menu().window));
  ASSERT_TRUE(tray.clickWhenWaited(program->menu().quit));
  loop.join();
  EXPECT_EQ(window.opened(), std::vector<std::string>(atStart + 2, url));
  // A click on a notice about the program itself opens the window too.
  ASSERT_TRUE(desktop.clickNoticeWithoutPage());
  EXPECT_EQ(window.opened(), std::vector<std::string>(atStart + 3, url));
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelStart,
                         ::testing::Values(StartCase{"connected", R"({"key":"k1"})", true, false},
                                           StartCase{"not connected", "{}", true, true},
                                           StartCase{"no tray host", R"({"key":"k1"})", false, true}));

// A panel server that cannot start (no loopback port, no random source)
// leaves the tray as the only face: no window item, no window at start even
// where no tray host shows the icon, and a left click on the icon opens the
// menu as before.
TEST_F(PanelTest, WithoutAPanelServerTheTrayAloneRemains) {
  startPanel = [](PanelSources, ActionHandler) -> Result<std::unique_ptr<Panel>> { return Error("no port"); };
  tray.setIconShown(false);
  startWith(R"({"key":"k1"})");
  EXPECT_EQ(program->panel(), nullptr);
  EXPECT_FALSE(tray.item(program->menu().window).visible);
  EXPECT_FALSE(tray.leftClick());
  EXPECT_TRUE(window.opened().empty());
  EXPECT_FALSE(desktop.clickNoticeWithoutPage()) << "there is no window to open";
  std::thread loop([&] { program->mainLoop(); });
  ASSERT_TRUE(tray.clickWhenWaited(program->menu().account));
  ASSERT_TRUE(tray.clickWhenWaited(program->menu().quit));
  loop.join();
  EXPECT_TRUE(window.opened().empty());
  const auto opened = desktop.callsOf(test::FakeDesktop::Kind::OpenBrowser);
  ASSERT_EQ(opened.size(), 1u) << "the menu's actions still run";
  EXPECT_EQ(opened[0].texts.at(0), service.url() + "/account");
}

TEST_F(PanelTest, StateShowsTheProgramAndTheGameFolder) {
  dir.write("game/_forever_/.keep", "");
  const std::string game = settingsFolder();
  const auto toc = addonFolderOf(game) / "Varnhold.toc";
  std::filesystem::create_directories(toc.parent_path());
  std::ofstream(toc) << "## Version: 2.1.0\n";
  service.replyJson("GET", "/api/v1/me", R"({"name":"Ann"})");
  startWith(R"({"key":"k1","manual_updates":true,"wow":)" + json::quote(game) + "}");
  runOnWorker([] {});
  program->app().state("Hello %s", std::string("there"));

  const auto state = nlohmann::json::parse(request("GET", "state"));
  EXPECT_EQ(state["version"], programVersion());
  EXPECT_EQ(state["status"], "Hello there");
  EXPECT_EQ(state["connected"], true);
  EXPECT_EQ(state["wow"], game);
  EXPECT_EQ(state["addon"], "2.1.0");
  EXPECT_EQ(state["autoUpdate"], false);
  EXPECT_EQ(state["updatesItself"], programUpdatesItself());
  EXPECT_EQ(state["alerts"], nlohmann::json::array());

  // The addon's version is read from disk at every request.
  std::filesystem::remove(addonFolderOf(game) / "Varnhold.toc");
  EXPECT_EQ(nlohmann::json::parse(request("GET", "state"))["addon"], "");
}

TEST_F(PanelTest, ActionsArriveOverHttpAndTheAlertLinkStartsAtTheWatchlist) {
  startWith(R"({"key":"k1"})");
  EXPECT_EQ(program->market().alertLink(), service.url() + std::string(endpoints::kWatchlistPage));
  desktop.clearCalls();
  EXPECT_EQ(request("POST", "do/account"), "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(desktop.callsOf(test::FakeDesktop::Kind::OpenBrowser).empty());
  EXPECT_EQ(request("POST", "do/account", "X-VRN-Panel: 1\r\n"), "");
  ASSERT_EQ(desktop.callsOf(test::FakeDesktop::Kind::OpenBrowser).size(), 1u);
  EXPECT_EQ(desktop.callsOf(test::FakeDesktop::Kind::OpenBrowser)[0].texts[0], service.url() + "/account");
  EXPECT_EQ(request("POST", "do/auto", "X-VRN-Panel: 1\r\n"), "");
  EXPECT_FALSE(program->app().Auto());
}

// The accounts with their switch: only an account of the game folder is
// switched, and the state shows it at once.
TEST_F(PanelTest, TheStateListsTheAccountsAndTheSwitchTurnsOneOff) {
  dir.write("game/_forever_/WTF/Account/ACC1/SavedVariables/.keep", "");
  dir.write("game/_forever_/WTF/Account/ACC2/.keep", "");
  startWith(R"({"wow":)" + json::quote(settingsFolder()) + "}");
  const auto accounts = [&] { return nlohmann::json::parse(request("GET", "state"))["accounts"]; };
  EXPECT_EQ(accounts(), nlohmann::json::parse(R"([{"name":"ACC1","lastScan":"","sent":true},
                                                  {"name":"ACC2","lastScan":"","sent":true}])"));
  EXPECT_EQ(request("POST", "do/sendaccount?arg=ACC2", "X-VRN-Panel: 1\r\n"), "");
  EXPECT_EQ(request("POST", "do/sendaccount?arg=ACC3", "X-VRN-Panel: 1\r\n"), "");
  EXPECT_EQ(accounts()[1]["sent"], false);
  EXPECT_EQ(program->app().UnsentAccounts(), std::vector<std::string>{"ACC2"});
  EXPECT_EQ(request("POST", "do/sendaccount?arg=ACC2", "X-VRN-Panel: 1\r\n"), "");
  EXPECT_EQ(accounts()[1]["sent"], true);
}

// The Activity card: this run's state lines, newest first, the last 50.
TEST_F(PanelTest, TheActivityHoldsTheLastFiftyStateLinesNewestFirstWithTheirTimes) {
  startWith(R"({"key":"k1"})");
  runOnWorker([] {});
  for (int i = 1; i <= 55; ++i) program->app().state("line %d", i);
  const auto activity = nlohmann::json::parse(request("GET", "state"))["activity"];
  ASSERT_EQ(activity.size(), 50u);
  EXPECT_EQ(activity[0]["text"], "line 55");
  EXPECT_EQ(activity[49]["text"], "line 6");
  EXPECT_EQ(activity[0]["time"].get<std::string>().size(), 8u) << "HH:MM:SS";
}

// The lines of a report.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

bool holdsLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The report of "Copy report" names the facts a helper asks for first, one
// to a line, and this run's state lines newest first.
TEST_F(PanelTest, TheReportNamesTheProgramTheSystemTheGameAndWhatHappened) {
  dir.write("game/_forever_/WTF/Account/ACC1/SavedVariables/.keep", "");
  dir.write("game/_forever_/WTF/Account/ACC2/.keep", "");
  const std::string game = settingsFolder();
  const auto toc = addonFolderOf(game) / "Varnhold.toc";
  std::filesystem::create_directories(toc.parent_path());
  std::ofstream(toc) << "## Version: 2.1.0\n";
  service.replyJson("GET", "/api/v1/me", R"({"name":"Ann"})");
  tray.setIconShown(false);
  startWith(R"({"key":"k1","manual_updates":true,"unsent_accounts":["ACC2"],"wow":)" + json::quote(game) + "}");
  runOnWorker([] {});
  program->app().state("Hello %s", std::string("there"));

  const std::string report = request("GET", "report");
  const auto lines = linesOf(report);
  ASSERT_FALSE(lines.empty()) << report;
  EXPECT_TRUE(lines[0].starts_with("VRN Companion report, ")) << report;
  EXPECT_TRUE(lines[0].ends_with(" local time")) << report;
  const SystemInfo system = systemInfo();
  for (const std::string& line : {
           "Program: VRN Companion " + programVersion() + " (" + programBuild() + "; " +
               (programUpdatesItself() ? "updates itself" : "updated through its package") + ")",
           "System: " + system.name + (system.kernel.empty() ? "" : ", kernel " + system.kernel) +
               (system.wine.empty() ? "" : " under Wine " + system.wine) +
               (system.wineHost.empty() ? "" : " on " + system.wineHost),
           "Service: " + service.url(),
           std::string("Connected: yes, as Ann"),
           "Game folder: " + game + " (holds the game)",
           std::string("Addon in the game: 2.1.0"),
           std::string("Game accounts: 2"),
           std::string("  ACC1: sent, no scan sent yet"),
           std::string("  ACC2: switched off (not read, copied or sent)"),
           std::string("Last scan: none sent yet"),
           std::string("Updates: up to date; automatic updates off"),
           std::string("Tray: no tray shows the icon: the window opens at every start"),
           std::string("State line: Hello there"),
       }) {
    EXPECT_TRUE(holdsLine(lines, line)) << "missing: " << line << "\nin:\n" << report;
  }
  // The activity comes last, newest first.
  const auto activity = std::find(lines.begin(), lines.end(), "Activity, newest first:");
  ASSERT_NE(activity, lines.end()) << report;
  ASSERT_GE(lines.end() - activity, 3) << report;
  EXPECT_TRUE(activity[1].starts_with("  ") && activity[1].ends_with(" Hello there")) << report;
  EXPECT_TRUE(std::any_of(activity + 2, lines.end(), [](const std::string& line) {
    return line.starts_with("  ") && line.ends_with(" Watching for new scans");
  })) << report;
  EXPECT_EQ(activity[1].size(), std::string("  HH:MM:SS Hello there").size()) << report;

  // Not connected, no game folder.
  program->app().Disconnect();
  program->app().SetWoW("");
  const auto later = linesOf(request("GET", "report"));
  EXPECT_TRUE(holdsLine(later, "Connected: no"));
  EXPECT_TRUE(holdsLine(later, "Game folder: not found yet"));
}

// The report never holds a secret, wherever one of them has come to stand:
// each secret is planted in each place the report reads from, and must show
// there as the mask, never as itself.
TEST_F(PanelTest, TheReportMasksEverySecretWhereverItIsPlanted) {
  dir.write("game/_forever_/.keep", "");
  const std::string game = settingsFolder();
  const std::string key = "vrn-planted-api-key-5d1c7a";
  // The settings file holds the key protected, as a save left it.
  const Result<std::string> atStart = protectKey(key);
  ASSERT_TRUE(atStart.ok()) << atStart.error().message();
  startWith(R"({"manual_updates":true,"key":)" + json::quote(atStart.value()) + R"(,"wow":)" + json::quote(game) + "}");
  runOnWorker([] {});
  App& app = program->app();
  // A save protects the key anew; the record keeps the new value.
  app.save();
  const Config afterSave = test::recordOf(app).cfg;
  ASSERT_EQ(afterSave.Key, key);
  const std::string saved = afterSave.StoredKey;
  ASSERT_FALSE(saved.empty());
  ASSERT_EQ(saved.find(key), std::string::npos) << "the stored value is the protected form";
  ASSERT_NE(saved, atStart.value());

  struct Secret {
    const char* what;
    std::string text;
  };
  const std::vector<Secret> secrets = {
      {"the API key", key},
      {"the settings' protected value at start", atStart.value()},
      {"the settings' protected value now", saved},
      {"the panel's token", program->panel()->token()},
      {"the panel's address", program->panel()->URL()},
  };
  struct Place {
    const char* what;
    // The line where the planted text shows.
    std::string line;
    std::function<void(const std::string& secret)> plant;
  };
  // The plants change the record alone: a save would protect the key anew,
  // and the value planted would then be neither the one read at start nor
  // the one the file holds, which are the two the report masks.
  const auto setGame = [&](const std::string& folder) {
    test::changeRecord(app, [&](test::AppRecord& record) { record.cfg.WoW = folder; });
  };
  const std::vector<Place> places = {
      {"a state line, and so the activity", "State line: said ",
       [&](const std::string& secret) { app.state("said %s", secret); }},
      {"the game folder's path",
       "Game folder: ", [&](const std::string& secret) { setGame(game + "/" + secret + "/WoW"); }},
      {"a game account's folder name", "  x",
       [&](const std::string& secret) {
         setGame(game);
         std::filesystem::create_directories(accountsFolderOf(game) / pathFromUtf8("x" + secret));
       }},
      {"the service's account name", "Connected: yes, as ",
       [&](const std::string& secret) {
         test::changeRecord(app, [&](test::AppRecord& record) { record.identity = "Ann " + secret; });
       }},
      {"the last scan's verdict", "Last verdict: ",
       [&](const std::string& secret) {
         test::changeRecord(app, [&](test::AppRecord& record) { record.lastSent = "Scan sent " + secret; });
       }},
      {"the update offered", "Updates: ",
       [&](const std::string& secret) { app.SetUpdates({.program = "9.9 " + secret, .addon = "3.0 " + secret}); }},
      {"the addon's version", "Addon in the game: ",
       [&](const std::string& secret) {
         setGame(game);
         const auto toc = addonFolderOf(game) / "Varnhold.toc";
         std::filesystem::create_directories(toc.parent_path());
         // The version is the line's first word.
         std::ofstream(toc) << "## Version: 2.1.0-" << secret << "\n";
       }},
  };
  for (const Place& place : places) {
    for (const Secret& secret : secrets) {
      SCOPED_TRACE(std::string(secret.what) + " in " + place.what);
      // A folder's name cannot hold a slash.
      if (place.line == "  x" && secret.text.find('/') != std::string::npos) continue;
      place.plant(secret.text);
      const std::string report = request("GET", "report");
      for (const Secret& any : secrets) {
        EXPECT_EQ(report.find(any.text), std::string::npos) << any.what << "\n" << report;
      }
      ASSERT_EQ(test::recordOf(app).cfg.StoredKey, saved) << "no save came between";
      const auto lines = linesOf(report);
      const bool masked = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(place.line) && line.find(kSecretMask) != std::string::npos;
      });
      EXPECT_TRUE(masked) << report;
    }
  }
}

// The Backups card's list and a restore, as the page asks for them: refused
// while the game runs, done on the worker once it has closed.
TEST_F(PanelTest, RestoreIsRefusedWhileTheGameRunsAndTheListShowsTheCopyKept) {
  const auto current = dir.write("game/_forever_/WTF/Account/ACC/SavedVariables/Varnhold.lua", "current");
  const std::string copy = "Varnhold-20240315-090501.lua";
  dir.write("VRN/backups/ACC/" + copy, "older");
  test::setModificationTime(current, std::chrono::system_clock::now() - 1h);
  startWith(R"({"wow":)" + json::quote(settingsFolder()) + "}");
  const auto listed = nlohmann::json::parse(request("GET", "backups"));
  ASSERT_EQ(listed["accounts"].size(), 1u);
  EXPECT_EQ(listed["accounts"][0]["account"], "ACC");
  EXPECT_EQ(listed["accounts"][0]["copies"][0]["name"], copy);
  EXPECT_EQ(listed["accounts"][0]["copies"][0]["size"], 5);

  // Asks for a restore as the page does and gives the state line it ends with.
  const auto restore = [&](const std::string& argument) {
    EXPECT_EQ(request("POST", "do/restore?arg=" + argument, "X-VRN-Panel: 1\r\n"), "");
    runOnWorker([] {});
    return tray.item(program->menu().state).title;
  };
  const auto copies = [&] { return nlohmann::json::parse(request("GET", "backups"))["accounts"][0]["copies"].size(); };
  gameRunning = true;
  EXPECT_EQ(restore("ACC%2F" + copy), "Close the game first: it writes this file when you log out");
  EXPECT_EQ(test::readFile(current), "current");
  EXPECT_EQ(copies(), 1u);

  gameRunning = false;
  EXPECT_EQ(restore("ACC%2F" + copy), "Restored the copy of 15 March 09:05 for ACC");
  EXPECT_EQ(test::readFile(current), "older");
  EXPECT_EQ(copies(), 2u);

  EXPECT_EQ(restore("ACC%2F..%2F..%2Fconfig.json"), "Not restored: not the name of a copy");
}

}  // namespace
}  // namespace vrn
