/*
 * Runs request() and getJSON() against small HTTP servers and checks both ends of the exchange:
 * the Result the caller gets, and the requests the server recorded. A typical test registers
 * canned replies or handlers on a FakeService, takes a ServiceConnection from it, sends one
 * request and then reads the log through lastRequest(), requestsTo() or requestCount(). The rules
 * covered run from outgoing headers, address checks and body framing, through JSON decoding, read
 * limits and redirects, to time-outs, broken connections and sharing between threads. Replies must
 * be registered before the request is sent, and a body source must outlive the request() call that
 * reads it.
 */
#include "net/request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "base/version.h"
#include "service/endpoints.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/net/fake_service.h"
#include "tests/support/net/raw_http.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using test::FakeService;

// Names are compared without regard to case, and repeated headers each add one. The tests pair
// this with header(), which yields a single value and so could not show that a header was sent
// twice.
std::size_t headerCount(const HttpRequest& request, std::string_view name) {
  std::size_t n = 0;
  for (const auto& [key, value] : request.headers) n += equalsIgnoreCase(key, name) ? 1 : 0;
  return n;
}

BodyLimit readUpTo(std::size_t limit) {
  // The status passed in is ignored, so success and error replies get the same limit. The number
  // is captured by value because the callable outlives this call.
  return [limit](int) { return limit; };
}

// The program's headers, and no header the client invents on its own.
TEST(RequestHeaders, FollowTheTableForEveryKindOfRequest) {
  // A body of nullopt becomes a null BodySource pointer, and an empty key means that no
  // Authorization header may be sent.
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> body;
    std::string key;
    bool contentType;
  };
  // The content type depends on the exact path and not on the body: "/api/v1/scans" gets none,
  // with or without a body, while the same path with a trailing slash gets application/json. A
  // POST to devices has the header even with no body, and the GET rows have none.
  const Case cases[] = {
      {"POST", "/api/v1/scans", "raw saved variables", "k1", false},
      {"POST", "/api/v1/scans", std::nullopt, "k1", false},
      {"POST", "/api/v1/scans/", "{}", "k1", true},
      {"POST", "/api/v1/devices", std::nullopt, "", true},
      {"POST", "/api/v1/markets/3/items/4/watch", R"({"watch":true})", "k2", true},
      {"GET", "/api/v1/me", std::nullopt, "k3", false},
      {"GET", "/api/v1/versions", std::nullopt, "", false},
  };
  FakeService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " key '" + c.key + "'");
    service.reply(c.method, c.path, 200, "ok");
    // The unique owner stays in this scope while request() gets only the raw pointer, so the
    // source lives until the exchange is over.
    auto body = c.body ? bodyFromText(*c.body) : nullptr;
    auto reply = request(service.connection(),
                         {.method = c.method, .path = c.path, .body = body.get(), .key = c.key, .limit = readUpTo(10)});
    // The streamed text is evaluated only when the assertion fails, so error() is read only on a
    // Result that holds an error. The same pattern is used throughout the tests below.
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply.value().status, 200);
    EXPECT_EQ(reply.value().body, "ok");

    const HttpRequest got = service.lastRequest();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.path);
    // A null body must reach the service as an empty one, hence the fallback to an empty string.
    EXPECT_EQ(got.body, c.body.value_or(""));
    EXPECT_EQ(got.header("User-Agent"), "VRN-Companion/" + programVersion());
    EXPECT_EQ(headerCount(got, "User-Agent"), 1u);
    if (c.contentType) {
      EXPECT_EQ(got.header("Content-Type"), "application/json");
      EXPECT_EQ(headerCount(got, "Content-Type"), 1u);
    } else {
      // Comparing with nullopt demands that the header is absent; one sent with an empty value
      // would fail here.
      EXPECT_EQ(got.header("Content-Type"), std::nullopt);
    }
    if (c.key.empty()) {
      EXPECT_EQ(got.header("Authorization"), std::nullopt);
    } else {
      EXPECT_EQ(got.header("Authorization"), "Bearer " + c.key);
    }
    EXPECT_EQ(got.header("Expect"), std::nullopt);
    EXPECT_EQ(got.header("Cookie"), std::nullopt);
  }
}

TEST(RequestAddress, MalformedAddressFailsBeforeSending) {
  FakeService service;
  // In order: no scheme, a scheme other than http, no host, a port above 65535, a space in the
  // host, and user information before the host. All of them must give the same message.
  for (const std::string site :
       {"127.0.0.1:1", "ftp://127.0.0.1", "http://", "http://host:99999", "http://bad host", "http://user@127.0.0.1"}) {
    ServiceConnection connection = service.connection();
    // Only the address is replaced; the client and time-out remain those of a working connection,
    // so the address is the one thing that can be refused.
    connection.site = site;
    auto reply = request(connection, {.method = "GET", .path = "/api/v1/me"});
    ASSERT_FALSE(reply.ok()) << site;
    EXPECT_EQ(reply.error().message(), "malformed address") << site;
  }
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST(RequestBody, FileIsStreamedWithOneFramingAndArrivesExactly) {
  test::Sandbox sandbox;
  // The shift binds tighter than the OR, and 12345 fits in the 20 zero bits below it, so the size
  // is 3145728 + 12345 = 3158073 bytes. Being odd, it does not divide evenly into power-of-two
  // buffers, so the last read is a partial one.
  std::string bytes(3u << 20 | 12345, '\0');
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. The cast below
  // keeps the low byte of each number, which covers zero bytes and line ends as well as text.
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  const auto path = sandbox.write("SavedVariables/Varnhold.lua", bytes);

  FakeService service;
  service.replyJson("POST", "/api/v1/scans", R"({"status":"ok"})");
  auto body = bodyFromFile(path);
  ASSERT_TRUE(body.ok()) << body.error().message();
  auto reply = request(service.connection(), {.method = "POST",
                                              .path = endpoints::kScans,
                                              .body = body.value().get(),
                                              .key = "k",
                                              .limit = readUpTo(1 << 20)});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply.value().body, R"({"status":"ok"})");

  const HttpRequest got = service.lastRequest();
  // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of megabytes of binary
  // data.
  EXPECT_TRUE(got.body == bytes) << "received " << got.body.size() << " of " << bytes.size() << " bytes";
  // Chunked without a length (WinHTTP on Windows), or the file's exact
  // length without chunks (the Linux client, WinHTTP under Wine); never both.
  const auto length = got.header("Content-Length");
  const auto encoding = got.header("Transfer-Encoding");
  EXPECT_TRUE((encoding == "chunked" && !length) || (!encoding && length == std::to_string(bytes.size())))
      << encoding.value_or("-") << " / " << length.value_or("-");

  // The failure comes from opening the source, before any request is made, and its message carries
  // the bare file name without the directory.
  auto missing = bodyFromFile(sandbox / "SavedVariables/Auctionator.lua");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "cannot open Auctionator.lua");
}

// Target type for getJSON(): jsonFields() pairs each JSON key with the member it fills. A key that
// the reply leaves out ends up with the member's default, so count becomes 0.
struct MarketRecord {
  std::string market;
  std::int64_t count = 0;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("market", &MarketRecord::market), json::field("count", &MarketRecord::count));
  }
};

TEST(GetJson, StatusDecodingAndLimit) {
  // Values that none of the replies contain, so a record left alone can be told from one that was
  // cleared or filled.
  const MarketRecord before{"kept", 99};
  struct Case {
    const char* name;
    int status;
    std::string body;
    int wantStatus;
    bool wantError;
    std::optional<MarketRecord> want;  // none: untouched
  };
  // The wrapping adds 11 characters before the run of x and 2 after it, so the body is 13 bytes
  // over the limit. Cut at the limit, the string is never closed and decoding has to fail.
  const std::string huge = R"({"market":")" + std::string(kJsonReplyLimit, 'x') + R"("})";
  // Decoding is all or nothing. "text for a number" has a good market before the bad count, yet
  // the record must stay {"kept", 99}. On success nothing old shows through either: "eu-2" ends
  // with count 0 rather than 99, and a null market ends empty. A 404 is not decoded even though
  // its body is valid, and it is not an error.
  const Case cases[] = {
      {"plain", 200, R"({"market":"eu-1","count":3,"extra":[1,2]})", 200, false, MarketRecord{"eu-1", 3}},
      {"no content", 204, "", 204, false, std::nullopt},
      {"not found", 404, R"({"market":"eu-1"})", 404, false, std::nullopt},
      {"over the limit", 200, huge, 200, true, std::nullopt},
      {"text after the value", 200, R"({"market":"eu-2"} and then some)", 200, false, MarketRecord{"eu-2", 0}},
      {"key in capitals", 200, R"({"MARKET":"eu-3","Count":4})", 200, false, MarketRecord{"eu-3", 4}},
      {"text for a number", 200, R"({"market":"eu-4","count":"four"})", 200, true, std::nullopt},
      {"null", 200, R"({"market":null,"count":5})", 200, false, MarketRecord{"", 5}},
  };
  FakeService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.replyJson("GET", "/api/v1/picks", c.body, c.status);
    MarketRecord record = before;
    const JsonStatus result = getJSON(service.connection(), "/api/v1/picks", "k", record);
    // Status and error are independent: an undecodable 200 still reports 200 next to its error, so
    // callers have to look at both.
    EXPECT_EQ(result.status, c.wantStatus);
    EXPECT_EQ(result.error.ok(), !c.wantError);
    const MarketRecord want = c.want.value_or(before);
    EXPECT_EQ(record.market, want.market);
    EXPECT_EQ(record.count, want.count);
  }
}

TEST(GetJson, FailedExchangeGivesStatusZero) {
  std::uint16_t closedPort = 0;
  {
    // The inner scope ends the service and frees its port, which leaves a port number where nobody
    // is expected to listen.
    FakeService gone;
    closedPort = gone.port();
  }
  FakeService service;
  ServiceConnection connection = service.connection(5s);
  connection.site = "http://127.0.0.1:" + std::to_string(closedPort);
  MarketRecord record{"kept", 1};
  const JsonStatus result = getJSON(connection, "/api/v1/picks", "k", record);
  // With no HTTP reply there is no status to report, so 0 marks the failed exchange and the record
  // keeps what it held.
  EXPECT_EQ(result.status, 0);
  ASSERT_FALSE(result.error.ok());
  EXPECT_FALSE(result.error.error().message().empty());
  EXPECT_EQ(record.market, "kept");
}

TEST(ReplyLimit, HugeBodyIsReadOnlyThroughTheLimit) {
  FakeService service;
  // The body is 1 GiB, far more than the client may read, so going on to the end would show in
  // both the time and the bytes streamed.
  service.hugeBody("GET", "/addon/Varnhold.zip", std::uint64_t{1} << 30);
  const auto started = std::chrono::steady_clock::now();
  auto reply = request(service.connection(),
                       {.method = "GET", .path = endpoints::kAddonArchive, .limit = readUpTo(kJsonReplyLimit)});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply.value().status, 200);
  EXPECT_EQ(reply.value().body.size(), kJsonReplyLimit);
  // Stopping at the limit is a normal end of reading: the reply is cut to exactly the limit and
  // carries no read error.
  EXPECT_FALSE(reply.value().readError.has_value());
  EXPECT_LT(took, 10s);
  // What the server got out is the limit plus what the sockets' buffers held.
  EXPECT_LT(service.bytesStreamed(), std::uint64_t{64} << 20);

  // A limit of nothing reads nothing at all.
  auto none = request(service.connection(), {.method = "GET", .path = endpoints::kAddonArchive, .limit = {}});
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(none.value().status, 200);
  EXPECT_TRUE(none.value().body.empty());
}

TEST(ReplyLimit, LimitIsChosenByStatus) {
  FakeService service;
  service.reply("GET", "/api/v1/plan.lua", 500, "server trouble");
  // Records the statuses the limit callback is asked about. The callback runs once the status is
  // known and before the body is read, so it can allow an error page less than a real file.
  std::vector<int> asked;
  auto reply = request(service.connection(), {.method = "GET", .path = endpoints::kPlan, .limit = [&](int status) {
                                                asked.push_back(status);
                                                return status == 200 ? kAddonDataLimit : 6;
                                              }});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply.value().status, 500);
  // The limit of 6 chosen for a 500 cuts "server trouble" after "server".
  EXPECT_EQ(reply.value().body, "server");
  // The braces make a vector with the single element 500, so this also proves that the callback
  // ran exactly once.
  EXPECT_EQ(asked, std::vector<int>{500});
}

TEST(Redirects, KeyStaysWithTheServiceOrigin) {
  FakeService service;
  // Two services on one host differ in port, and that alone makes them different origins.
  FakeService other;
  // Same origin, relative Location: the key goes along.
  service.redirect("GET", "/api/v1/me", 302, "../v1/./me2");
  // The Location resolves against /api/v1/me: the last segment is dropped, ".." climbs to /api/,
  // "v1/" comes back down and "./" adds nothing, giving /api/v1/me2.
  service.replyJson("GET", "/api/v1/me2", R"({"name":"Ann"})");
  auto same =
      request(service.connection(), {.method = "GET", .path = "/api/v1/me", .key = "secret", .limit = readUpTo(100)});
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(same.value().body, R"({"name":"Ann"})");
  ASSERT_EQ(service.requestsTo("/api/v1/me2").size(), 1u);
  EXPECT_EQ(service.requestsTo("/api/v1/me2")[0].header("Authorization"), "Bearer secret");

  // Away to another origin and back: the key is left behind at the first
  // hop away and not picked up again.
  service.redirect("GET", "/addon/Varnhold.zip", 301, other.url("/files/addon.zip"));
  other.redirect("GET", "/files/addon.zip", 307, service.url("/addon/final.zip"));
  service.reply("GET", "/addon/final.zip", 200, "PK");
  auto away = request(service.connection(),
                      {.method = "GET", .path = endpoints::kAddonArchive, .key = "secret", .limit = readUpTo(100)});
  ASSERT_TRUE(away.ok()) << away.error().message();
  EXPECT_EQ(away.value().status, 200);
  EXPECT_EQ(away.value().body, "PK");
  EXPECT_EQ(service.requestsTo("/addon/Varnhold.zip").at(0).header("Authorization"), "Bearer secret");
  EXPECT_EQ(other.lastRequest().header("Authorization"), std::nullopt);
  // Dropping the key does not drop the other headers: the program still names itself to the
  // foreign origin.
  EXPECT_EQ(other.lastRequest().header("User-Agent"), "VRN-Companion/" + programVersion());
  EXPECT_EQ(service.requestsTo("/addon/final.zip").at(0).header("Authorization"), std::nullopt);
}

TEST(Redirects, MethodAndBodyByStatus) {
  struct Case {
    int status;
    bool fileBody;
    std::string wantMethod;  // empty: the redirect itself comes back
  };
  // After 301, 302 and 303 a POST goes on as a GET without its body, so a file body is no obstacle
  // to a 303. 307 and 308 keep the method and need the body a second time: a text body can be sent
  // again, while a file body makes the redirect itself the result.
  const Case cases[] = {
      {301, false, "GET"},  {302, false, "GET"},  {303, false, "GET"}, {303, true, "GET"},
      {307, false, "POST"}, {308, false, "POST"}, {307, true, ""},
  };
  test::Sandbox sandbox;
  const auto file = sandbox.write("body.json", R"({"watch":true})");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.fileBody ? " with a file body" : " with a text body"));
    // A new service for each case keeps the redirect rule and the request log of one status out of
    // the next.
    FakeService service;
    service.redirect("POST", "/api/v1/markets/1/items/2/watch", c.status, "/landed");
    // The landing page answers any method, so a wrong method shows up in the recorded request and
    // not as an unmatched route.
    service.reply("*", "/landed", 200, "done");
    auto text = bodyFromText(R"({"watch":true})");
    auto fromFile = bodyFromFile(file);
    ASSERT_TRUE(fromFile.ok());
    BodySource* body = c.fileBody ? fromFile.value().get() : text.get();
    auto reply =
        request(service.connection(),
                {.method = "POST", .path = endpoints::watch(1, 2), .body = body, .key = "k", .limit = readUpTo(100)});
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    if (c.wantMethod.empty()) {
      EXPECT_EQ(reply.value().status, c.status);
      // A redirect that is not followed counts as a successful exchange, and its target is handed
      // to the caller in location.
      EXPECT_EQ(reply.value().location, "/landed");
      EXPECT_EQ(service.requestsTo("/landed").size(), 0u);
      continue;
    }
    EXPECT_EQ(reply.value().status, 200);
    EXPECT_EQ(reply.value().body, "done");
    const HttpRequest landed = service.lastRequest();
    EXPECT_EQ(landed.target, "/landed");
    EXPECT_EQ(landed.method, c.wantMethod);
    EXPECT_EQ(landed.header("Authorization"), "Bearer k");
    if (c.wantMethod == "POST") {
      EXPECT_EQ(landed.body, R"({"watch":true})");
      EXPECT_EQ(landed.header("Content-Type"), "application/json");
    } else {
      // Content-Type describes the body and has to go when the body goes.
      EXPECT_EQ(landed.body, "");
      EXPECT_EQ(landed.header("Content-Type"), std::nullopt);
    }
  }
}

// A 307 or 308 asks for the body again, but a body (the pairing claim's
// secret) goes only to the origin it was meant for: the redirect comes back
// instead.
TEST(Redirects, ABodyIsNeverResentToAnotherOrigin) {
  for (const int status : {307, 308}) {
    SCOPED_TRACE(status);
    FakeService service;
    FakeService other;
    service.redirect("POST", "/api/v1/devices/AB12/claim", status, other.url("/claim"));
    // The other origin stands ready to answer 200, so following the redirect would change both the
    // status and the request count checked below.
    other.reply("POST", "/claim", 200, "taken");
    auto body = bodyFromText(R"({"secret":"s3cret"})");
    auto reply =
        request(service.connection(),
                {.method = "POST", .path = "/api/v1/devices/AB12/claim", .body = body.get(), .limit = readUpTo(100)});
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply.value().status, status);
    EXPECT_EQ(other.requestCount(), 0u);
  }
}

TEST(Redirects, TenAreFollowedAndTheEleventhFails) {
  FakeService service;
  // Each answer counts down by one. The Location is only a query, which keeps the path /hop and
  // replaces the query: "?left=9" leads to /hop?left=9. At 0 the chain ends with a body.
  service.on("GET", "/hop", [](const HttpRequest& r) {
    const int n = std::stoi(std::string(r.target.substr(r.target.find('=') + 1)));
    HttpResponse response;
    if (n > 0) {
      response.status = 302;
      response.headers = {{"Location", "?left=" + std::to_string(n - 1)}};
    } else {
      response.body = "arrived";
    }
    return response;
  });
  auto ten = request(service.connection(), {.method = "GET", .path = "/hop?left=10", .limit = readUpTo(100)});
  ASSERT_TRUE(ten.ok()) << ten.error().message();
  EXPECT_EQ(ten.value().body, "arrived");
  // Ten redirects, for left=10 down to left=1, and the final answer for left=0 make 11 requests.
  EXPECT_EQ(service.requestCount(), 11u);

  // The log still holds the first chain; without clearing it the count below would be 22.
  service.clearRequests();
  auto eleven = request(service.connection(), {.method = "GET", .path = "/hop?left=11", .limit = readUpTo(100)});
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().message(), "stopped after 10 redirects");
  // Requests go out for left=11 down to left=1. The reply to the last one is the eleventh
  // redirect, which is refused before anything is sent for left=0.
  EXPECT_EQ(service.requestCount(), 11u);
}

TEST(Redirects, OnlyWebAddressesAreFollowed) {
  FakeService service;
  service.redirect("GET", "/api/v1/versions", 302, "ftp://127.0.0.1/versions");
  auto reply = request(service.connection(), {.method = "GET", .path = endpoints::kVersions});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  // Unlike a malformed address in the connection, a Location with a foreign scheme is no error:
  // the 302 comes back with its target unchanged.
  EXPECT_EQ(reply.value().status, 302);
  EXPECT_EQ(reply.value().location, "ftp://127.0.0.1/versions");
  EXPECT_EQ(service.requestCount(), 1u);
}

// A service that holds the exchange: the request ends with the time-out it
// was given (2 s), not when the service lets go two minutes later. The upper
// bound only tells the two apart; the lower one shows the time-out was waited.
TEST(Faults, AHeldExchangeEndsWithItsTimeOut) {
  // hold prepares the service before the request, and check judges the result, since a stall in
  // the body ends differently from a stall before the headers.
  struct Case {
    const char* name;
    std::function<void(FakeService&)> hold;
    std::function<void(const Result<Reply>&)> check;
  };
  // ASSERT macros return from the function they stand in, here the lambda alone, so the time
  // checks after c.check() still run.
  const auto timedOut = [](const Result<Reply>& reply) {
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "the request timed out");
  };
  const Case cases[] = {
      {"no answer", [](FakeService& s) { s.neverAnswer("GET", "/api/v1/plan.lua"); }, timedOut},
      {"no answer after a redirect",
       [](FakeService& s) {
         s.redirect("GET", "/api/v1/plan.lua", 302, "/slow");
         s.neverAnswer("GET", "/slow");
       },
       timedOut},
      {"a body that stalls: the status and a read error",
       [](FakeService& s) { s.stallBody("GET", "/api/v1/plan.lua", "local _, broker = ...", 5000); },
       [](const Result<Reply>& reply) {
         // The headers arrived in time, so the exchange itself succeeded. The part of the body
         // already read is kept and the time-out is reported in readError; a caller that ignores
         // readError would take the fragment for the whole file.
         ASSERT_TRUE(reply.ok()) << reply.error().message();
         EXPECT_EQ(reply.value().status, 200);
         EXPECT_EQ(reply.value().body, "local _, broker = ...");
         ASSERT_TRUE(reply.value().readError.has_value());
         EXPECT_EQ(reply.value().readError->message(), "the request timed out");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    c.hold(service);
    const auto started = std::chrono::steady_clock::now();
    const auto reply =
        request(service.connection(2s),
                {.method = "GET", .path = endpoints::kPlan, .key = "k", .limit = readUpTo(kAddonDataLimit)});
    const auto took = std::chrono::steady_clock::now() - started;
    c.check(reply);
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 60s);
  }
}

// The time-out is the whole exchange's, not each hop's: a first hop that
// uses most of it leaves the second only the rest.
TEST(Faults, TheTimeOutCoversEveryHop) {
  FakeService service;
  service.on("GET", "/api/v1/alerts", [](const test::ReceivedRequest&) {
    // Uses 4 of the 6 seconds while staying inside the limit, so the first hop succeeds and the
    // redirect is followed.
    std::this_thread::sleep_for(4s);
    HttpResponse response;
    response.status = 302;
    response.headers = {{"Location", "/slow"}};
    return response;
  });
  // Written by the service's handler and read by the test, hence atomic. It holds raw clock ticks,
  // and 0 means the second hop was never requested.
  std::atomic<std::chrono::steady_clock::rep> slowArrived{0};
  std::promise<void> letGo;  // destroyed before the service, which lets the handler go
  // A shared future can be copied along with the handler, which a plain one cannot. The wait ends
  // when the promise is destroyed, or after 60 s at the latest.
  service.on("GET", "/slow", [&, held = letGo.get_future().share()](const test::ReceivedRequest&) {
    slowArrived = std::chrono::steady_clock::now().time_since_epoch().count();
    held.wait_for(60s);
    return HttpResponse{};
  });
  auto reply = request(service.connection(6s), {.method = "GET", .path = endpoints::kAlerts});
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), "the request timed out");
  ASSERT_NE(slowArrived.load(), 0) << "the redirect was not followed";
  // About 2 s of the 6 were left for the second hop; a hop of its own would
  // have had all 6.
  const std::chrono::steady_clock::time_point arrived{std::chrono::steady_clock::duration(slowArrived.load())};
  // The bound lies between the two outcomes: about 2 s after arrival with one time-out for the
  // exchange, about 6 s with a new one for each hop.
  EXPECT_LT(ended - arrived, 4500ms);
}

TEST(Faults, ConnectionEndedWithoutReplyIsAnError) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    FakeService service;
    service.dropConnection("POST", "/api/v1/scans", reset);
    auto body = bodyFromText("scan");
    auto reply =
        request(service.connection(5s),
                {.method = "POST", .path = endpoints::kScans, .body = body.get(), .key = "k", .limit = readUpTo(100)});
    ASSERT_FALSE(reply.ok());
    // Only the presence of a message is checked, for a close and a reset alike, not its wording.
    EXPECT_FALSE(reply.error().message().empty());
  }
}

// Memory running out during an exchange (here while the body is read) is the
// exchange's error, reported by its caller like any other.
TEST(Faults, RunningOutOfMemoryIsAnError) {
  // Announces 100 bytes so that the client has a reason to ask for data, then throws on the first
  // read. The exception has to be turned into an error Result inside request(); one that escaped
  // would fail the test.
  class Exhausted final : public BodySource {
   public:
    Result<std::size_t> read(char*, std::size_t) override { throw std::bad_alloc(); }
    std::optional<std::uint64_t> length() const override { return 100; }
  };
  FakeService service;
  Exhausted body;
  auto reply = request(service.connection(), {.method = "POST", .path = endpoints::kScans, .body = &body, .key = "k"});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), "not enough memory");
}

// No status below 100 is defined; 0 is what callers take for a failed
// exchange. Both clients refuse such a reply rather than hand it over.
TEST(Faults, AStatusBelow100IsNoReply) {
  for (const std::string status : {"000", "085"}) {
    SCOPED_TRACE(status);
    // Apart from its status the reply is well formed, with a length of 2 that matches "ok", so the
    // status is the only ground for refusing it.
    test::ScriptedServer server({.reply = "HTTP/1.1 " + status + " Odd\r\nContent-Length: 2\r\n\r\nok"}, false);
    const ServiceConnection connection{.site = server.url(), .client = makeHttpClient(), .timeout = 5s};
    auto reply = request(connection, {.method = "GET", .path = endpoints::kVersions, .limit = readUpTo(100)});
    EXPECT_FALSE(reply.ok()) << "status " << reply.value().status;
  }
}

TEST(Concurrency, ManyThreadsShareOneClient) {
  FakeService service;
  service.on("*", "/echo", [](const HttpRequest& r) {
    HttpResponse response;
    // Echoing target and body together reveals a reply delivered to the wrong thread as well as a
    // body sent with the wrong request.
    response.body = r.target + "|" + r.body;
    return response;
  });
  const ServiceConnection connection = service.connection();
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  // One list per thread, all created up front: a thread appends only to its own list and the outer
  // vector never grows, so no lock is needed.
  std::vector<std::vector<std::string>> problems(kThreads);
  {
    // The jthreads join at the end of this block, so the lists are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop goes on changing t while the
      // threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string path = "/echo?t=" + std::to_string(t) + "&i=" + std::to_string(i);
          auto body = bodyFromText("payload " + std::to_string(t * 100 + i));
          const bool post = i % 2 == 0;
          auto reply = request(connection, {.method = post ? "POST" : "GET",
                                            .path = path,
                                            .body = post ? body.get() : nullptr,
                                            .key = "k",
                                            .limit = readUpTo(1000)});
          // Thread 3 expects "/echo?t=3&i=4|payload 304" for its POST at i = 4 and
          // "/echo?t=3&i=5|" for the GET after it. With i below 100, t * 100 + i is different for
          // every request.
          const std::string want = path + "|" + (post ? "payload " + std::to_string(t * 100 + i) : "");
          if (!reply.ok()) {
            problems[t].push_back(path + ": " + reply.error().message());
          } else if (reply.value().body != want) {
            problems[t].push_back(path + ": got " + reply.value().body);
          }
        }
      });
    }
  }
  for (const auto& list : problems) {
    for (const auto& problem : list) ADD_FAILURE() << problem;
  }
  // 8 threads with 12 requests each make 96; a repeated or lost request would change the count.
  EXPECT_EQ(service.requestCount(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace vrn
