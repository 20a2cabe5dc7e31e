// The Linux client against servers that misbehave on purpose: each case is
// played once as fast as the socket takes it and once slowly, and must end
// within the exchange's time-out with a clear error, having taken in no more
// than its limits allow (what the server got out to it says so: the client
// cannot hold more than it read).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "net/http_server.h"
#include "net/request.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/net/fake_service.h"
#include "tests/support/net/raw_http.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;
using After = ScriptedServer::After;

constexpr auto kTimeout = 2s;
const std::string kTimedOut = "the request timed out";
const std::string kTooLarge = "the server's reply headers are too large";

// What came of one exchange: the error of the exchange, or else the status
// and the error of its body ("" for none).
struct Outcome {
  std::string error;
  int status = 0;
  std::string readError;
};

Outcome outcomeOf(const Result<Reply>& reply) {
  if (!reply.ok()) return {reply.error().message(), 0, ""};
  return {"", reply.value().status, reply.value().readError ? reply.value().readError->message() : ""};
}

ServiceConnection connectionTo(const ScriptedServer& server, std::chrono::milliseconds timeout = kTimeout) {
  static const std::shared_ptr<HttpClient> client = makeHttpClient();
  return ServiceConnection{.site = server.url(), .client = client, .timeout = timeout};
}

BodyLimit everything() {
  return [](int) { return std::size_t{1} << 30; };
}

TEST(HostileServer, EveryCaseEndsInTimeWithBoundedMemoryAndAClearError) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    ScriptedServer::Script script;
    Outcome fast;
    // Slowly, a flood reaches the time-out before its limit.
    std::optional<Outcome> slow;
    // What the server may get out: the limits and the sockets' buffers.
    // Without them, a fast flood sends gigabytes within the time-out.
    std::uint64_t maxSent = std::uint64_t{16} << 20;
  };
  const Case cases[] = {
      {"interim flood", {.repeat = "HTTP/1.1 100 Continue\r\n\r\n"}, {kTooLarge}, Outcome{kTimedOut}},
      {"chunk-line flood",
       {.reply = chunked, .repeat = "1111111111"},
       {"", 200, kTooLarge},
       Outcome{"", 200, kTimedOut}},
      {"trailer flood",
       {.reply = chunked + "3\r\nabc\r\n0\r\n", .repeat = "X-Trailer: 0123456789\r\n"},
       {"", 200, kTooLarge},
       Outcome{"", 200, kTimedOut}},
      {"endless header",
       {.reply = "HTTP/1.1 200 OK\r\n", .repeat = "X-Header: 0123456789\r\n"},
       {kTooLarge},
       Outcome{kTimedOut}},
      {"status 000", {.reply = "HTTP/1.1 000 Zero\r\nContent-Length: 0\r\n\r\n"}, {"the server's reply is malformed"}},
      {"status 085", {.reply = "HTTP/1.1 085 Low\r\nContent-Length: 0\r\n\r\n"}, {"the server's reply is malformed"}},
      {"switching protocols",
       {.reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
        .repeat = "frames"},
       {"the server switched to another protocol"}},
      {"unknown transfer coding",
       {.reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n\x1f\x8b\x08", .after = After::close},
       {"the server's reply uses an unknown transfer coding"}},
      {"coding under chunked",
       {.reply = chunked.substr(0, chunked.size() - 11) + "gzip, chunked\r\n\r\n0\r\n\r\n", .after = After::close},
       {"the server's reply uses an unknown transfer coding"}},
      {"reset mid-body",
       {.reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(300, 'x'), .after = After::reset},
       {"", 200, "the connection broke off"}},
      {"silent server", {}, {kTimedOut}},
      // A body the client takes in as it comes, but endless: it ends with
      // the time-out, however fast it comes.
      {"one-byte chunks without end",
       {.reply = chunked, .repeat = "1\r\nx\r\n"},
       {"", 200, kTimedOut},
       std::nullopt,
       std::uint64_t{1} << 30},
      // Within the budget, interim heads and trailers are read past as usual.
      {"interim heads, then the answer",
       {.reply = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       {"", 200, ""}},
      {"trailers within the budget",
       {.reply = chunked + "2\r\nok\r\n0\r\nX-Trailer: " + std::string(600, 't') + "\r\n\r\n"},
       {"", 200, ""}},
  };
  for (const Case& c : cases) {
    for (const bool slow : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (slow ? ", slowly" : ", fast"));
      ScriptedServer server(c.script, slow);
      const auto started = std::chrono::steady_clock::now();
      const Outcome got =
          outcomeOf(request(connectionTo(server), {.method = "GET", .path = "/api/v1/devices", .limit = everything()}));
      const auto took = std::chrono::steady_clock::now() - started;
      const Outcome want = slow && c.slow ? *c.slow : c.fast;
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.status, want.status);
      EXPECT_EQ(got.readError, want.readError);
      // The time-out with room for a loaded machine; a client that does not
      // hold it runs until the server gives up, 30 s later.
      EXPECT_LT(took, kTimeout + 3s);
      EXPECT_LT(server.bytesSent(), c.maxSent);
    }
  }
}

// A server that answers an upload before it has read it (a refused key, a
// body too large) is heard at once, and the rest of the body is not sent:
// neither to a server that stops reading nor to one that reads on and
// throws the bytes away.
TEST(HostileServer, AnEarlyAnswerToAnUploadEndsIt) {
  test::Sandbox sandbox;
  const std::size_t size = std::size_t{256} << 20;
  const auto file = sandbox.write("SavedVariables/Varnhold.lua", std::string(size, 's'));
  struct Case {
    const char* name;
    ScriptedServer::Script script;
    int status;
  };
  const Case cases[] = {
      {"401, not reading on", {.reply = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\nno key"}, 401},
      {"413, reading on",
       {.reply = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\nConnection: close\r\n\r\ntoo much",
        .readsBody = true},
       413},
  };
  for (const Case& c : cases) {
    for (const bool slow : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (slow ? ", answered slowly" : ", answered fast"));
      ScriptedServer server(c.script, slow);
      auto body = bodyFromFile(file);
      ASSERT_TRUE(body.ok());
      const auto started = std::chrono::steady_clock::now();
      const auto reply = request(
          connectionTo(server, 10s),
          {.method = "POST", .path = "/api/v1/scans", .body = body.value().get(), .key = "k", .limit = everything()});
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_TRUE(reply.ok()) << reply.error().message();
      EXPECT_EQ(reply.value().status, c.status);
      EXPECT_FALSE(reply.value().readError.has_value()) << reply.value().readError->message();
      // Waiting for the socket to take the body would last the time-out.
      EXPECT_LT(took, 5s);
      EXPECT_LT(server.bytesReceived(), std::uint64_t{16} << 20);
    }
  }
}

// A server that ends its side of the connection without an answer and
// reads on slowly: the socket stays readable, and watching it for an answer
// must not turn the upload into a loop that spins until the time-out.
TEST(HostileServer, AServerThatEndsItsSideUnansweredIsNotWatchedInALoop) {
  test::Sandbox sandbox;
  const auto file = sandbox.write("SavedVariables/Varnhold.lua", std::string(std::size_t{64} << 20, 's'));
  ScriptedServer server({.after = After::close, .readsBody = true}, true);
  auto body = bodyFromFile(file);
  ASSERT_TRUE(body.ok());
  const auto cpu = [] {
    rusage used{};
    getrusage(RUSAGE_THREAD, &used);
    return std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
  };
  const auto before = cpu();
  const auto reply = request(
      connectionTo(server),
      {.method = "POST", .path = "/api/v1/scans", .body = body.value().get(), .key = "k", .limit = everything()});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), kTimedOut);
  // Spinning takes the whole time-out (2 s) of processor time.
  EXPECT_LT(cpu() - before, 1s);
}

// A body whose length is known is announced with it, so a server can refuse
// it by its length before it comes; one of unknown length goes in chunks.
TEST(Upload, TheLengthIsAnnouncedWhenTheSourceKnowsIt) {
  class UnknownLength final : public BodySource {
   public:
    Result<std::size_t> read(char* buffer, std::size_t size) override {
      const std::size_t n = std::min<std::size_t>(size, 100'000 - given_);
      std::fill_n(buffer, n, 'u');
      given_ += n;
      return n;
    }

   private:
    std::size_t given_ = 0;
  };
  test::FakeService service;
  service.reply("POST", "/api/v1/scans", 200, "ok");
  auto known = bodyFromText(std::string(100'000, 'k'));
  UnknownLength unknown;
  for (BodySource* body : {known.get(), static_cast<BodySource*>(&unknown)}) {
    const bool announced = body == known.get();
    SCOPED_TRACE(announced ? "known length" : "unknown length");
    auto reply = request(service.connection(), {.method = "POST", .path = "/api/v1/scans", .body = body, .key = "k"});
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    const HttpRequest got = service.lastRequest();
    EXPECT_EQ(got.body, std::string(100'000, announced ? 'k' : 'u'));
    EXPECT_EQ(got.header("Content-Length"), announced ? std::optional<std::string>("100000") : std::nullopt);
    EXPECT_EQ(got.header("Transfer-Encoding"), announced ? std::nullopt : std::optional<std::string>("chunked"));
  }
}

// The game may write the scan while it is sent: the bytes announced are the
// bytes sent, or the upload fails.
TEST(Upload, AFileThatChangesWhileSentFailsTheUpload) {
  test::Sandbox sandbox;
  test::FakeService service;
  service.reply("POST", "/api/v1/scans", 200, "ok");
  for (const bool grows : {true, false}) {
    SCOPED_TRACE(grows ? "grows" : "shrinks");
    const auto path = sandbox.write("SavedVariables/Varnhold.lua", std::string(200'000, 'a'));
    auto body = bodyFromFile(path);
    ASSERT_TRUE(body.ok());
    if (grows) {
      std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    } else {
      std::filesystem::resize_file(path, 1000);
    }
    auto reply = request(service.connection(), {.method = "POST", .path = "/api/v1/scans", .body = body.value().get()});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "the file changed while it was sent");
  }
}

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The connections open to the port on 127.0.0.1, as the system lists them
// (the client's ends, established).
int connectionsTo(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int open = 0;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    open += remote.ends_with(wanted) && state == "01" ? 1 : 0;
  }
  return open;
}

Result<Reply> get(HttpClient& client, std::uint16_t port, const std::string& path, BodySource* body = nullptr) {
  const HttpExchange exchange{.method = body ? "POST" : "GET",
                              .url = "http://127.0.0.1:" + std::to_string(port) + path,
                              .headers = {},
                              .body = body};
  return client.send(exchange, std::chrono::steady_clock::now() + 20s, [](int) { return std::size_t{1} << 16; });
}

// Requests in a burst share one connection, which is closed a few seconds
// after the last, so that none stays open while the program rests.
TEST(HttpClientLinux, KeepsAConnectionForTheNextExchangeAndClosesItWhenIdle) {
  std::atomic<int> made = 0;
  HttpServerOptions options;
  options.onMakeConnection = [&made] { ++made; };
  auto server =
      HttpServer::start([](const HttpRequest& request) { return HttpResponse{.body = request.target}; }, options);
  ASSERT_TRUE(server.ok());
  const std::uint16_t port = server.value()->port();
  const auto client = makeHttpClient();
  for (const std::string path : {"/a", "/b", "/c"}) {
    auto reply = get(*client, port, path);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply.value().body, path);
  }
  EXPECT_EQ(made, 2) << "one connection accepted, the next one made ready";
  EXPECT_EQ(connectionsTo(port), 1) << "the connection is kept for the next exchange";

  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    std::this_thread::sleep_for(100ms);
    closed = connectionsTo(port) == 0;
  }
  EXPECT_TRUE(closed) << connectionsTo(port) << " connections still open";
  ASSERT_TRUE(get(*client, port, "/d").ok());
  EXPECT_EQ(made, 3);
}

// The request that goes out on a kept connection just as the server closes
// it is sent again on a new one, its body with it.
TEST(HttpClientLinux, ARequestLostOnAKeptConnectionGoesAgainOnANewOne) {
  asio::io_context context;
  tcp::acceptor listener(context, {asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = listener.local_endpoint().port();
  auto server = std::async(std::launch::async, [&] {
    asio::streambuf in;
    tcp::socket first = listener.accept();
    asio::read_until(first, in, "\r\n\r\n");
    in.consume(in.size());
    asio::write(first, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst")));
    asio::read_until(first, in, "\r\n\r\n");  // and closed unanswered
    first.close();
    in.consume(in.size());
    tcp::socket second = listener.accept();
    asio::read_until(second, in, "body");
    std::string got(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
    asio::write(second, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"
                                                 "second")));
    // Until the client has the answer and closes.
    boost::system::error_code ended;
    asio::read(second, in, ended);
    return got;
  });
  // Should the client fail, the server's wait for a connection ends too.
  const std::shared_ptr<void> unblock(nullptr, [&](void*) { ::shutdown(listener.native_handle(), SHUT_RDWR); });
  const auto client = makeHttpClient();
  auto first = get(*client, port, "/first");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first.value().body, "first");
  auto body = bodyFromText("body");
  auto second = get(*client, port, "/second", body.get());
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second.value().body, "second");
  ASSERT_EQ(server.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(server.get().starts_with("POST /second HTTP/1.1\r\n"));
}

}  // namespace
}  // namespace vrn
