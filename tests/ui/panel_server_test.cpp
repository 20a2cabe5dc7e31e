#include "ui/panel_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "tests/support/net/raw_http.h"
#include "ui/assets.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using test::exchangeRaw;

std::string bytesOf(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A panel over a recording action table and a fixed state.
class PanelServer : public ::testing::Test {
 protected:
  std::mutex lock;
  std::vector<std::string> ran;  // "name(argument)" of every action run
  PanelState state;
  // The report's source; none unless a test sets one.
  std::function<std::string(const std::vector<std::string>&)> report;
  std::unique_ptr<Panel> panel;

  void start(PanelLimits limits = {}) {
    state.version = "1.2.3";
    auto started = StartPanel(
        {.state = [this] { return state; }, .report = report},
        [this](Action action, const std::string& argument) {
          std::lock_guard hold(lock);
          ran.push_back(std::string(actionName(action)) + "(" + argument + ")");
        },
        limits);
    ASSERT_TRUE(started.ok()) << started.error().message();
    panel = std::move(started).value();
  }
  std::uint16_t port() const {
    const std::string url = panel->URL();
    return static_cast<std::uint16_t>(std::stoi(url.substr(17, url.find('/', 17) - 17)));
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  // One request with Connection: close; the whole answer as sent.
  std::string send(const std::string& method, const std::string& target, const std::string& headers = "") {
    return exchangeRaw(port(), method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers +
                                   "Connection: close\r\n\r\n");
  }
  std::vector<std::string> actionsRun() {
    std::lock_guard hold(lock);
    return ran;
  }  // Opens `count` connections to the panel, each sending `start` if any.
  std::vector<boost::asio::ip::tcp::socket> openConnections(boost::asio::io_context& context, int count,
                                                            const std::string& start = "") {
    namespace net = boost::asio;
    std::vector<net::ip::tcp::socket> sockets;
    for (int i = 0; i < count; ++i) {
      sockets.emplace_back(context);
      sockets.back().connect({net::ip::make_address("127.0.0.1"), port()});
      boost::system::error_code ignored;
      if (!start.empty()) net::write(sockets.back(), net::buffer(start), ignored);
    }
    return sockets;
  }
  // Sends a byte on each connection every 100 ms for the time given.
  static void trickle(std::vector<boost::asio::ip::tcp::socket>& sockets, std::chrono::milliseconds during) {
    const auto until = std::chrono::steady_clock::now() + during;
    while (std::chrono::steady_clock::now() < until) {
      for (auto& socket : sockets) {
        boost::system::error_code ignored;
        boost::asio::write(socket, boost::asio::buffer(std::string("a")), ignored);
      }
      std::this_thread::sleep_for(100ms);
    }
  }
};

std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
const std::string kNoStore = "Cache-Control: no-store\r\n";
const std::string kTextError = "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
const std::string kNotOurs = answer("404 Not Found", kTextError, "404 page not found\n");
const std::string kNotFound = answer("404 Not Found", kNoStore + kTextError, "404 page not found\n");
const std::string kUnknownAction = answer("400 Bad Request", kNoStore + kTextError, "unknown action\n");
const std::string kDone = "HTTP/1.1 204 No Content\r\n" + kNoStore + "Connection: close\r\n\r\n";
const std::string kForeignOrigin = answer("403 Forbidden", kNoStore + kTextError, "foreign origin\n");

TEST_F(PanelServer, AnswersEveryRequestOfTheProtocolExactly) {
  start();
  const std::string prefix = "/" + panel->token() + "/";
  const std::string page = bytesOf(assets::panel_html());
  const std::string logo = bytesOf(assets::logo_png());
  const std::string json = panelStateJson(state);
  const std::string header = "X-VRN-Panel: 1\r\n";
  char encodedFirst[4];
  std::snprintf(encodedFirst, sizeof encodedFirst, "%%%02X", panel->token()[0]);
  struct Case {
    std::string method, target, headers, reply;
  };
  const std::vector<Case> cases = {
      {"GET", prefix, "", answer("200 OK", kNoStore + "Content-Type: text/html; charset=utf-8\r\n", page)},
      {"GET", prefix + "logo.png", "", answer("200 OK", kNoStore + "Content-Type: image/png\r\n", logo)},
      // The tab's icon is the program's own.
      {"GET", prefix + "favicon.ico", "",
       answer("200 OK", kNoStore + "Content-Type: image/x-icon\r\n", bytesOf(assets::vrn_icon_ico()))},
      {"GET", prefix + "state", "", answer("200 OK", kNoStore + "Content-Type: application/json\r\n", json)},
      {"GET", prefix + "state?x=1", "", answer("200 OK", kNoStore + "Content-Type: application/json\r\n", json)},
      // The path is compared once decoded.
      {"GET", "/" + std::string(encodedFirst) + panel->token().substr(1) + "/st%61te", "",
       answer("200 OK", kNoStore + "Content-Type: application/json\r\n", json)},
      {"GET", prefix.substr(0, prefix.size() - 1), "", kNotOurs},
      {"GET", prefix + "index.html", "", kNotFound},
      // No report without a source that makes one.
      {"GET", prefix + "report", "", kNotFound},
      // The head of the answer alone: a body would be read as the next reply.
      {"HEAD", prefix, "", kNotFound.substr(0, kNotFound.find("\r\n\r\n") + 4)},
      {"POST", prefix, header, kNotFound},
      {"get", prefix, "", kNotFound},
      {"GET", prefix + "do/send", header, kNotFound},
      {"POST", prefix + "do/send", "", kUnknownAction},
      {"POST", prefix + "do/send", "X-VRN-Panel: 11\r\n", kUnknownAction},
      {"POST", prefix + "do/send", "X-VRN-Panel: true\r\n", kUnknownAction},
      {"POST", prefix + "do/", header, kUnknownAction},
      {"POST", prefix + "do/exit", header, kUnknownAction},
      {"POST", prefix + "do/send/", header, kUnknownAction},
      {"POST", prefix + "do/Send", header, kUnknownAction},
      {"POST", prefix + "do/send", header, kDone},
      {"POST", prefix + "do/watch?arg=0", header, kDone},
      {"POST", prefix + "do/alert?arg=2", "x-vrn-panel: 1\r\n", kDone},
      {"POST", prefix + "do/%61lert?arg=a%20b+c&arg=9", header, kDone},
      // The page's own origin, under either of the panel's names.
      {"POST", prefix + "do/send", header + "Origin: http://" + host() + "\r\n", kDone},
      {"POST", prefix + "do/send", header + "Origin: http://localhost:" + std::to_string(port()) + "\r\n", kDone},
      {"GET", "/", "", kNotOurs},
      {"GET", "/state", "", kNotOurs},
      {"GET", "/" + std::string(32, '0') + "/state", "", kNotOurs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.method, c.target, c.headers), c.reply) << c.method << " " << c.target;
  }
  EXPECT_EQ(actionsRun(),
            (std::vector<std::string>{"send()", "watch(0)", "alert(2)", "alert(a b c)", "send()", "send()"}));
}

// The report is the program's text, as plain text; the panel hands the
// program its own secrets (its address and token) to mask, and refuses the
// report to a page of another origin as it refuses that page's actions.
TEST_F(PanelServer, ServesTheReportAndHandsTheProgramThePanelsSecrets) {
  std::vector<std::string> handed;
  report = [&](const std::vector<std::string>& secrets) {
    std::lock_guard hold(lock);
    handed = secrets;
    return std::string("the report\n");
  };
  start();
  const std::string target = "/" + panel->token() + "/report";
  const std::string served = answer("200 OK", kNoStore + "Content-Type: text/plain; charset=utf-8\r\n", "the report\n");
  EXPECT_EQ(send("GET", target), served);
  {
    std::lock_guard hold(lock);
    EXPECT_EQ(handed, (std::vector<std::string>{panel->URL(), panel->token()}));
  }
  EXPECT_EQ(send("GET", target, "Origin: http://" + host() + "\r\n"), served);
  EXPECT_EQ(send("GET", target, "Origin: http://evil.example\r\n"), kForeignOrigin);
  EXPECT_EQ(send("GET", target, "Origin: null\r\n"), kForeignOrigin);
  EXPECT_EQ(send("POST", target, "X-VRN-Panel: 1\r\n"), kNotFound);
  EXPECT_EQ(send("GET", "/" + std::string(32, '0') + "/report"), kNotOurs);
}

TEST_F(PanelServer, TurnsAwayHostileRequestsAndKeepsServing) {
  start();
  const std::string prefix = "/" + panel->token() + "/";
  const std::string token = panel->token();
  struct Case {
    const char* what;
    std::string request;
    // The answer's beginning; empty: any answer but a success, or none (the
    // server may close while a large request is still being sent).
    std::string replyStart;
  };
  auto raw = [&](const std::string& method, const std::string& target, const std::string& headers) {
    return method + " " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
  };
  const std::string ourHost = "Host: " + host() + "\r\n";
  // A header line padded so that the head reaches `size` bytes unfinished.
  auto fillHead = [](const std::string& start, std::size_t size) {
    const std::string line = "X-Fill: ";
    return start + line + std::string(size - start.size() - line.size(), 'f');
  };
  const std::vector<Case> cases = {
      {"no token", raw("POST", "/do/send", ourHost + "X-VRN-Panel: 1\r\n"), kNotOurs},
      {"wrong token", raw("POST", "/" + std::string(32, 'a') + "/do/send", ourHost + "X-VRN-Panel: 1\r\n"), kNotOurs},
      {"cross-origin form post",
       raw("POST", prefix + "do/send",
           ourHost + "Origin: http://evil.example\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: 5\r\n") +
           "arg=1",
       kUnknownAction},
      {"rebinding host",
       raw("POST", prefix + "do/send", "Host: evil.example:" + std::to_string(port()) + "\r\nX-VRN-Panel: 1\r\n"),
       kNotOurs},
      {"no host", raw("GET", prefix + "state", ""), kNotOurs},
      // Which of two Host headers a server believes decides which site a
      // request reaches; HTTP/1.1 has them refused.
      {"our host, then a foreign one", raw("GET", prefix + "state", ourHost + "Host: evil.example\r\n"),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"a foreign host, then ours", raw("GET", prefix + "state", "Host: evil.example\r\n" + ourHost),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"two hosts on an action", raw("POST", prefix + "do/send", ourHost + ourHost + "X-VRN-Panel: 1\r\n"),
       "HTTP/1.1 400 Bad Request\r\n"},
      // An action from any origin but the panel's own (a local process that
      // says where it comes from, or a browser that let a page through).
      {"foreign origin", raw("POST", prefix + "do/send", ourHost + "X-VRN-Panel: 1\r\nOrigin: http://evil.example\r\n"),
       kForeignOrigin},
      {"opaque origin", raw("POST", prefix + "do/send", ourHost + "X-VRN-Panel: 1\r\nOrigin: null\r\n"),
       kForeignOrigin},
      {"our address, another port",
       raw("POST", prefix + "do/send",
           ourHost + "X-VRN-Panel: 1\r\nOrigin: http://127.0.0.1:" + std::to_string(port() + 1) + "\r\n"),
       kForeignOrigin},
      {"our address in a longer name",
       raw("POST", prefix + "do/send", ourHost + "X-VRN-Panel: 1\r\nOrigin: http://" + host() + ".evil.example\r\n"),
       kForeignOrigin},
      {"our address over https",
       raw("POST", prefix + "do/send", ourHost + "X-VRN-Panel: 1\r\nOrigin: https://" + host() + "\r\n"),
       kForeignOrigin},
      {"ours, then a foreign origin",
       raw("POST", prefix + "do/send",
           ourHost + "X-VRN-Panel: 1\r\nOrigin: http://" + host() + "\r\nOrigin: http://evil.example\r\n"),
       kForeignOrigin},
      {"encoded traversal", raw("POST", prefix + "%2e%2e/" + token + "/do/send", ourHost + "X-VRN-Panel: 1\r\n"),
       kNotFound},
      {"encoded slash in the token",
       raw("POST", "/" + token.substr(0, 16) + "%2F" + token.substr(16) + "/do/send", ourHost + "X-VRN-Panel: 1\r\n"),
       kNotOurs},
      {"malformed escape", raw("POST", prefix + "do/send%", ourHost + "X-VRN-Panel: 1\r\n"), kNotOurs},
      {"oversized request line", raw("GET", prefix + std::string(9000, 'a'), ourHost), ""},
      {"oversized headers", raw("GET", prefix + "state", ourHost + "X-Fill: " + std::string(9000, 'b') + "\r\n"), ""},
      {"oversized body",
       raw("POST", prefix + "do/send", ourHost + "X-VRN-Panel: 1\r\nContent-Length: 100000\r\n") +
           std::string(100000, 'c'),
       ""},
      {"announced oversized body",
       raw("POST", prefix + "do/send", ourHost + "X-VRN-Panel: 1\r\nContent-Length: 100000\r\n"),
       "HTTP/1.1 413 Payload Too Large\r\n"},
      {"a head that fills the limit and goes on", fillHead("GET " + prefix + "state HTTP/1.1\r\n" + ourHost, 8192),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const Case& c : cases) {
    const std::string reply = exchangeRaw(port(), c.request);
    if (c.replyStart.empty()) {
      EXPECT_FALSE(reply.starts_with("HTTP/1.1 2")) << c.what;
    } else {
      EXPECT_EQ(reply.substr(0, c.replyStart.size()), c.replyStart) << c.what;
    }
  }
  EXPECT_TRUE(actionsRun().empty());
  EXPECT_EQ(send("GET", prefix + "state").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(PanelServer, SlowAndManyClientsCannotKeepThePageAway) {
  start({.maxConnections = 8, .idleTimeout = 500ms, .maxHeadSize = 8192, .maxBodySize = 4096});
  namespace net = boost::asio;
  net::io_context context;
  // Far more connections than the cap, each trickling a request that never ends.
  std::vector<net::ip::tcp::socket> held = openConnections(context, 100, "GET /");
  trickle(held, 2s);
  // The trickling requests have been cut off at the time-out, so the page is
  // answered although every one of them still sends.
  const std::string reply = send("GET", "/" + panel->token() + "/state");
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
}

// Every place taken by a request whose head has come and whose body comes a
// byte at a time: the page is still answered while they all still send.
TEST_F(PanelServer, BodiesTrickledOnEveryPlaceCannotKeepThePageAway) {
  // Bodies are given far longer than the test: no place is given back by
  // their time running out.
  start({.bodyTimeout = 600s});
  namespace net = boost::asio;
  net::io_context context;
  const std::string head = "POST /" + panel->token() + "/do/send HTTP/1.1\r\nHost: " + host() +
                           "\r\nX-VRN-Panel: 1\r\nContent-Length: 4000\r\n\r\n";
  std::vector<net::ip::tcp::socket> trickling = openConnections(context, PanelLimits{}.maxConnections, head);
  // A few bytes each, so that the server has read every head.
  trickle(trickling, 300ms);
  // Only a trickling connection giving up its place lets this request in.
  const std::string reply = send("GET", "/" + panel->token() + "/state");
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(actionsRun().empty());
}

// A local process or a page can open connections and send nothing, far
// beyond the cap; the page is still answered beside them.
TEST_F(PanelServer, AFloodOfIdleConnectionsCannotKeepThePageAway) {
  start();
  boost::asio::io_context context;
  const auto idle = openConnections(context, 300);
  const std::string reply = exchangeRaw(
      port(), "GET /" + panel->token() + "/state HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n", 60s);
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(PanelServer, TokenIsFreshRandomHexAtEveryStart) {
  start();
  auto second = StartPanel({[] { return PanelState{}; }}, [](Action, const std::string&) {});
  ASSERT_TRUE(second.ok());
  const std::string& token = panel->token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, second.value()->token());
  EXPECT_EQ(panel->URL(), "http://127.0.0.1:" + std::to_string(port()) + "/" + token + "/");
}

TEST(PanelStateJson, KeepsKeyOrderNullsAndEmptyLists) {
  PanelState state;
  state.version = "0.6.7";
  EXPECT_EQ(panelStateJson(state),
            R"({"version":"0.6.7","account":"","status":"","lastScan":"","lastScanSaid":"","connected":false,)"
            R"("wow":"","addon":"","companionUpdate":"","addonUpdate":"","updatesItself":true,"autostart":false,)"
            R"("autoUpdate":false,"notifications":true,"alerts":[],"picks":[],"accounts":[],"activity":[],)"
            R"("trayShown":true,"platform":"","autostartTitle":"","pairing":null})"
            "\n");

  PanelPick bare{.Name = "Ore",
                 .Quality = "",
                 .Icon = "",
                 .Units = 3,
                 .Buy = "1s",
                 .Sell = "2s",
                 .Cost = "3s",
                 .Profit = "3s",
                 .Gain = 100,
                 .URL = "u",
                 .ItemID = 7,
                 .Lines = {},
                 .Professions = {},
                 .WornBy = {},
                 .Watching = false};
  PanelPick full = bare;
  full.Lines = std::vector<TooltipLine>{{"name epic", "Ore", 0}, {"sell", "Sells for", 1234567}};
  full.Professions = std::vector<std::string>{"Mining"};
  full.WornBy = std::vector<std::string>{};
  full.Watching = true;
  state.picks = {bare, full};
  state.alerts = {{"Ore is cheap \"now\"", "https://x/item/7"}};
  state.updatesItself = false;
  const std::string text = panelStateJson(state);
  EXPECT_NE(text.find(R"("alerts":[{"text":"Ore is cheap \"now\"","url":"https://x/item/7"}])"), std::string::npos);
  EXPECT_NE(text.find(R"({"name":"Ore","quality":"","icon":"","units":3,"buy":"1s","sell":"2s","cost":"3s",)"
                      R"("profit":"3s","gain":100,"url":"u","itemId":7,"lines":null,"professions":null,)"
                      R"("wornBy":null,"watching":false})"),
            std::string::npos);
  EXPECT_NE(
      text.find(R"("lines":[{"kind":"name epic","text":"Ore"},{"kind":"sell","text":"Sells for","copper":1234567}],)"
                R"("professions":["Mining"],"wornBy":[],"watching":true})"),
      std::string::npos);
  EXPECT_NE(text.find(R"("updatesItself":false)"), std::string::npos);

  state.trayShown = false;
  state.pairing = PanelPairing{.code = "AB12", .address = "https://x/connect/AB12", .browserOpened = false};
  EXPECT_NE(panelStateJson(state).find(
                R"("trayShown":false,"platform":"","autostartTitle":"",)"
                R"("pairing":{"code":"AB12","address":"https://x/connect/AB12","browserOpened":false}})"),
            std::string::npos);
}

// Every text is written as the JSON library writes it: plain text as it
// stands, escapes, other text kept as it is, and U+FFFD for bytes that are
// not UTF-8, a sequence cut short, an overlong form, a surrogate or a code
// point past U+10FFFF.
TEST(PanelStateJson, WritesEveryTextAsTheJsonLibraryDoes) {
  const std::string cases[] = {
      "plain: space, slash / tilde ~ and DEL \x7f",
      "quote \" backslash \\ slash /",
      std::string("\b\f\n\r\t\x01\x1f\x7f end\0", 14),
      "Jörg 価格 🐉",
      "stray \xff byte",
      "cut \xe4\xbc",
      "overlong \xc0\xaf",
      "surrogate \xed\xa0\x80",
      "past \xf4\x90\x80\x80",
      "\xe0\x80\x80\xf0\x80\x80\x80",
      "last byte cut \xf0\x9f\x90",
  };
  for (const std::string& text : cases) {
    PanelState state;
    state.status = text;
    state.alerts = {{text, text}};
    state.activity = {{"09:05:30", text}};
    const std::string quoted = json::Value(text).dump(-1, ' ', false, json::Value::error_handler_t::replace);
    const std::string written = panelStateJson(state);
    EXPECT_NE(written.find(R"("status":)" + quoted + ","), std::string::npos) << written;
    EXPECT_NE(written.find(R"("alerts":[{"text":)" + quoted + R"(,"url":)" + quoted + "}]"), std::string::npos);
    EXPECT_NE(written.find(R"("text":)" + quoted + R"(}],"trayShown")"), std::string::npos);
  }
}

}  // namespace
}  // namespace vrn
