#include "scans/scan_upload.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/paths.h"
#include "scans/backups.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/base/time_zone.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 14:05 on 15 March 2025, UTC: the clock of every pass below.
const system_clock::time_point kNow = system_clock::time_point{sys_days{year{2025} / 3 / 15} + hours{14} + minutes{5}};

class ScanUpload : public test::AppTest {
 protected:
  // Status lines and backup names show a time of day, so the zone is fixed to make 14:05 hold on
  // any machine.
  test::ScopedTimeZone utc{"UTC0"};
  system_clock::time_point now = kNow;

  void SetUp() override {
    // The app reads the member at each call, so a test moves the clock just by adding to now.
    app->Now = [this] { return now; };
    connect("k1");
    setGameFolder(gameFolder);
  }

  // A scan file written `age` before the pass's clock, whose saved
  // variable holds `text`.
  fs::path scan(const std::string& account, const std::string& name, const std::string& text,
                system_clock::duration age = minutes(1)) {
    return scanBytes(account, name, lua(text), age);
  }
  fs::path scanBytes(const std::string& account, const std::string& name, const std::string& bytes,
                     system_clock::duration age = minutes(1)) {
    const fs::path file = dir.write("game/_forever_/WTF/Account/" + account + "/SavedVariables/" + name, bytes);
    test::setModificationTime(file, now - age);
    return file;
  }
  static std::string lua(const std::string& text) { return "VarnholdDB = [==[" + text + "]==]\n"; }
  bool marked(const fs::path& file) { return config().Sent.contains(pathToUtf8(file)); }
  std::string lastSent() { return app->LastSent(); }
};

TEST_F(ScanUpload, FindsVarnholdFilesFirstInAccountOrderWithExactNames) {
  const auto aV = scan("A", "Varnhold.lua", "1");
  const auto bV = scan("B", "Varnhold.lua", "2");
  const auto aA = scan("A", "Auctionator.lua", "3");
  const auto bA = scan("B", "Auctionator.lua", "4");
  dir.write("game/_forever_/WTF/Account/C/savedvariables/Varnhold.lua", "5");
  dir.write("game/_forever_/WTF/Account/D/SavedVariables/varnhold.lua", "6");
  dir.write("game/_forever_/WTF/Account/E/SavedVariables/Varnhold.lua/inner", "7");  // a folder
  // The kind of file comes before the account: both Varnhold files lead, then both Auctionator
  // files, each pair in the order A, B. C and D are left out for their spelling alone, even where
  // the file system would open them under the exact name.
  const std::vector<fs::path> expected{aV, bV, aA, bA};
  EXPECT_EQ(FindScans(pathToUtf8(dir / "game")), expected);
  EXPECT_TRUE(FindScans("").empty());
}

// A switched-off account is neither read, copied nor sent, and the panel's
// list still shows it, with the newest scan the service answered for each.
TEST_F(ScanUpload, AnAccountSwitchedOffIsNeitherCopiedNorSent) {
  service.replyJson("POST", "/api/v1/scans", "{}");
  scan("A", "Varnhold.lua", "a");
  scan("A", "Auctionator.lua", "a prices", minutes(2));
  const auto b = scan("B", "Varnhold.lua", "b");
  app->SetSendsAccount("B", false);
  // Only A's two files go, although the pass is forced: forcing overrides the marks, not the
  // account switch.
  EXPECT_EQ(SendChanged(*app, true), 2);
  EXPECT_EQ(service.requestCount(), 2u);
  EXPECT_FALSE(marked(b));
  EXPECT_FALSE(fs::exists(app->BackupFolder() / "B"));

  const auto accounts = gameAccounts(*app);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "A");
  EXPECT_TRUE(accounts[0].sent);
  // A's two files are 1 and 2 minutes old, and the newer one gives the time. B has had nothing
  // answered yet and shows 0.
  EXPECT_EQ(accounts[0].lastScanNs, duration_cast<nanoseconds>((now - minutes(1)).time_since_epoch()).count());
  EXPECT_EQ(accounts[1].name, "B");
  EXPECT_FALSE(accounts[1].sent);
  EXPECT_EQ(accounts[1].lastScanNs, 0);

  app->SetSendsAccount("B", true);
  // A's files still carry their marks, so the one file sent is B's.
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_TRUE(marked(b));
}

// The spelling is looked at again after a rename, even one that changes only
// letter case and leaves the file itself as it was. The folders' times are
// set well in the past after each step, as when the rename happened a while
// before the pass, so that a verdict kept from an earlier pass is put to
// the test.
TEST_F(ScanUpload, ARenamedFileOrFolderIsSeenAtTheNextPass) {
  const std::string game = pathToUtf8(dir / "game");
  const fs::path account = dir / "game/_forever_/WTF/Account/A";
  const fs::path exact = scan("A", "Varnhold.lua", "1");
  int step = 0;
  const auto settle = [&] {
    for (const fs::path& folder :
         {account.parent_path(), account, account / "SavedVariables", account / "Savedvariables"}) {
      if (fs::exists(folder)) test::setModificationTime(folder, kNow - hours(1) + seconds(++step));
    }
  };
  const auto rename = [&](const fs::path& from, const fs::path& to) {
    // Through a third name, as a case-insensitive file system needs.
    fs::rename(from, fs::path(from).concat(".moving"));
    fs::rename(fs::path(from).concat(".moving"), to);
    settle();
  };
  settle();
  const std::vector<fs::path> found{exact};
  const std::vector<fs::path> none;
  EXPECT_EQ(FindScans(game), found);
  rename(exact, account / "SavedVariables/varnhold.lua");
  EXPECT_EQ(FindScans(game), none);
  rename(account / "SavedVariables/varnhold.lua", exact);
  EXPECT_EQ(FindScans(game), found);
  rename(account / "SavedVariables", account / "Savedvariables");
  EXPECT_EQ(FindScans(game), none);
  rename(account / "Savedvariables", account / "SavedVariables");
  EXPECT_EQ(FindScans(game), found);
}

TEST_F(ScanUpload, SendsTheFileBytesWithTheKeyAndNoContentType) {
  service.replyJson("POST", "/api/v1/scans", R"({"status":"matched"})");
  std::string bytes = "VarnholdDB = {\n";
  for (int i = 0; i < 20000; ++i) bytes += "  [" + std::to_string(i) + "] = \"x\\\"y\",\n";
  const auto file = scanBytes("A", "Varnhold.lua", bytes + "}\n");
  EXPECT_EQ(SendChanged(*app, false), 1);
  const auto sent = service.lastRequest();
  EXPECT_EQ(sent.body, bytes + "}\n");
  EXPECT_EQ(sent.header("Authorization"), "Bearer k1");
  EXPECT_FALSE(sent.header("Content-Type").has_value());
  // One framing only: a length or chunks.
  EXPECT_NE(sent.header("Content-Length").has_value(), sent.header("Transfer-Encoding").has_value());
  EXPECT_TRUE(marked(file));
  // One line for the upload's verdict, not the same line twice.
  EXPECT_EQ(lines, (std::vector<std::string>{"Sending Varnhold.lua ...", "Scan sent to TalvoWeb (14:05)"}));
  // The backup copy was made before the upload.
  EXPECT_TRUE(fs::exists(app->BackupFolder() / "A/Varnhold-20250315-140400.lua"));
}

TEST_F(ScanUpload, AFreshFileWaitsUntilTheGameHasFinishedWritingIt) {
  service.replyJson("POST", "/api/v1/scans", "{}");
  // The file is 1 second old at the first pass and 5 seconds old at the second.
  const auto file = scan("A", "Varnhold.lua", "x", seconds(1));
  EXPECT_EQ(SendChanged(*app, false), 0);
  EXPECT_EQ(service.requestCount(), 0u);
  now += seconds(4);
  EXPECT_EQ(SendChanged(*app, false), 1);

  // A time in the future waits until it is three seconds past.
  const auto future = scan("B", "Varnhold.lua", "y", -seconds(10));
  EXPECT_EQ(SendChanged(*app, false), 0);
  // The file was dated 10 seconds ahead, so 12 seconds later it is 2 seconds old and still waits.
  // One more second makes it 3, which is just enough. The file of account A is already marked and
  // adds nothing to these counts.
  now += seconds(12);
  EXPECT_EQ(SendChanged(*app, false), 0);
  now += seconds(1);
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_TRUE(marked(file));
  EXPECT_TRUE(marked(future));
}

TEST_F(ScanUpload, UnchangedFilesAreSentOnlyByAForcedPassAndNotBackedUpAgain) {
  service.replyJson("POST", "/api/v1/scans", "{}");
  scan("A", "Varnhold.lua", "x");
  EXPECT_EQ(SendChanged(*app, false), 1);
  lines.clear();
  EXPECT_EQ(SendChanged(*app, false), 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(service.requestCount(), 1u);

  // With the folder gone, a new copy would bring it back. The forced pass sends the file again but
  // makes no copy, as its bytes were backed up before.
  fs::remove_all(app->BackupFolder());
  EXPECT_EQ(SendChanged(*app, true), 1);
  EXPECT_EQ(service.requestCount(), 2u);
  EXPECT_FALSE(fs::exists(app->BackupFolder()));
}

// The game rewrites B while A uploads. B's new bytes are 0 seconds old and
// wait for the next pass; no backup is named after B's old time with its new
// bytes, and B's delivery mark is the time of the bytes that were sent.
TEST_F(ScanUpload, AFileRewrittenDuringAnotherUploadIsTakenWithItsNewTime) {
  scan("A", "Varnhold.lua", "a1");
  const fs::path b = scan("B", "Varnhold.lua", "b1", minutes(2));
  const std::string oldCopy = backupName("Varnhold", now - minutes(2));
  bool rewritten = false;
  service.on("POST", "/api/v1/scans", [&](const test::ReceivedRequest&) {
    if (!std::exchange(rewritten, true)) scan("B", "Varnhold.lua", "b2", seconds(0));
    return HttpResponse{.status = 200, .body = "{}"};
  });
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_EQ(service.requestCount(), 1u);
  EXPECT_FALSE(marked(b));
  EXPECT_FALSE(fs::exists(app->BackupFolder() / "B" / oldCopy));

  now += seconds(4);
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_EQ(service.lastRequest().body, lua("b2"));
  EXPECT_EQ(test::readFile(app->BackupFolder() / "B" / backupName("Varnhold", now - seconds(4))), lua("b2"));
  EXPECT_EQ(SendChanged(*app, false), 0) << "the new bytes are marked as delivered";
  EXPECT_EQ(service.requestCount(), 2u);
}

TEST_F(ScanUpload, VerdictLines) {
  // The HTTP status is looked at first: "stale" with 200 counts as sent, with 422 as too old. An
  // error text turns even a 200 into a refusal and is shown in place of the duplicate notice. An
  // unknown status word is shown as it is, 0 days and -2 trades add no text, and an empty 409
  // leaves the reason blank. A success that is no JSON still counts as taken.
  struct Case {
    int status;
    const char* body;
    const char* verdict;
    bool taken;
  };
  const Case cases[] = {
      {200, R"({"status":"stale"})", "Scan sent to TalvoWeb (14:05)", true},
      {422, R"({"status":"stale"})", "Varnhold.lua: too old to compare (14:05)", false},
      {422, R"({"status":"matched","history_days":12,"trades":3})",
       "Varnhold.lua: matched to your Auction House, 12 days of history, 3 new trades (14:05)", false},
      {200, R"({"duplicate":true,"error":"scan belongs to another account"})",
       "Varnhold.lua: scan belongs to another account (14:05)", false},
      {409, R"({"duplicate":true})", "Varnhold.lua: already sent (14:05)", false},
      {400, R"({"status":"sparkly","history_days":0,"trades":-2})", "Varnhold.lua: sparkly (14:05)", false},
      {409, "", "Varnhold.lua:  (14:05)", false},
      {201, "not json at all", "Scan sent to TalvoWeb (14:05)", true},
  };
  for (const Case& c : cases) {
    // Each case gets an app with settings of its own. The file is the same every time, so a mark
    // left by the case before would keep it from being sent. The sandbox is declared first so that
    // it outlives the app whose settings it holds.
    test::Sandbox fresh;
    auto app = newApp(fresh / "VRN/config.json");
    app->Now = [this] { return now; };
    test::changeRecord(*app, [&](test::AppRecord& record) {
      record.cfg.Key = "k1";
      record.cfg.WoW = pathToUtf8(gameFolder);
    });
    const auto file = scan("A", "Varnhold.lua", "x");
    service.reply("POST", "/api/v1/scans", c.status, c.body);
    // A refusal counts too: it is an answer, and sending the same bytes again would not change it.
    EXPECT_EQ(SendChanged(*app, false), 1) << c.body;
    EXPECT_EQ(app->LastSent(), c.verdict) << c.body;
    const test::AppRecord record = test::recordOf(*app);
    EXPECT_EQ(record.lastTaken, c.taken) << c.body;
    EXPECT_TRUE(record.cfg.Sent.contains(pathToUtf8(file))) << "answered files are marked: " << c.body;
  }
}

TEST_F(ScanUpload, Answer401OnTheFirstOfThreeDisconnectsAndStops) {
  const auto files =
      std::vector{scan("A", "Varnhold.lua", "1"), scan("B", "Varnhold.lua", "2"), scan("A", "Auctionator.lua", "3")};
  service.reply("POST", "/api/v1/scans", 401, "{}");
  EXPECT_EQ(SendChanged(*app, false), 0);
  EXPECT_EQ(service.requestCount(), 1u);
  // Not even the file that met the 401 is marked, so all three are still due once the program is
  // connected again.
  for (const auto& f : files) EXPECT_FALSE(marked(f));
  EXPECT_FALSE(app->Connected());
  EXPECT_EQ(lines.back(), "The site no longer knows this program - connect it again");
  // The key is emptied in the settings file as well, so a restart does not bring the connection
  // back.
  EXPECT_NE(test::readFile(dir / "VRN/config.json").find("\"key\": \"\""), std::string::npos);
  // Until the user connects again, passes do nothing.
  EXPECT_EQ(SendChanged(*app, true), 0);
  EXPECT_EQ(service.requestCount(), 1u);
}

TEST_F(ScanUpload, ABusySiteKeepsTheFileForLaterAndTheOthersStillGo) {
  const auto first = scan("A", "Varnhold.lua", "1");
  const auto second = scan("B", "Varnhold.lua", "2");
  const auto third = scan("A", "Auctionator.lua", "3");
  service.on("POST", "/api/v1/scans", [](const test::ReceivedRequest& r) {
    HttpResponse response;
    response.status = r.body == lua("1") ? 503 : 200;
    response.body = "{}";
    return response;
  });
  EXPECT_EQ(SendChanged(*app, false), 2);
  EXPECT_FALSE(marked(first));
  EXPECT_TRUE(marked(second));
  EXPECT_TRUE(marked(third));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Varnhold.lua: the site is busy, will try again"), lines.end());
  // The next pass sends it, and only it.
  service.reply("POST", "/api/v1/scans", 200, "{}");
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_TRUE(marked(first));
}

TEST_F(ScanUpload, ThePassEndsOnTheNewestSuccessAndRefusalsNeverHideIt) {
  scan("A", "Varnhold.lua", "good");
  scan("B", "Varnhold.lua", "broken");
  service.on("POST", "/api/v1/scans", [](const test::ReceivedRequest& r) {
    HttpResponse response;
    if (r.body == lua("broken")) response.abort = HttpResponse::Abort::reset;
    response.body = "{}";
    return response;
  });
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_TRUE(lines.back().starts_with("Varnhold.lua not sent, will try again: ")) << lines.back();
  // The success goes back on the state line after the refusal, as no new
  // event: the activity tells it once.
  EXPECT_EQ(restated, std::vector<std::string>{"Scan sent to TalvoWeb (14:05)"});
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Scan sent to TalvoWeb (14:05)"), 1);

  service.reply("POST", "/api/v1/scans", 422, R"({"status":"thin"})");
  scan("A", "Auctionator.lua", "refused");
  EXPECT_EQ(SendChanged(*app, false), 2);  // the broken one again, and the new one, both refused
  EXPECT_EQ(lastSent(), "Scan sent to TalvoWeb (14:05)");
}

TEST_F(ScanUpload, OnlyTakenVarnholdFilesMoveTheLastScanTimeForward) {
  service.replyJson("POST", "/api/v1/scans", "{}");
  scan("A", "Auctionator.lua", "a", minutes(1));
  EXPECT_EQ(SendChanged(*app, false), 1);
  // The scan's own time, which its game account's row shows too.
  EXPECT_EQ(record().scanTaken, now - minutes(1));
  EXPECT_EQ(config().Scans, 0);
  const auto newer = scan("A", "Varnhold.lua", "v", minutes(2));
  EXPECT_EQ(SendChanged(*app, false), 1);
  const auto expected = duration_cast<seconds>((now - minutes(2)).time_since_epoch()).count();
  EXPECT_EQ(config().Scans, expected);
  scan("B", "Varnhold.lua", "older", minutes(30));
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_EQ(config().Scans, expected);
  (void)newer;
}

TEST_F(ScanUpload, AnAddonUpdateIsPickedUpEvenFromARefusedScan) {
  scan("A", "Varnhold.lua", "1");
  service.replyJson("POST", "/api/v1/scans", R"({"addon_update":"2.1.0","error":"bad scan"})");
  SendChanged(*app, false);
  scan("B", "Varnhold.lua", "2");
  // The second answer names no version, and that must not erase the one already learned.
  service.replyJson("POST", "/api/v1/scans", "{}");
  SendChanged(*app, false);
  EXPECT_EQ(app->Updates().addon, "2.1.0");
}

TEST_F(ScanUpload, WithoutKeyOrGameFolderNothingHappens) {
  const fs::path file = scan("A", "Varnhold.lua", "1");
  const std::string game = app->WoW();
  // Run from inside the game folder, so that an empty folder setting taken
  // as the current folder would find the scan.
  const fs::path before = fs::current_path();
  fs::current_path(dir / "game");
  // Goes back to the old current folder however the test ends. This happens before the fixture
  // removes the sandbox, which Windows would refuse while a process stands in it.
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{before};
  for (const bool withKey : {false, true}) {
    SCOPED_TRACE(withKey ? "without a game folder" : "without a key");
    // Each round leaves out one of the two settings and keeps the other, so either one missing has
    // to stop even a forced pass.
    change([&](test::AppRecord& record) {
      record.cfg.Key = withKey ? "k1" : "";
      record.cfg.WoW = withKey ? "" : game;
    });
    EXPECT_EQ(SendChanged(*app, true), 0);
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(marked(file));
    EXPECT_FALSE(fs::exists(app->BackupFolder()));
  }
}

TEST_F(ScanUpload, AHugeOrEndlessAnswerIsReadOnlyThroughItsLimit) {
  scan("A", "Varnhold.lua", "1");
  // The service offers 1 GiB, and fewer than 64 MiB may leave it before the reader stops. The cut
  // answer still counts as an answer, so the pass reports one file.
  service.hugeBody("POST", "/api/v1/scans", 1ull << 30);
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_LT(service.bytesStreamed(), 64ull << 20);
}

}  // namespace
}  // namespace vrn

namespace vrn {
namespace {

// A saved-variables file the game stopped writing half way is neither sent
// nor marked as delivered; the player hears of it once, with the time of the
// last whole copy to restore, and the next whole version goes as usual.
TEST_F(ScanUpload, ACutOffFileIsHeldBackAndToldOnceAndTheNextWholeOneIsSent) {
  std::vector<std::string> notices;
  app->OnNotice = [&](const std::string& title, const std::string& text, const std::string& copy) {
    notices.push_back(title + ": " + text + " -> " + copy);
  };
  service.replyJson("POST", "/api/v1/scans", "{}");
  const std::string whole = "VarnholdDB = {\n\t[\"scan\"] = \"" + std::string(400, 'a') + "\",\n}\n";
  const fs::path file = scanBytes("A", "Varnhold.lua", whole, minutes(10));
  ASSERT_EQ(SendChanged(*app, false), 1);

  scanBytes("A", "Varnhold.lua", whole.substr(0, 300), minutes(1));  // cut inside the string
  lines.clear();
  EXPECT_EQ(SendChanged(*app, false), 0);
  EXPECT_EQ(SendChanged(*app, false), 0) << "told once";
  EXPECT_EQ(service.requests().size(), 1u) << "the cut-off file never reached the service";
  const std::string told =
      "Varnhold.lua of A is cut off: not sent. Its last whole copy is from 15 March 13:55 - restore it in the panel";
  EXPECT_EQ(lines, std::vector<std::string>{told});
  EXPECT_EQ(notices,
            std::vector<std::string>{"VRN Companion: " + told + " -> A/" + backupName("Varnhold", now - minutes(10))});
  EXPECT_NE(config().Sent.at(pathToUtf8(file)), fileInfo(file).value().modifiedNs);
  // Kept once, as a damaged copy that does not count among the copies.
  const fs::path damaged = app->BackupFolder() / "A" / (backupName("Varnhold", now - minutes(1)) + ".damaged");
  EXPECT_EQ(test::readFile(damaged), whole.substr(0, 300));

  // A restart reads the damaged copy as the record: it is not told again.
  auto restarted = restart();
  std::vector<std::string> after;
  restarted->OnState = [&](const std::string& line) { after.push_back(line); };
  restarted->Now = [this] { return now; };
  EXPECT_EQ(SendChanged(*restarted, false), 0);
  EXPECT_TRUE(after.empty());

  scanBytes("A", "Varnhold.lua", whole + "VarnholdCharDB = nil\n", seconds(30));
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_EQ(service.lastRequest().body, whole + "VarnholdCharDB = nil\n");
  EXPECT_EQ(config().Sent.at(pathToUtf8(file)), fileInfo(file).value().modifiedNs);
}

// A whole file that lost most of its bytes against its last copy may be a
// reset addon rather than damage: it is sent, and the state line says so.
TEST_F(ScanUpload, AFileThatShrankSharplyIsSentAndTheActivitySaysSo) {
  service.replyJson("POST", "/api/v1/scans", "{}");
  const fs::path file = scan("A", "Varnhold.lua", std::string(50000, 'x'), minutes(10));
  ASSERT_EQ(SendChanged(*app, false), 1);
  scan("A", "Varnhold.lua", "small", minutes(1));
  lines.clear();
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_EQ(service.lastRequest().body, lua("small"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "Varnhold.lua of A is much smaller than its last copy (27 bytes, was 48 KB): sent anyway - if data is "
            "missing, restore the copy of 15 March 13:55 in the panel");
  // Only a sharp shrink is told.
  scan("A", "Varnhold.lua", "smaller", seconds(30));
  lines.clear();
  EXPECT_EQ(SendChanged(*app, false), 1);
  EXPECT_EQ(lines.front(), "Sending Varnhold.lua ...");
}

}  // namespace
}  // namespace vrn
