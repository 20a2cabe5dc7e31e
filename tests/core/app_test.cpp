/*
 * Checks how App turns a settings file into its state and back again. The tests put text under a
 * sandbox path, build an App on it, call a setter or save(), and compare the file's bytes or what
 * a second App reads from them. The file on disk is what passes between two Apps, so a fresh App
 * on the same path proves that a value was really written. Where a value has no setter used here,
 * the test changes the App's record directly. Other tests cover saves that cannot succeed, the
 * wording of the last scan and the state line's callback.
 */
#include "core/app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/base/time_zone.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::Sandbox;

// Compared byte for byte: two-space indent, this key order and no newline after the last brace.
// Rows whose input is unusable expect this same text.
constexpr const char* kDefaultFile =
    "{\n  \"key\": \"\",\n  \"wow\": \"\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": 0\n}";

// Each test gets its own sandbox. The member order matters, as settings is built from dir and so
// has to be declared after it.
class AppTest : public ::testing::Test {
 protected:
  test::IsolatedHome home;
  Sandbox dir;
  fs::path settings = dir / "VRN/config.json";

  // Replaces whatever the file held before, so one test can call it for many inputs in turn.
  std::unique_ptr<App> loadFrom(const std::string& text) {
    dir.write("VRN/config.json", text);
    return NewApp("https://example.test", settings);
  }
  // Saves the settings as they were read and returns the file's bytes.
  std::string roundTrip(const std::string& text) {
    // Nothing is changed between load and save, so a difference between input and output comes
    // from the reading or the writing alone.
    auto app = loadFrom(text);
    app->save();
    return readFile(settings);
  }
};

TEST_F(AppTest, WithoutASettingsFileEverythingIsDefaultAndNothingIsWritten) {
  auto app = NewApp("https://example.test", settings);
  EXPECT_FALSE(app->Connected());
  EXPECT_EQ(app->WoW(), "");
  EXPECT_TRUE(app->Auto());
  // With no stored scan time the answer is empty text rather than a date in 1970.
  EXPECT_EQ(app->LastScan(App::Clock::now()), "");
  // Has to come before the setter below, which creates the file.
  EXPECT_FALSE(fs::exists(settings));
  // Auto is on already, yet the file must appear: the setter saves even when the value stays the
  // same.
  app->SetAuto(true);
  EXPECT_EQ(readFile(settings), kDefaultFile);
}

TEST_F(AppTest, FilesInBytesOut) {
  // One row is the file as found and the whole file expected after a save, so a moved key or a
  // changed space fails too.
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  // Bad values are dropped key by key, bad documents as a whole. For example 9223372036854775808
  // is one more than a signed 64-bit number holds, so scans_taken falls back to 0 while wow is
  // still taken; the cut-off object loses its wow as well. Byte order in sent puts B (0x42) before
  // a (0x61), b (0x62) and the two-byte letter that starts with 0xC3.
  const Case cases[] = {
      {"null sent becomes an empty object", R"({"sent": null, "wow": "G"})",
       "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": "
       "0\n}"},
      {"keys match without regard to case", R"({"WOW": "G", "Manual_Updates": true, "SCANS_TAKEN": 7})",
       "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": true,\n  \"scans_taken\": 7\n}"},
      {"a wrong-typed key keeps its default, the others are taken",
       R"({"wow": 5, "manual_updates": "yes", "scans_taken": 1.5, "sent": {"a": 1}})",
       "{\n  \"key\": \"\",\n  \"wow\": \"\",\n  \"sent\": {\n    \"a\": 1\n  },\n  \"manual_updates\": false,\n"
       "  \"scans_taken\": 0\n}"},
      {"malformed JSON changes nothing", R"({"wow": "G", )", kDefaultFile},
      {"text after the object is malformed too", R"({"wow": "G"} x)", kDefaultFile},
      {"an empty file", "", kDefaultFile},
      {"not an object", "[1, 2]", kDefaultFile},
      {"unknown keys are ignored", R"({"colour": "red", "wow": "G"})",
       "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": "
       "0\n}"},
      {"sent sorted by bytes, paths escaped", "{\"sent\": {\"b\": 2, \"\xc3\xa4\": 4, \"B\": 1, \"a\\\\x\\\"y\": 3}}",
       "{\n  \"key\": \"\",\n  \"wow\": \"\",\n  \"sent\": {\n    \"B\": 1,\n    \"a\\\\x\\\"y\": 3,\n    \"b\": 2,\n"
       "    \"\xc3\xa4\": 4\n  },\n  \"manual_updates\": false,\n  \"scans_taken\": 0\n}"},
      {"whole numbers keep their full range",
       R"({"sent": {"C:\\G\\Varnhold.lua": 1710493530123456789, "x": -9223372036854775808}})",
       "{\n  \"key\": \"\",\n  \"wow\": \"\",\n  \"sent\": {\n    \"C:\\\\G\\\\Varnhold.lua\": 1710493530123456789,\n"
       "    \"x\": -9223372036854775808\n  },\n  \"manual_updates\": false,\n  \"scans_taken\": 0\n}"},
      {"accounts switched off follow the other keys, only when there are any",
       R"({"Unsent_Accounts": ["B", "A"], "wow": "G"})",
       "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": 0,\n"
       "  \"unsent_accounts\": [\"B\", \"A\"]\n}"},
      {"notifications switched off follow the other keys", R"({"alert_notifications": false, "wow": "G"})",
       "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": 0,\n"
       "  \"alert_notifications\": false\n}"},
      {"a chosen backups folder comes last, only when chosen",
       R"({"backups_folder": "D:\\Sync", "alert_notifications": false, "wow": "G"})",
       "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": 0,\n"
       "  \"alert_notifications\": false,\n  \"backups_folder\": \"D:\\\\Sync\"\n}"},
      {"no backups folder chosen writes no key", R"({"backups_folder": "", "wow": "G"})",
       "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": "
       "0\n}"},
      {"no account switched off writes no key", R"({"unsent_accounts": [], "wow": "G"})",
       "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": "
       "0\n}"},
      {"a number past the range is refused", R"({"scans_taken": 9223372036854775808, "wow": "G"})",
       "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": "
       "0\n}"},
  };
  for (const Case& c : cases) {
    // The rows share one settings path, and the name printed on failure tells which of them broke.
    EXPECT_EQ(roundTrip(c.in), c.out) << c.name;
  }
}

// Linux file names are bytes: a folder named in Latin-1 reaches the settings
// as text that is not UTF-8. The file must stay JSON, and the path must come
// back byte for byte, or every setting would be lost and scans sent again.
TEST_F(AppTest, PathsThatAreNotUtf8SurviveASaveAndALoad) {
  // Each path breaks UTF-8 in another way. The bytes c0 af spell a slash in two bytes where one is
  // enough, ed a0 80 would be U+D800, and f4 90 80 80 would be U+110000, the first value past the
  // end.
  const std::string paths[] = {
      "/home/j\xf6rg/Spiele/World of Warcraft",  // Latin-1
      "/g/\xc3",                                 // cut short at the end
      "/g/\xc0\xaf/x",                           // overlong
      "/g/\xed\xa0\x80",                         // a surrogate
      "/g/\xf4\x90\x80\x80",                     // past U+10FFFF
      "/g/\xff\xfe\xc3\xa4",                     // stray bytes before valid UTF-8
  };
  for (const std::string& path : paths) {
    {
      // From the second path on, this App first loads the file of the pass before; all three
      // fields are then replaced, so nothing of the old path remains. The block ends the App
      // before the file is examined.
      auto app = NewApp("https://example.test", settings);
      test::changeRecord(*app, [&](test::AppRecord& record) {
        record.cfg.WoW = path;
        record.cfg.Sent = {{path + "/Varnhold.lua", 42}, {"/plain/\xc3\xa4", 7}};
        record.cfg.Manual = true;
      });
      app->save();
    }
    const std::string written = readFile(settings);
    EXPECT_TRUE(json::parseDocument(written).ok()) << written;
    // The valid name has to stay raw UTF-8 even though its neighbour in the same object needs
    // special treatment.
    EXPECT_NE(written.find("\"/plain/\xc3\xa4\": 7"), std::string::npos) << "UTF-8 stays as it is";
    // The Config is copied out, so it outlives the temporary App it was read from.
    const Config again = test::recordOf(*NewApp("https://example.test", settings)).cfg;
    EXPECT_EQ(again.WoW, path);
    EXPECT_EQ(again.Sent, (std::map<std::string, std::int64_t>{{path + "/Varnhold.lua", 42}, {"/plain/\xc3\xa4", 7}}));
    EXPECT_TRUE(again.Manual);
  }
  // Here the file itself spells U+0000 as an escape, followed by the plain letters f6rg. A load
  // and a save must give back that same spelling.
  EXPECT_NE(roundTrip("{\"wow\": \"/home/j\\u0000f6rg\"}").find("\"wow\": \"/home/j\\u0000f6rg\""), std::string::npos);
}

// Without the key every account is sent, as before the switch existed.
TEST_F(AppTest, AnAccountSwitchedOffIsSavedAndSwitchingItOnAgainRestoresTheFile) {
  auto app = loadFrom(R"({"wow": "G"})");
  EXPECT_TRUE(app->SendsAccount("A"));
  // B is switched off before A, yet the list below reads A, B: its order does not follow the
  // calls.
  app->SetSendsAccount("B", false);
  app->SetSendsAccount("A", false);
  // A second App knows only what is on disk, so this shows that the setter saved without a call to
  // save().
  EXPECT_FALSE(NewApp("https://example.test", settings)->SendsAccount("A"));
  EXPECT_EQ(NewApp("https://example.test", settings)->UnsentAccounts(), (std::vector<std::string>{"A", "B"}));
  app->SetSendsAccount("A", true);
  app->SetSendsAccount("B", true);
  EXPECT_TRUE(app->SendsAccount("B"));
  // With the last account back on, the key is gone altogether instead of staying as an empty list.
  EXPECT_EQ(
      readFile(settings),
      "{\n  \"key\": \"\",\n  \"wow\": \"G\",\n  \"sent\": {},\n  \"manual_updates\": false,\n  \"scans_taken\": 0\n}");
}

TEST_F(AppTest, ManualUpdatesTurnAutoOffAndSetAutoWritesItBack) {
  // The file stores the opposite of what Auto() answers: true here means Auto() is false, and
  // SetAuto(true) writes false.
  auto app = loadFrom(R"({"manual_updates": true})");
  EXPECT_FALSE(app->Auto());
  app->SetAuto(true);
  EXPECT_TRUE(app->Auto());
  EXPECT_NE(readFile(settings).find("\"manual_updates\": false"), std::string::npos);
}

TEST_F(AppTest, TheKeyIsNeverWrittenInTheClear) {
  // A key written in the clear by an earlier version is used as it is...
  auto app = loadFrom(R"({"key": "vrn_live_abc123", "wow": "G"})");
  // A key in the file is enough to count as connected.
  EXPECT_TRUE(app->Connected());
  // Any setter that saves writes the whole record, so changing the folder rewrites the key entry
  // too.
  app->SetWoW("H");
  // ...and protected at the next save.
  const std::string written = readFile(settings);
  EXPECT_EQ(written.find("vrn_live_abc123"), std::string::npos);
  const Config again = test::recordOf(*NewApp("https://example.test", settings)).cfg;
  // What replaced the clear text must be reversible: a new App on the same file gets the original
  // key back.
  EXPECT_EQ(again.Key, "vrn_live_abc123");
  EXPECT_EQ(again.WoW, "H");
}

TEST_F(AppTest, DisconnectKeepsTheKeyEntryEmptyAndHidesTheIdentity) {
  auto app = loadFrom(R"({"key": "k1"})");
  // The identity is not among the keys of the file, so it is put into the record by hand.
  test::changeRecord(*app, [](test::AppRecord& record) { record.identity = "Talvo - EU Horde #12"; });
  EXPECT_EQ(app->Identity(), "Talvo - EU Horde #12");
  app->Disconnect();
  EXPECT_FALSE(app->Connected());
  EXPECT_EQ(app->Identity(), "");
  // The comma is part of the search: the entry stays in its place, empty, with other keys after
  // it.
  EXPECT_NE(readFile(settings).find("\"key\": \"\","), std::string::npos);
}

TEST_F(AppTest, TrailingSlashesAreRemovedFromTheBaseAddress) {
  // All three slashes go, not just the last one; an address without any is left alone.
  EXPECT_EQ(NewApp("https://example.test///", settings)->Site, "https://example.test");
  EXPECT_EQ(NewApp("https://example.test", settings)->Site, "https://example.test");
}

// The settings path taken by a folder makes the save's final rename fail: the
// save gives up quietly, leaves no temporary file beside the settings, keeps
// what it holds in memory and writes it at the next save that can.
TEST_F(AppTest, ASaveWhoseRenameFailsLeavesNoTemporaryFileAndTriesAgainLater) {
  auto app = loadFrom(R"({"wow": "Old"})");
  fs::remove(settings);
  // The folder is given content, so a file cannot be renamed over it.
  dir.write("VRN/config.json/inside", "not the program's");
  app->SetWoW("New");
  EXPECT_EQ(app->WoW(), "New");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(settings.parent_path())) {
    left.push_back(entry.path().filename().string());
  }
  // The one name left is the folder itself; a temporary file would show up as a second entry.
  EXPECT_EQ(left, std::vector<std::string>{"config.json"});
  // The save must not clear the obstacle out of its way.
  EXPECT_EQ(readFile(settings / "inside"), "not the program's");

  fs::remove_all(settings);
  // A different setting triggers this save, yet the folder name that failed to reach the disk
  // earlier is written with it.
  app->SetAuto(false);
  EXPECT_EQ(NewApp("https://example.test", settings)->WoW(), "New");
}

TEST_F(AppTest, ASettingsPathThatIsAFolderGivesDefaultsAndKeepsMemory) {
  fs::create_directories(settings);
  auto app = NewApp("https://example.test", settings);
  EXPECT_EQ(app->WoW(), "");
  app->SetWoW("G");  // cannot be written; carries on with what it has
  EXPECT_EQ(app->WoW(), "G");
  EXPECT_TRUE(fs::is_directory(settings));
}

TEST_F(AppTest, ASettingsFolderThatCannotBeCreatedIsNoFailure) {
  // A plain file stands where a parent folder is needed, so no folder can be made below it. This
  // test uses its own path instead of the fixture's.
  dir.write("blocker", "a file where the folder should be");
  auto app = NewApp("https://example.test", dir / "blocker/VRN/config.json");
  app->SetWoW("G");
  EXPECT_EQ(app->WoW(), "G");
}

TEST_F(AppTest, LastScanShowsTodayOrTheDate) {
  // The expected texts are local times; a fixed zone makes them the same on every machine.
  test::ScopedTimeZone utc("UTC0");
  using namespace std::chrono;
  const auto at = [](int y, int mo, int d, int h, int mi) {
    return App::Clock::time_point{sys_days{year{y} / mo / d} + hours{h} + minutes{mi}};
  };
  // Not taken in this run: the stored time is shown; 0 or below shows nothing.
  for (const auto& [stored, expected] : std::vector<std::pair<std::int64_t, std::string>>{
           {duration_cast<seconds>(at(2025, 3, 13, 23, 59).time_since_epoch()).count(), "13.03.2025 23:59"},
           {0, ""},
           {-5, ""},
           // Past the clock's range: the last moment it holds.
           {9223372036854775807, "11.04.2262 23:47"},
           {100'000'000'000, "11.04.2262 23:47"}}) {
    // The stored number is seconds since 1970, but the clock counts finer. As nanoseconds,
    // 100'000'000'000 seconds would be 10^20, beyond the 9.2 * 10^18 that 64 bits hold, so the
    // time is capped instead of wrapping round.
    auto app = loadFrom(R"({"scans_taken": )" + std::to_string(stored) + "}");
    EXPECT_EQ(app->LastScan(at(2025, 3, 15, 8, 0)), expected) << stored;
  }
  auto app = loadFrom(R"({"scans_taken": 1})");
  // The moment of a scan in this run wins over the stored one: a stored 1 would read as a day in
  // 1970.
  test::changeRecord(*app, [&](test::AppRecord& record) { record.scanTaken = at(2025, 3, 15, 9, 5); });
  // "today" means the same calendar day, not a span of hours: almost 14 hours later still counts,
  // one minute past midnight does not.
  EXPECT_EQ(app->LastScan(at(2025, 3, 15, 23, 0)), "today 09:05");
  EXPECT_EQ(app->LastScan(at(2025, 3, 16, 0, 1)), "15.03.2025 09:05");
}

TEST_F(AppTest, StateFormatsOnlyWhenSomebodyListens) {
  // An argument that counts how often it is turned into text.
  struct Counted {
    // A pointer, so copies made while the argument is passed along still count into the same
    // number.
    int* conversions;
    operator std::string() const {  // implicit, as a text argument is converted
      ++*conversions;
      return "Varnhold.lua";
    }
  };
  int conversions = 0;
  auto app = NewApp("https://example.test", settings);
  // OnState is not set yet, so the arguments must be dropped unconverted.
  app->state("%s not sent, will try again: %v", Counted{&conversions}, Error("time-out"));
  EXPECT_EQ(conversions, 0) << "a line nobody hears is never formatted";
  std::vector<std::string> lines;
  app->OnState = [&](const std::string& line) { lines.push_back(line); };
  app->state("%s not sent, will try again: %v", Counted{&conversions}, Error("time-out"));
  // Exactly one more: the line is formatted once and then handed to the listener.
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(lines, std::vector<std::string>{"Varnhold.lua not sent, will try again: time-out"});
}

}  // namespace
}  // namespace vrn
