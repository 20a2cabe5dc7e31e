#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "base/version.h"
#include "tests/program/program_fixture.h"
#include "update/self_update.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using test::FakeDesktop;
using test::ProgramTest;

class UpdateFlowTest : public ProgramTest {
 protected:
  void publish(const std::string& addon, const std::string& program) {
    service.replyJson("GET", "/api/v1/versions",
                      R"({"Addon":")" + addon + R"(","Companion":")" + program + R"(","companion_sha256":"00"})");
  }
  // Settings with a game folder and automatic updates on or off.
  void startWithGame(bool automatic) {
    dir.write("game/_forever_/.keep", "");
    startWith(R"({"key":"k1","wow":)" + json::quote(settingsFolder()) + R"(,"manual_updates":)" +
              (automatic ? "false" : "true") + "}");
    runOnWorker([] {});
  }
  std::vector<std::string> texts(FakeDesktop::Kind kind) {
    std::vector<std::string> out;
    for (const auto& call : desktop.callsOf(kind)) out.push_back(call.texts.at(0));
    return out;
  }
  std::string stateLine() { return tray.item(program->menu().state).title; }
};

TEST_F(UpdateFlowTest, WithoutAutomaticUpdatesANewAddonIsOfferedOncePerVersion) {
  publish("1.4.0", "0");
  startWithGame(false);
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::Confirm, 1));
  EXPECT_EQ(texts(FakeDesktop::Kind::Confirm).at(0),
            "The Varnhold addon is not installed in your game yet.\n\nInstall 1.4.0 into your World of Warcraft "
            "folder now?\nType /reload in game afterwards.");
  EXPECT_EQ(tray.item(program->menu().update).title, "Install addon 1.4.0");

  // Declined: deciding again does not ask again for the same version...
  runOnWorker([this] { program->updates().decide(); });
  // ...but does for another one, naming the installed version.
  dir.write("game/_forever_/Interface/AddOns/Varnhold/Varnhold.toc", "## Version: 1.4.0\n");
  publish("1.5.0", "0");
  runOnWorker([this] { program->updates().decide(); });
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::Confirm, 2));
  EXPECT_EQ(texts(FakeDesktop::Kind::Confirm).at(1).substr(0, 49),
            "Varnhold addon 1.5.0 is out (you have 1.4.0).\n\nIn");
  // "Check for updates" forgets what was asked.
  program->runAction(Action::Check, "");
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::Confirm, 3));
  EXPECT_EQ(desktop.callsOf(FakeDesktop::Kind::Confirm).size(), 3u);
}

TEST_F(UpdateFlowTest, AYesToTheQuestionInstallsTheAddon) {
  service.reply("GET", "/addon/Varnhold.zip", 404);
  desktop.setNextAnswer(true);
  publish("1.4.0", "0");
  startWithGame(false);
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::Confirm, 1));
  // The answer queues the installation from the question's own task.
  for (int i = 0; i < 500 && service.requestsTo("/addon/Varnhold.zip").empty(); ++i) std::this_thread::sleep_for(10ms);
  runOnWorker([] {});
  EXPECT_EQ(service.requestsTo("/addon/Varnhold.zip").size(), 1u);
  EXPECT_EQ(stateLine(), "Addon not installed: the site answered HTTP 404");
}

TEST_F(UpdateFlowTest, WithAutomaticUpdatesTheAddonIsInstalledInTheSameJobEveryTime) {
  service.reply("GET", "/addon/Varnhold.zip", 503);
  publish("1.4.0", "0");
  startWithGame(true);
  EXPECT_EQ(stateLine(), "Addon not installed: the site answered HTTP 503");
  runOnWorker([this] { program->updates().decide(); });
  EXPECT_EQ(service.requestsTo("/addon/Varnhold.zip").size(), 2u);
  EXPECT_TRUE(desktop.callsOf(FakeDesktop::Kind::Confirm).empty());
}

// The game reads the addon's files at login and /reload: while it runs, an
// installation waits, said once however often the versions are checked, and
// runs once the game has closed; the player's own request says it again.
TEST_F(UpdateFlowTest, AnAddonInstallationWaitsWhileTheGameRuns) {
  service.reply("GET", "/addon/Varnhold.zip", 503);
  publish("1.4.0", "0");
  gameRunning = true;
  startWithGame(true);
  EXPECT_EQ(stateLine(), "The addon update waits until the game closes");
  runOnWorker([this] { program->updates().decide(); });
  runOnWorker([this] { program->updates().installWhenGameCloses(); });
  EXPECT_TRUE(service.requestsTo("/addon/Varnhold.zip").empty());
  program->runAction(Action::Update, "");
  runOnWorker([] {});
  EXPECT_TRUE(service.requestsTo("/addon/Varnhold.zip").empty());
  const std::string shown =
      "setTitle " + std::to_string(program->menu().state) + " The addon update waits until the game closes";
  const auto calls = tray.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), shown), 2);

  gameRunning = false;
  runOnWorker([this] { program->updates().installWhenGameCloses(); });
  EXPECT_EQ(service.requestsTo("/addon/Varnhold.zip").size(), 1u);
  EXPECT_EQ(stateLine(), "Addon not installed: the site answered HTTP 503");
  // Nothing waits any more: a later scan watch installs nothing by itself.
  runOnWorker([this] { program->updates().installWhenGameCloses(); });
  EXPECT_EQ(service.requestsTo("/addon/Varnhold.zip").size(), 1u);
}

// With automatic updates on, a program that updates itself tries to (here the
// own executable was not found at start-up); one updated through its package
// does not try, and says nothing of it. Either announces the version once.
TEST_F(UpdateFlowTest, ANewProgramIsAnnouncedOncePerRunWhenItCannotBeInstalled) {
  publish("0", "99.1");
  startWithGame(true);
  EXPECT_EQ(stateLine() == "Could not update itself: no executable in this test", programUpdatesItself())
      << stateLine();
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::MessageBox, 1));
  EXPECT_EQ(texts(FakeDesktop::Kind::MessageBox).at(0),
            "VRN Companion 99.1 is out (you have " + programVersion() +
                ").\n\nDownload it from TalvoWeb - the menu of this program has the link.");
  EXPECT_EQ(tray.item(program->menu().update).title, "Version 99.1 is out - update now");
  runOnWorker([this] { program->updates().decide(); });
  EXPECT_EQ(desktop.callsOf(FakeDesktop::Kind::MessageBox).size(), 1u);
  EXPECT_EQ(service.requestsTo("/companion/VRN-Companion.exe").size(), 0u);
}

// A newer addon and a newer program with manual updates: the question and
// the notice come one after the other, never on top of each other. Where no
// tray shows the icon the notice names the window, which has the link, and
// the addon can be installed from the panel while the program is offered.
TEST_F(UpdateFlowTest, OneQuestionAtATimeAndTheNoticeNamesTheWindowWhereNoTrayShows) {
  service.reply("GET", "/addon/Varnhold.zip", 404);
  desktop.holdDialogs();
  tray.setIconShown(false);
  publish("1.4.0", "99.1");
  startWithGame(false);
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::Confirm, 1));
  // The notice waits for the question's answer.
  EXPECT_FALSE(desktop.waitForCalls(FakeDesktop::Kind::MessageBox, 1, 300ms));
  desktop.releaseDialogs();
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::MessageBox, 1));
  EXPECT_EQ(desktop.mostDialogsAtOnce(), 1u);
  EXPECT_EQ(texts(FakeDesktop::Kind::MessageBox).at(0),
            "VRN Companion 99.1 is out (you have " + programVersion() +
                ").\n\nDownload it from TalvoWeb - the Updates card of this program's window has the link.");

  program->runAction(Action::InstallAddon, "");
  runOnWorker([] {});
  EXPECT_EQ(service.requestsTo("/addon/Varnhold.zip").size(), 1u);
  EXPECT_EQ(stateLine(), "Addon not installed: the site answered HTTP 404");
}

// A player who switches automatic updates off while the addon installs gets
// the newer program announced, not installed.
TEST_F(UpdateFlowTest, TheSettingIsReadAgainBeforeTheProgramUpdate) {
  service.on("GET", "/addon/Varnhold.zip", [this](const test::ReceivedRequest&) {
    program->app().SetAuto(false);
    return HttpResponse{.status = 503};
  });
  publish("1.4.0", "99.1");
  startWithGame(true);
  EXPECT_EQ(service.requestsTo("/addon/Varnhold.zip").size(), 1u);
  EXPECT_EQ(stateLine(), "Addon not installed: the site answered HTTP 503");
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::MessageBox, 1));
  EXPECT_EQ(texts(FakeDesktop::Kind::MessageBox).at(0).substr(0, 22), "VRN Companion 99.1 is ");
}

TEST_F(UpdateFlowTest, CheckingWithEverythingCurrentSaysUpToDate) {
  publish("1.4.0", programVersion());
  dir.write("game/_forever_/Interface/AddOns/Varnhold/Varnhold.toc", "## Version: 1.4.0\n");
  startWithGame(false);
  program->runAction(Action::Check, "");
  runOnWorker([] {});
  EXPECT_TRUE(std::regex_match(stateLine(), std::regex(R"(Up to date \([0-2]\d:[0-5]\d\))"))) << stateLine();
  EXPECT_TRUE(desktop.callsOf(FakeDesktop::Kind::Confirm).empty());
  EXPECT_TRUE(desktop.callsOf(FakeDesktop::Kind::MessageBox).empty());
}

TEST_F(UpdateFlowTest, UpdateWithANewerProgramFollowsWhatThisBuildCanDo) {
  publish("0", "99.1");
  startWithGame(false);
  ASSERT_TRUE(desktop.waitForCalls(FakeDesktop::Kind::MessageBox, 1));
  program->runAction(Action::Update, "");
  runOnWorker([] {});
  if (programUpdatesItself()) {
    EXPECT_EQ(stateLine(), "Could not update itself: no executable in this test");
  } else {
    // Updated through its package: the account page, which links the downloads.
    EXPECT_EQ(texts(FakeDesktop::Kind::OpenBrowser).back(), program->app().Site + "/account");
  }
  EXPECT_EQ(service.requestsTo("/addon/Varnhold.zip").size(), 0u);
}

}  // namespace
}  // namespace vrn
