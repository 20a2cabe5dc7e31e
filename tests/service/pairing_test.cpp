/*
 * Drives the pairing handshake and the identity lookup against the fixture's service. A test first
 * registers the start reply and the claim reply, then calls pair(), which runs Pair to its result
 * and records the pages it was asked to show. The start reply supplies the code, secret and
 * approval address; the code picks the claim address and the secret goes into the claim body. A
 * key in the claim reply connects the app, whose settings and connection state are then checked
 * along with the requests received.
 */
#include "service/pairing.h"

#include <gtest/gtest.h>

#include "tests/support/base/sandbox.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;

class Pairing : public test::AppTest {
 protected:
  // One "code address" entry for each call of the page callback; empty means that no page was
  // offered.
  std::vector<std::string> opened;
  const PairingWait shortWait{.total = 600ms, .pause = 50ms};

  // Returns only when Pair has its result, so the replies must be registered before the call.
  Status pair() {
    return Pair(
        *app, [this](const PairingPage& page) { opened.push_back(page.code + " " + page.address); }, shortWait);
  }
  // The url is pasted into the JSON as it stands, so it must hold no quote or backslash. The
  // secret decodes to s3cr"et, with a quote that the claim has to escape again.
  void startReply(int status, const std::string& url = "https://talvoweb.test/connect/AB12") {
    service.reply("POST", "/api/v1/devices", status, R"({"code":"AB12","secret":"s3cr\"et","url":")" + url + R"("})");
  }
  // Counts claims for the code AB12 only, the one startReply hands out.
  std::size_t claims() const { return service.requestsTo("/api/v1/devices/AB12/claim").size(); }
};

TEST_F(Pairing, AStartReplyWithStatus500ThatDecodesGoesOnAndAnApprovalConnects) {
  startReply(500);
  service.replyJson("POST", "/api/v1/devices/AB12/claim", R"({"Key":"vrn_live_abc123"})");
  ASSERT_TRUE(pair().ok());
  EXPECT_EQ(opened, std::vector<std::string>{"AB12 https://talvoweb.test/connect/AB12"});
  EXPECT_TRUE(app->Connected());

  const auto start = service.requestsTo("/api/v1/devices").at(0);
  EXPECT_EQ(start.header("Content-Type"), "application/json");
  EXPECT_FALSE(start.header("Authorization").has_value());
  const auto claim = service.requestsTo("/api/v1/devices/AB12/claim").at(0);
  EXPECT_EQ(claim.body, R"({"secret":"s3cr\"et"})");
  EXPECT_FALSE(claim.header("Authorization").has_value());
  // The key is saved, never in the clear, and the secret is not stored at all.
  const std::string settings = test::readFile(dir / "VRN/config.json");
  EXPECT_EQ(settings.find("vrn_live_abc123"), std::string::npos);
  // Searched only up to the quote, since a stored secret would have its quote escaped and a search
  // for the whole text could miss it.
  EXPECT_EQ(settings.find("s3cr"), std::string::npos);
  EXPECT_TRUE(restart()->Connected());
}

// The code is the service's text: whatever it holds, the claim goes to the
// one address meant, never cut short by "#" or "?" nor climbing with "..".
TEST_F(Pairing, TheCodeStaysOneSegmentOfTheClaimAddress) {
  struct Case {
    std::string code;  // as JSON writes it
    std::string path;
  };
  // Dots are escaped too, though they are legal in a path, because a bare ".." segment means the
  // parent folder. In "a?b=c d%" the "?" becomes %3F, "=" %3D, the space %20 and "%" %25.
  const Case cases[] = {
      {"AB-12_x~", "/api/v1/devices/AB-12_x~/claim"}, {"../../me", "/api/v1/devices/%2E%2E%2F%2E%2E%2Fme/claim"},
      {"AB#frag", "/api/v1/devices/AB%23frag/claim"}, {"a?b=c d%", "/api/v1/devices/a%3Fb%3Dc%20d%25/claim"},
      {"..", "/api/v1/devices/%2E%2E/claim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    service.clearRequests();
    service.reply("POST", "/api/v1/devices", 200,
                  R"({"code":")" + c.code + R"(","secret":"s","url":"https://x.test/"})");
    service.replyJson("POST", c.path, R"({"Key":"vrn_live_abc123"})");
    const Status paired = pair();
    ASSERT_TRUE(paired.ok()) << paired.error().message() << " after " << service.lastRequest().target;
    // The address is the proof here: from the second round on the app already holds a key from the
    // round before.
    EXPECT_EQ(service.lastRequest().target, c.path);
  }
}

TEST_F(Pairing, AFirstClaimAnswered404EndsAtOnce) {
  startReply(200);
  // The body carries a key on purpose: a 404 ends the pairing even then, unlike the 202 further
  // down.
  service.reply("POST", "/api/v1/devices/AB12/claim", 404, R"({"key":"ignored"})");
  const Status result = pair();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "the connection request expired");
  EXPECT_EQ(claims(), 1u);
  EXPECT_FALSE(app->Connected());
}

TEST_F(Pairing, ClaimsWithoutAKeyKeepTheWaitGoingUntilTheDeadline) {
  startReply(200);
  const PairingWait wait{.total = 1500ms, .pause = 10ms};
  for (const char* body : {"{}", "not json", R"({"key":""})", R"({"key":5})"}) {
    service.reply("POST", "/api/v1/devices/AB12/claim", 200, body);
    // Without this, claims() would include earlier rounds and the check for at least two would
    // prove nothing.
    service.clearRequests();
    const auto start = std::chrono::steady_clock::now();
    const Status result = Pair(
        *app, [](const PairingPage&) {}, wait);
    // Lower bounds only, which a slow machine cannot break: the wait went on
    // after a claim without a key, and did not end before its deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - start, wait.total) << body;
    ASSERT_FALSE(result.ok()) << body;
    EXPECT_EQ(result.error().message(), "nobody approved the connection in the browser") << body;
    EXPECT_GE(claims(), 2u) << body;
  }
  EXPECT_FALSE(app->Connected());
  EXPECT_FALSE(std::filesystem::exists(dir / "VRN/config.json"));
}

TEST_F(Pairing, AKeyConnectsWhateverTheStatus) {
  startReply(200);
  // The field name is matched whatever its letter case: the replies here use "Key", "key" and
  // "KEY".
  service.reply("POST", "/api/v1/devices/AB12/claim", 202, R"({"KEY":"k9"})");
  ASSERT_TRUE(pair().ok());
  EXPECT_EQ(config().Key, "k9");
}

TEST_F(Pairing, AnApprovalAddressThatIsNotAWebAddressIsNotOpened) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "calc.exe"}) {
    startReply(200, url);
    service.replyJson("POST", "/api/v1/devices/AB12/claim", R"({"key":"k"})");
    EXPECT_TRUE(pair().ok()) << url;
  }
  // The list gathers over all three rounds, so one check covers them; the pairing itself still
  // succeeds without a page.
  EXPECT_TRUE(opened.empty());
}

TEST_F(Pairing, AStartThatFailsOrDoesNotDecode) {
  for (const char* body : {"<html>", R"({"code":""})", R"({"code":7})"}) {
    service.reply("POST", "/api/v1/devices", 200, body);
    const Status result = pair();
    ASSERT_FALSE(result.ok()) << body;
    EXPECT_EQ(result.error().message(), "the site did not start the connection") << body;
  }
  service.dropConnection("POST", "/api/v1/devices");
  EXPECT_FALSE(pair().ok());
  EXPECT_EQ(claims(), 0u);
  EXPECT_TRUE(opened.empty());
}

TEST_F(Pairing, IdentifyBuildsTheIdentityTextAndReturnsTheHomeMarket) {
  EXPECT_FALSE(Identify(*app).has_value());  // no key: no request
  EXPECT_EQ(service.requestCount(), 0u);
  connect("k1");
  // The market (7) and the house (12) differ, so returning one in place of the other would show.
  service.replyJson("GET", "/api/v1/me",
                    R"({"name":"Ann","home_market":7,"house":{"region":"EU","FACTION":"Horde","house":12}})");
  EXPECT_EQ(Identify(*app), 7);
  EXPECT_EQ(app->Identity(), "Ann - EU Horde #12");
  EXPECT_EQ(service.lastRequest().header("Authorization"), "Bearer k1");

  // A null house drops the part after the name, and without home_market there is no value to
  // return.
  service.replyJson("GET", "/api/v1/me", R"({"name":"Ann","house":null})");
  EXPECT_FALSE(Identify(*app).has_value());
  EXPECT_EQ(app->Identity(), "Ann");

  service.reply("GET", "/api/v1/me", 500, "{}");
  EXPECT_FALSE(Identify(*app).has_value());
  EXPECT_EQ(app->Identity(), "Ann");  // kept

  app->Disconnect();
  EXPECT_EQ(app->Identity(), "");
}

}  // namespace
}  // namespace vrn
