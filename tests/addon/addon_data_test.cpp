#include "addon/addon_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "addon/time_stamps.h"
#include "base/version.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kPlan = "local _, broker = ...\nbroker.plan = { t = 1700000000, items = { at = 5 } }\n";

class AddonData : public test::AppTest {
 protected:
  fs::path addon = dir / "game/_forever_/Interface/AddOns/Varnhold";

  void SetUp() override {
    fs::create_directories(addon);
    app->Now = [] { return system_clock::time_point{seconds{1765800000}}; };
    connect("k1");
    useGameFolder();
  }
  void serveMe(const std::string& json) { service.replyJson("GET", "/api/v1/me", json); }
};

TEST_F(AddonData, OnlyTheTimeFieldsAreIgnoredWhenComparingPlans) {
  EXPECT_EQ(withoutTimeStamps("t = 1 at = 5 t = -5 xt = 3 t = 12345\nt = 9"), " at = 5 t = -5 xt = 3 \n");
  EXPECT_EQ(withoutTimeStamps("t = "), "t = ");
  EXPECT_EQ(withoutTimeStamps("(t = 7)"), "()");
  // Comparing in place gives what comparing the two stripped texts gives.
  const std::pair<const char*, const char*> pairs[] = {{"x t = 1 y", "x t = 22 y"},
                                                       {"at = 5", "at = 6"},
                                                       {"t = -5", "t = -6"},
                                                       {"t = 1", ""},
                                                       {"t = 1t = 2", "t = 3"},
                                                       {"ab", "a"},
                                                       {"", ""},
                                                       {"t = ", "t = "},
                                                       {"xt = 1", "xt = 2"}};
  for (const auto& [a, b] : pairs) {
    EXPECT_EQ(equalWithoutTimeStamps(a, b), withoutTimeStamps(a) == withoutTimeStamps(b)) << a << " | " << b;
  }
}

// The scanner looks at blocks of 16 bytes and finishes the last few one at
// a time: fields at the edges of the text and of the blocks, and the near
// misses there, come out as a byte-by-byte reading of the pattern says.
TEST(TimeStampScan, FieldsAtTheEdgesOfTheTextAndOfItsBlocks) {
  const std::string pad15(15, 'x'), pad13(13, ' ');
  const std::pair<std::string, std::string> cases[] = {
      {"t = 1" + std::string(40, ' '), std::string(40, ' ')},          // at the very start, before the first block
      {std::string(40, ' ') + "t = 123", std::string(40, ' ')},        // digits to the very end
      {std::string(40, ' ') + "t = ", std::string(40, ' ') + "t = "},  // "t = " with no digits, at the end
      {pad13 + " t = 42 y" + pad15, pad13 + "  y" + pad15},            // the field straddles the first block's end
      {std::string(14, 'x') + " t = 42" + pad15, std::string(14, 'x') + " " + pad15},  // "t" ends a block
      {pad15 + "xt = 42" + pad15, pad15 + "xt = 42" + pad15},  // no word boundary across a block's end
      {pad15 + "_t = 4 t = x" + pad15, pad15 + "_t = 4 t = x" + pad15},
      {pad13 + "9t = 2 t = 3" + pad15, pad13 + "9t = 2 " + pad15},  // the first t follows a word
      {std::string(31, '-') + "t = 0123456789012345678901234567890", std::string(31, '-')},
      {std::string(64, ' ') + "t= 5 t =5 t  = 5 T = 5", std::string(64, ' ') + "t= 5 t =5 t  = 5 T = 5"},
  };
  for (const auto& [text, stripped] : cases) {
    EXPECT_EQ(withoutTimeStamps(text), stripped) << text;
    EXPECT_TRUE(equalWithoutTimeStamps(text, stripped)) << text;
    EXPECT_FALSE(equalWithoutTimeStamps(text + "!", stripped)) << text;
  }
}

// A file read a block at a time is compared piece by piece: wherever the
// pieces part, a field, a near miss or a difference cut in two, the verdict
// is the one on the whole texts.
TEST(TimeStampScan, TextsArrivingInPiecesCompareAsWholeOnes) {
  const std::pair<std::string, std::string> pairs[] = {
      {"{ at = 5, t = 1700000000, buy = 7 },\n", "{ at = 5, t = 1800000001, buy = 7 },\n"},
      {"{ at = 5, t = 1700000000, buy = 7 },\n", "{ at = 5, t = 1700000000, buy = 8 },\n"},
      {"{ at = 5, t = 17, buy = 7 }", "{ at = 5, t = 123456789012, buy = 7 }"},
      {"x t = 1 y", "x t = 22 y"},
      {"xt = 1", "xt = 2"},
      {"t = 1t = 2", "t = 3"},
      {"a, t = 5", "a, "},
      {"a, t = 5", "a, t = "},
      {"a,t = 5", "a,"},
      {"at = 5", "at = 6"},
      {"t = 9 == t = 8", "t = 1 == "},
      {"abc", "abcd"},
      {"abcd", "abc"},
      {"", "t = 4"},
      {"", ""},
  };
  for (const auto& [whole, other] : pairs) {
    const bool expected = withoutTimeStamps(whole) == withoutTimeStamps(other);
    for (std::size_t size = 1; size <= other.size() + 1; ++size) {
      TimeStampBlindComparison comparison(whole);
      for (std::size_t at = 0; at < other.size(); at += size) comparison.feed(std::string_view(other).substr(at, size));
      EXPECT_EQ(comparison.equal(), expected) << whole << " | " << other << " in pieces of " << size;
    }
    for (std::size_t cut = 0; cut <= other.size(); ++cut) {
      TimeStampBlindComparison comparison(whole);
      comparison.feed(std::string_view(other).substr(0, cut));
      comparison.feed(std::string_view(other).substr(cut));
      EXPECT_EQ(comparison.equal(), expected) << whole << " | " << other << " cut at " << cut;
    }
  }
  // Texts drawn from the bytes a field is made of and a few around them,
  // the second often a copy of the first with a byte changed.
  std::mt19937 random(11);
  const auto draw = [&] {
    static constexpr std::string_view kBytes = "t t = 1 9 x,_";
    std::string text(random() % 24, ' ');
    for (char& c : text) c = kBytes[random() % kBytes.size()];
    return text;
  };
  for (int round = 0; round < 20'000; ++round) {
    const std::string whole = draw();
    std::string other = random() % 2 == 0 || whole.empty() ? draw() : whole;
    if (!whole.empty() && other == whole) other[random() % other.size()] = "t =15x"[random() % 6];
    const std::size_t size = 1 + random() % 6;
    TimeStampBlindComparison comparison(whole);
    for (std::size_t at = 0; at < other.size(); at += size) comparison.feed(std::string_view(other).substr(at, size));
    ASSERT_EQ(comparison.equal(), withoutTimeStamps(whole) == withoutTimeStamps(other))
        << "[" << whole << "] [" << other << "] in pieces of " << size;
    ASSERT_EQ(equalWithoutTimeStamps(whole, other), withoutTimeStamps(whole) == withoutTimeStamps(other))
        << "[" << whole << "] [" << other << "]";
  }
}

// Plans of many items compared 64 bytes at a time, the second a copy of the
// first with its fields' digits changed, and now and then a field made
// longer or shorter, a field's "t" joined to a word, or a byte changed
// elsewhere: near the start, in the middle and at the end of the blocks. Some
// fields are long enough that their digits run on through the next block.
TEST(TimeStampScan, LongPlansWithFieldsChangedCompareAsTheScannerSays) {
  std::mt19937 random(5);
  const auto digits = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  for (int round = 0; round < 3'000; ++round) {
    std::string whole = "x";
    std::string other = "x";
    const int items = 1 + static_cast<int>(random() % 12);
    for (int item = 0; item < items; ++item) {
      const std::string pad(random() % 40, random() % 2 ? ' ' : 'a');
      const std::size_t length = random() % 10 == 0 ? 13 + random() % 60 : 1 + random() % 12;
      const std::string number = digits(1 + random() % 3);
      whole += pad + "{ at = " + number + ", t = " + digits(length) + " },\n";
      std::string field = "t = " + digits(random() % 8 == 0 ? 1 + random() % 12 : length);
      if (random() % 40 == 0) field = "a" + field;
      other += pad + "{ at = " + (random() % 40 == 0 ? digits(number.size()) : number) + ", " + field + " },\n";
    }
    if (random() % 10 == 0) other[random() % other.size()] ^= 1;
    const bool expected = withoutTimeStamps(whole) == withoutTimeStamps(other);
    ASSERT_EQ(equalWithoutTimeStamps(whole, other), expected) << "[" << whole << "] [" << other << "]";
    const std::size_t size = 1 + random() % 200;
    TimeStampBlindComparison comparison(whole);
    for (std::size_t at = 0; at < other.size(); at += size) comparison.feed(std::string_view(other).substr(at, size));
    ASSERT_EQ(comparison.equal(), expected) << "[" << whole << "] [" << other << "] in pieces of " << size;
  }
}

// The comparison's two ways of working out how far two texts run alike,
// held to the same answers: texts of fields, look-alikes of fields and
// words, with digits changed, runs of digits made longer or shorter and
// other bytes changed, read from every place of a 64-byte block.
TEST(TimeStampScan, TheWideComparisonAgreesWithThePortableOne) {
  if (!wideAlikeRunsAvailable()) GTEST_SKIP() << "this processor lacks the 64-byte vector instructions";
  std::mt19937 random(11);
  const std::vector<std::string> pieces = {"t = ", "at = ", "_t = ", "\xc3\xa9t = ", "t =", " ", ",", "x", "\n", "= "};
  for (int round = 0; round < 2'000; ++round) {
    std::string whole;
    const std::size_t length = 1 + random() % (round % 4 == 0 ? 900 : 200);
    while (whole.size() < length) {
      whole += pieces[random() % pieces.size()];
      const std::size_t digits = random() % 3 == 0 ? 0 : random() % 8 == 0 ? 17 + random() % 70 : 1 + random() % 12;
      for (std::size_t i = 0; i < digits; ++i) whole += static_cast<char>('0' + random() % 10);
    }
    std::string other = whole;
    for (int change = 0, changes = static_cast<int>(random() % 12); change < changes && !other.empty(); ++change) {
      const std::size_t at = random() % other.size();
      switch (random() % 8) {
        case 0:
          other.insert(at, 1, '7');
          break;
        case 1:
          other.erase(at, 1);
          break;
        case 2:
          other[at] = "x 9=t\xe9"[random() % 6];
          break;
        default:
          if (other[at] >= '0' && other[at] <= '9') other[at] = static_cast<char>('0' + random() % 10);
      }
    }
    for (std::size_t from = 0; from < std::min<std::size_t>(whole.size(), 70); from += 1 + random() % 9) {
      const std::size_t otherFrom = std::min(other.size(), from + (random() % 4 == 0 ? random() % 64 : 0));
      const std::size_t size = std::min(whole.size() - from, other.size() - otherFrom);
      for (const bool wordBefore : {false, true}) {
        ASSERT_EQ(alikeRunLengthWide(whole.data() + from, other.data() + otherFrom, size, wordBefore),
                  alikeRunLengthPortable(whole.data() + from, other.data() + otherFrom, size, wordBefore))
            << "[" << whole.substr(from) << "] [" << other.substr(otherFrom) << "] word before: " << wordBefore;
      }
    }
  }
}

// A plan of several read blocks, with a field across the blocks' border.
TEST_F(AddonData, APlanLongerThanAReadBlockIsComparedWithoutItsTimeFields) {
  std::string plan = "local _, broker = ...\nbroker.plan = {\n";
  while (plan.size() < 65'000) plan += "  { item = 19019, at = 5, t = 1700000000 },\n";
  plan.append(65'530 - plan.size(), ' ');
  plan += " t = 1700000000123, buy = 5 }\n";  // the digits run across the first block's end
  while (plan.size() < 200'000) plan += "  { item = 19019, at = 5, t = 1700000000 },\n";
  std::string restamped = plan;
  for (std::size_t at = restamped.find("t = 17"); at != std::string::npos; at = restamped.find("t = 17", at + 1)) {
    restamped[at + 5] = '9';
  }
  const fs::path file = addon / "Plan.lua";
  ASSERT_TRUE(refreshPlanFile(file, plan));
  EXPECT_FALSE(refreshPlanFile(file, restamped));
  EXPECT_EQ(test::readFile(file), plan);

  std::string changed = restamped;
  changed[changed.rfind("item = ") + 7] = '2';
  EXPECT_TRUE(refreshPlanFile(file, changed));
  EXPECT_EQ(test::readFile(file), changed);
  EXPECT_TRUE(refreshPlanFile(file, changed + " "));
}

TEST_F(AddonData, AMissingPlanIsWrittenAndEverythingIsAnnounced) {
  service.reply("GET", "/api/v1/plan.lua", 200, kPlan);
  serveMe(R"({"name":"Ann","home_market":7})");
  service.reply("GET", "/api/v1/markets/7/shared.lua", 200, "local _, broker = ...\nshared\n");
  EXPECT_EQ(SyncAddon(*app), (std::vector<std::string>{"Plan.lua", "Shared.lua"}));
  EXPECT_EQ(test::readFile(addon / "Plan.lua"), kPlan);
  EXPECT_EQ(lines.back(), "Updated Plan.lua and Shared.lua - type /reload in game");
  EXPECT_EQ(service.requestsTo("/api/v1/plan.lua").at(0).header("Authorization"), "Bearer k1");

  // Unchanged content: nothing is written or said; only Shared.lua changing says so.
  lines.clear();
  EXPECT_TRUE(SyncAddon(*app).empty());
  EXPECT_TRUE(lines.empty());
  service.reply("GET", "/api/v1/markets/7/shared.lua", 200, "local _, broker = ...\nshared 2\n");
  EXPECT_EQ(SyncAddon(*app), std::vector<std::string>{"Shared.lua"});
  EXPECT_EQ(lines.back(), "Updated Shared.lua - type /reload in game");
}

TEST_F(AddonData, APlanDifferingOnlyInTimeFieldsIsKeptButTheNoteIsRewritten) {
  service.reply("GET", "/api/v1/plan.lua", 200, kPlan);
  ASSERT_TRUE(SyncPlan(*app));
  const std::string note = test::readFile(addon / "Companion.lua");
  fs::remove(addon / "Companion.lua");

  service.reply("GET", "/api/v1/plan.lua", 200,
                "local _, broker = ...\nbroker.plan = { t = 1800000000, items = { at = 5 } }\n");
  EXPECT_FALSE(SyncPlan(*app));
  EXPECT_EQ(test::readFile(addon / "Plan.lua"), kPlan);
  EXPECT_EQ(test::readFile(addon / "Companion.lua"), note);

  for (const char* changed : {"local _, broker = ...\nbroker.plan = { t = 1700000000, items = { at = 6 } }\n",
                              "local _, broker = ...\nbroker.plan = { t = -5, items = { at = 5 } }\n"}) {
    service.reply("GET", "/api/v1/plan.lua", 200, changed);
    EXPECT_TRUE(SyncPlan(*app)) << changed;
    EXPECT_EQ(test::readFile(addon / "Plan.lua"), changed);
  }
}

TEST_F(AddonData, RefusedDownloadsWriteNothingAndSayNothing) {
  struct Case {
    int status;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {404, kPlan, "HTTP 404"},
      {200, "local _, broker = .", "not an addon data file"},  // 20 bytes
      {200, "\n" + kPlan, "not an addon data file"},
  };
  for (const Case& c : cases) {
    service.reply("GET", "/api/v1/plan.lua", c.status, c.body);
    const auto got = fetchLua(*app, "/api/v1/plan.lua", "k1");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_FALSE(SyncPlan(*app));
  }
  EXPECT_FALSE(fs::exists(addon / "Plan.lua"));
  EXPECT_FALSE(fs::exists(addon / "Companion.lua"));
  EXPECT_TRUE(lines.empty());
}

TEST_F(AddonData, APlanOverTheLimitIsRefusedRatherThanWrittenCut) {
  service.reply("GET", "/api/v1/plan.lua", 200, kPlan + std::string(40u << 20, '-'));
  const auto got = fetchLua(*app, "/api/v1/plan.lua", "k1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "the download is too large");
  EXPECT_FALSE(SyncPlan(*app));
  EXPECT_FALSE(fs::exists(addon / "Plan.lua"));
  // Exactly at the limit it is taken.
  service.reply("GET", "/api/v1/plan.lua", 200, kPlan + std::string((32u << 20) - kPlan.size(), '-'));
  EXPECT_TRUE(SyncPlan(*app));
}

TEST_F(AddonData, WithoutKeyGameFolderOrAddonFolderNothingIsRequested) {
  service.reply("GET", "/api/v1/plan.lua", 200, kPlan);
  fs::remove_all(addon);
  EXPECT_TRUE(SyncAddon(*app).empty());
  fs::create_directories(addon);
  app->Disconnect();
  EXPECT_TRUE(SyncAddon(*app).empty());
  EXPECT_EQ(service.requestCount(), 0u);
  EXPECT_FALSE(fs::exists(addon / "Companion.lua"));
}

TEST_F(AddonData, WithoutAHomeMarketOnlyThePlanIsRefreshed) {
  service.reply("GET", "/api/v1/plan.lua", 200, kPlan);
  serveMe(R"({"name":"Ann","house":null})");
  EXPECT_EQ(SyncAddon(*app), std::vector<std::string>{"Plan.lua"});
  EXPECT_TRUE(service.requestsTo("/api/v1/markets/0/shared.lua").empty());
  EXPECT_EQ(service.requestsTo("/api/v1/me").size(), 1u);
}

TEST_F(AddonData, TheNoteIsSanitisedAndCarriesTheLastScan) {
  setIdentity("Ann \"the\" \\bold\\\nEU\r");
  leaveNote(*app, addon);
  EXPECT_EQ(test::readFile(addon / "Companion.lua"),
            "local _, broker = ...\nbroker.companion = { version = \"" + programVersion() +
                "\", t = 1765800000, account = \"Ann the bold EU \", scans = 0 }\n");
  change([](test::AppRecord& record) { record.cfg.Scans = 1765700000; });
  app->Disconnect();
  leaveNote(*app, addon);
  EXPECT_EQ(test::readFile(addon / "Companion.lua"), "local _, broker = ...\nbroker.companion = { version = \"" +
                                                         programVersion() +
                                                         "\", t = 1765800000, account = \"\", scans = 1765700000 }\n");
}

}  // namespace
}  // namespace vrn
