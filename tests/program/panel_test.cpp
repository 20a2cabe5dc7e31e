// The panel as the running program serves it: when the window opens, what
// the state holds, and actions arriving over HTTP.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "addon/addon_install.h"
#include "base/paths.h"
#include "base/system_info.h"
#include "base/text.h"
#include "base/version.h"
#include "core/game_paths.h"
#include "keys/key_protection.h"
#include "scans/scan_upload.h"
#include "service/endpoints.h"
#include "tests/program/program_fixture.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/core/app_fixture.h"
#include "tests/support/net/raw_http.h"
#include "update/self_update.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using test::linesOf;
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

// The icon goes up once the menu stands whole and a left click has its
// meaning (`meaning`, the call that gave it): a panel that reads the icon
// once, as it appears, reads it right.
void expectIconShownLast(const test::FakeTray& tray, const std::string& meaning) {
  const std::vector<std::string> calls = tray.calls();
  const auto shown = std::ranges::find(calls, "showIcon");
  ASSERT_NE(shown, calls.end()) << "the icon never went up";
  EXPECT_NE(std::find(calls.begin(), shown, meaning), shown) << meaning << " did not come before the icon";
  for (auto later = shown; later != calls.end(); ++later) {
    for (const char* building : {"addItem", "addCheckItem", "addSeparator"}) {
      EXPECT_FALSE(later->starts_with(building)) << *later << " came after the icon went up";
    }
    EXPECT_NE(*later, meaning) << "after the icon went up";
  }
}

struct StartCase {
  const char* what;
  const char* settings;
  bool iconShown;
  bool opensAtStart;
  // When the desktop starts showing the icon, if it ever does.
  std::optional<std::chrono::milliseconds> iconLater{};
};

class PanelStart : public PanelTest, public ::testing::WithParamInterface<StartCase> {};

// The window opens at start when nobody would see the program otherwise,
// after the desktop had its time to bring the icon, and the icon's left
// click and the window item open it on every request.
TEST_P(PanelStart, OpensTheWindowWhenNeeded) {
  tray.setIconShown(GetParam().iconShown);
  const auto started = std::chrono::steady_clock::now();
  startWith(GetParam().settings);
  if (GetParam().iconLater) {
    std::this_thread::sleep_until(started + *GetParam().iconLater);
    tray.setIconShown(true);
  }
  ASSERT_NE(program->panel(), nullptr);
  const std::string url = program->panel()->URL();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(tray.item(program->menu().window).visible);
  expectIconShownLast(tray, "setLeftClick");
  const std::size_t atStart = GetParam().opensAtStart ? 1 : 0;
  std::this_thread::sleep_until(started + iconGrace + 500ms);
  EXPECT_EQ(window.opened().size(), atStart);
  ASSERT_TRUE(tray.leftClick());
  std::thread loop([&] { program->mainLoop(); });
  ASSERT_TRUE(tray.clickWhenWaited(program->menu().window));
  ASSERT_TRUE(tray.clickWhenWaited(program->menu().quit));
  loop.join();
  EXPECT_EQ(window.opened(), std::vector<std::string>(atStart + 2, url));
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelStart,
                         ::testing::Values(StartCase{"connected", R"({"key":"k1"})", true, false},
                                           StartCase{"not connected", "{}", true, true},
                                           StartCase{"no tray host", R"({"key":"k1"})", false, true},
                                           StartCase{"a tray host within the grace", R"({"key":"k1"})", false, false,
                                                     600ms}));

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
  expectIconShownLast(tray, "setVisible " + std::to_string(program->menu().window) + " false");
  EXPECT_FALSE(tray.leftClick());
  EXPECT_TRUE(window.opened().empty());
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

// Where no tray shows the icon the page is the only way in: its Quit ends
// the program, the window that closes with it says nothing, and a window the
// player closes while the program goes on says once how to bring it back.
TEST_F(PanelTest, WhereNoTrayShowsThePanelQuitsAndAClosedWindowSaysOnceThatTheProgramGoesOn) {
  tray.setIconShown(false);
  startWith(R"({"key":"k1"})");
  const auto state = nlohmann::json::parse(request("GET", "state"));
  EXPECT_EQ(state["trayShown"], false);
  EXPECT_EQ(state["autostartTitle"], std::string(autostartTitle()));
  const auto toasts = [&] { return desktop.callsOf(test::FakeDesktop::Kind::Toast); };
  window.closeByPlayer();
  window.closeByPlayer();
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].texts,
            (std::vector<std::string>{"VRN Companion",
                                      "VRN Companion keeps working in the background. Start it again "
                                      "from " +
                                          std::string(programMenuName()) + " to bring its window back."}));

  EXPECT_EQ(request("POST", "do/quit", "X-VRN-Panel: 1\r\n"), "");
  EXPECT_TRUE(tray.quitCalled());
}

TEST_F(PanelTest, WithATrayAClosedWindowSaysNothing) {
  startWith(R"({"key":"k1"})");
  EXPECT_EQ(nlohmann::json::parse(request("GET", "state"))["trayShown"], true);
  window.closeByPlayer();
  EXPECT_TRUE(desktop.callsOf(test::FakeDesktop::Kind::Toast).empty());
}

// While a pairing waits, the state names its code and approval page, which
// the page can open once more; both are gone once the wait ends.
TEST_F(PanelTest, WhilePairingWaitsTheStateHoldsItsCodeAndPage) {
  dir.write("game/_forever_/.keep", "");
  service.replyJson("POST", "/api/v1/devices",
                    R"({"code":"AB12","secret":"s","url":"https://talvo.test/connect/AB12"})");
  service.replyJson("POST", "/api/v1/devices/AB12/claim", "{}");
  // No browser starts at first: the state says so, and the page's request
  // to open the approval page once more, which works, says it opened.
  desktop.setBrowserFails(true);
  startWith(R"({"wow":)" + json::quote(settingsFolder()) + "}");
  nlohmann::json pairing;
  for (int i = 0; i < 200 && pairing.is_null(); ++i) {
    pairing = nlohmann::json::parse(request("GET", "state"))["pairing"];
    if (pairing.is_null()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pairing, nlohmann::json::parse(
                         R"({"code":"AB12","address":"https://talvo.test/connect/AB12","browserOpened":false})"));
  desktop.setBrowserFails(false);
  EXPECT_EQ(request("POST", "do/pairingpage", "X-VRN-Panel: 1\r\n"), "");
  EXPECT_EQ(nlohmann::json::parse(request("GET", "state"))["pairing"]["browserOpened"], true);
  const auto opened = desktop.callsOf(test::FakeDesktop::Kind::OpenBrowser);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].texts.at(0), "https://talvo.test/connect/AB12");
  runOnWorker([] {});  // the wait runs out
  EXPECT_TRUE(nlohmann::json::parse(request("GET", "state"))["pairing"].is_null());
  EXPECT_EQ(request("POST", "do/pairingpage", "X-VRN-Panel: 1\r\n"), "");
  EXPECT_EQ(desktop.callsOf(test::FakeDesktop::Kind::OpenBrowser).size(), 2u);
}

// The last scan is one fact with one time: the Status card's and its game
// account's are the same, the scan's own.
TEST_F(PanelTest, TheLastScanShowsTheSameTimeAsItsAccount) {
  const auto file = dir.write("game/_forever_/WTF/Account/ACC1/SavedVariables/Varnhold.lua", "scan");
  test::setModificationTime(file, std::chrono::system_clock::now() - 3min);
  service.replyJson("POST", "/api/v1/scans", "{}");
  startWith(R"({"key":"k1","wow":)" + json::quote(settingsFolder()) + "}");
  runOnWorker([this] { (void)SendChanged(program->app(), true); });
  const auto state = nlohmann::json::parse(request("GET", "state"));
  ASSERT_FALSE(state["lastScan"].get<std::string>().empty());
  EXPECT_EQ(state["lastScan"], state["accounts"][0]["lastScan"]);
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
               (programUpdatesItself() ? "updates itself"
                                       : "does not update itself: a newer one is installed the way this one was") +
               ")",
           std::string(autostartTitle()) + ": off",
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

  // Not connected, no game folder, and no window could be made, so the
  // panel went to the browser.
  program->app().Disconnect();
  program->app().SetWoW("");
  window.showInBrowser();
  const auto later = linesOf(request("GET", "report"));
  EXPECT_TRUE(holdsLine(later, "Connected: no"));
  EXPECT_TRUE(holdsLine(later, "Game folder: not found yet"));
  EXPECT_TRUE(holdsLine(later,
                        "Tray: no tray shows the icon, and no window can open here: the panel opens in the "
                        "default browser, where there is one"));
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
  // Each save protects the key anew; the record keeps the newest value, and
  // an earlier one (no longer in the file) opens all the same.
  app.save();
  const std::string earlier = test::recordOf(app).cfg.StoredKey;
  app.save();
  const Config afterSave = test::recordOf(app).cfg;
  ASSERT_EQ(afterSave.Key, key);
  const std::string saved = afterSave.StoredKey;
  ASSERT_FALSE(saved.empty());
  ASSERT_EQ(saved.find(key), std::string::npos) << "the stored value is the protected form";
  ASSERT_NE(saved, atStart.value());
  ASSERT_NE(saved, earlier);

  // The forms a secret takes on its way: in a web address (percent-encoded,
  // every byte or only those an address reserves), in capitals, and cut.
  const auto encoded = [](const std::string& text, bool everyByte) {
    std::string out;
    for (const char c : text) {
      if (!everyByte && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) {
        out += c;
      } else {
        out += format("%%%s", std::string{"0123456789abcdef"[(c >> 4) & 0xF], "0123456789abcdef"[c & 0xF]});
      }
    }
    return out;
  };
  const auto capitals = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string token = program->panel()->token();
  struct Secret {
    const char* what;
    std::string text;
  };
  const std::vector<Secret> secrets = {
      {"the API key", key},
      {"the settings' protected value at start", atStart.value()},
      {"the settings' protected value now", saved},
      {"a protected value an earlier save wrote", earlier},
      {"the panel's token", token},
      {"the panel's address", program->panel()->URL()},
      {"the API key, every byte percent-encoded", encoded(key, true)},
      {"the protected value as an address writes it", encoded(saved, false)},
      {"the API key in capitals", capitals(key)},
      {"the panel's token in capitals", capitals(token)},
      {"half of the panel's token", token.substr(0, token.size() / 2)},
      {"the API key's first 14 characters", key.substr(0, 14)},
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
      // A folder's name cannot hold a slash, nor more than 255 characters.
      if (place.line == "  x" && (secret.text.find('/') != std::string::npos || secret.text.size() > 250)) continue;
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
