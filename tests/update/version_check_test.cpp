#include "update/version_check.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/version.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

TEST(Newer, ComparesTheFirstFourRunsOfDigits) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.6.8", "0.6.7", true},
      {"0.6.7", "0.6.8", false},
      {"0.10", "0.9", true},
      {"1.0", "1.0.0", false},
      {"1.0.0", "1.0", false},
      {"1.0.1", "1.0", true},
      {"1.2.3", "", true},
      {"", "1.2.3", false},
      {"", "", false},
      {"2.0-beta1", "2.0", true},
      {"1.2.3.4.9", "1.2.3.4.1", false},
      {"v2", "1.9.9", true},
      {"1.10", "1.9", true},
      {"1.02", "1.2", false},
      {"1.2", "1.02", false},
      {"release", "0", false},
      // A run too long for 64 bits counts as the largest 64-bit number.
      {"99999999999999999999999", "9223372036854775807", false},
      {"99999999999999999999999", "9223372036854775806", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

class CheckVersionsTest : public test::AppTest {
 protected:
  std::string installed;  // what the addon reader finds

  void publish(const std::string& addon, const std::string& companion, const std::string& hash) {
    service.replyJson(
        "GET", "/api/v1/versions",
        R"({"Addon":")" + addon + R"(","companion":")" + companion + R"(","companion_sha256":")" + hash + R"("})");
  }
  // The newer program of the last answered check, kept as the update flow keeps it.
  ProgramRelease release;

  // True when the service answered.
  bool check() {
    auto found = CheckVersions(*app, [this](const std::string& folder) {
      EXPECT_EQ(folder, pathToUtf8(gameFolder));
      return installed;
    });
    if (found) release = *found;
    return found.has_value();
  }
  // The digest the service gave for the newer program.
  std::string programHash() const { return release.Hash; }
};

TEST_F(CheckVersionsTest, RecordsWhatIsNewerThanWhatTheUserHas) {
  setGameFolder(gameFolder);
  installed = "1.3.0";
  publish("1.4.0", "99.0", "");  // a newer program is recorded even without its digest
  check();
  EXPECT_EQ(app->Updates().program, "99.0");
  EXPECT_EQ(release.Version, "99.0");
  EXPECT_EQ(app->Updates().addon, "1.4.0");
  EXPECT_EQ(programHash(), "");
  EXPECT_FALSE(service.lastRequest().header("Authorization"));

  // The service now publishes what the user has: both disappear.
  installed = "1.4.0";
  publish("1.4.0", programVersion(), "abc");
  check();
  EXPECT_EQ(app->Updates().program, "");
  EXPECT_EQ(app->Updates().addon, "");
  EXPECT_EQ(release.Version, "");
  EXPECT_EQ(programHash(), "");
}

TEST_F(CheckVersionsTest, AMissingAddonIsOlderThanAnyVersionWithANumberAboveZero) {
  setGameFolder(gameFolder);
  const std::pair<const char*, const char*> cases[] = {{"0.0.1", "0.0.1"}, {"0", ""}, {"beta", ""}, {"2", "2"}};
  for (const auto& [published, expected] : cases) {
    publish(published, "0", "");
    check();
    EXPECT_EQ(app->Updates().addon, expected) << published;
  }
}

TEST_F(CheckVersionsTest, WithoutAGameFolderNoAddonUpdateIsKnown) {
  app->OfferAddon("1.0");  // announced by a scan answer earlier
  publish("5.0", "0", "");
  check();
  EXPECT_EQ(app->Updates().addon, "");
}

TEST_F(CheckVersionsTest, AFailedCheckChangesNothing) {
  setGameFolder(gameFolder);
  publish("1.4.0", "99.0", "d1");
  ASSERT_TRUE(check());
  service.reply("GET", "/api/v1/versions", 304);
  EXPECT_FALSE(check());
  service.reply("GET", "/api/v1/versions", 500, R"({"Addon":"7","Companion":"100"})");
  EXPECT_FALSE(check());
  service.reply("GET", "/api/v1/versions", 200, "<html>maintenance</html>");
  EXPECT_FALSE(check());
  EXPECT_EQ(app->Updates().program, "99.0");
  EXPECT_EQ(app->Updates().addon, "1.4.0");
  EXPECT_EQ(programHash(), "d1");
  EXPECT_EQ(service.requestsTo("/api/v1/versions").size(), 4u);
}

}  // namespace
}  // namespace vrn
