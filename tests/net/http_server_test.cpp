#include "net/http_server.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <boost/asio.hpp>

#include "tests/support/net/raw_http.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using test::exchangeRaw;

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::unique_ptr<HttpServer> startServer(HttpServer::Handler handler, const HttpServerOptions& options = {}) {
  auto server = HttpServer::start(std::move(handler), options);
  if (!server.ok()) throw std::runtime_error(server.error().message());
  return std::move(server).value();
}

// What holds whether handlers run on each connection's own thread or on the
// server's one thread.
class HttpServerEitherWay : public testing::TestWithParam<bool> {
 protected:
  HttpServerOptions options() const {
    HttpServerOptions options;
    options.handlersMayWait = GetParam();
    return options;
  }
};

INSTANTIATE_TEST_SUITE_P(Handlers, HttpServerEitherWay, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "MayWait" : "Quick"; });

HttpResponse echo(const HttpRequest& request) {
  HttpResponse response;
  response.body = request.method + " " + request.target + " [" + request.body + "]";
  return response;
}

TEST_P(HttpServerEitherWay, BrokenRequestsGetAnErrorAndAClosedConnection) {
  HttpServerOptions options = this->options();
  options.maxBodySize = 16;
  auto server = startServer(echo, options);
  struct Case {
    const char* name;
    std::string bytes;
    const char* wantStart;
  };
  const Case cases[] = {
      {"not http", "HELLO THERE\r\n\r\n", "HTTP/1.1 400"},
      {"bad chunk", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400"},
      {"body over the limit", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n12345678901234567",
       "HTTP/1.1 413"},
      {"endless header", "GET /a HTTP/1.1\r\nX-Long: " + std::string(40000, 'a'), "HTTP/1.1 431"},
      // What the parser does not bound, the buffer does: answered at once,
      // not once the body's time-out has passed with all of it held.
      {"endless chunk-size line",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(1u << 20, '1'),
       "HTTP/1.1 400"},
      {"endless trailers",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n" + std::string(1u << 20, 'T') +
           ": t\r\n",
       "HTTP/1.1 400"},
      // Two framings at once, or a length that is no decimal number: what
      // front servers refuse, since requests are smuggled that way.
      {"length beside chunks",
       "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nfg\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"negative length beside chunks",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: -1\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"negative length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400"},
      {"hexadecimal length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0x2\r\n\r\nab", "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = exchangeRaw(server->port(), c.bytes);
    EXPECT_TRUE(reply.starts_with(c.wantStart)) << reply;
  }
  // The server is still there for the next client.
  EXPECT_NE(exchangeRaw(server->port(), "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("GET /ok []"),
            std::string::npos);
}

TEST_P(HttpServerEitherWay, KeepsTheConnectionAliveAndDecodesChunks) {
  auto server = startServer(echo, options());
  const std::string reply = exchangeRaw(server->port(),
                                        "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
                                        "POST /two HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
                                        "POST /three HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                                        "Connection: close\r\n\r\nfg");
  EXPECT_EQ(countOf(reply, "HTTP/1.1 200"), 3u) << reply;
  const auto one = reply.find("GET /one []");
  const auto two = reply.find("POST /two [abcde]");
  const auto three = reply.find("POST /three [fg]");
  ASSERT_NE(one, std::string::npos) << reply;
  ASSERT_NE(two, std::string::npos) << reply;
  ASSERT_NE(three, std::string::npos) << reply;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

TEST_P(HttpServerEitherWay, StreamedAndFailingReplies) {
  auto server = startServer(
      [](const HttpRequest& request) {
        HttpResponse response;
        if (request.path() == "/stream") {
          response.stream = [n = 0](std::string& piece) mutable {
            piece = n < 3 ? "part" + std::to_string(n++) : "";
            return true;
          };
        } else if (request.path() == "/empty") {
          response.status = 204;
          response.body = "ignored";
        } else {
          throw std::runtime_error("handler broke");
        }
        return response;
      },
      options());
  const std::string streamed =
      exchangeRaw(server->port(), "GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(streamed.find("Transfer-Encoding: chunked"), std::string::npos) << streamed;
  EXPECT_NE(streamed.find("5\r\npart0\r\n5\r\npart1\r\n5\r\npart2\r\n0\r\n\r\n"), std::string::npos) << streamed;

  const std::string empty = exchangeRaw(server->port(), "GET /empty HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(empty.starts_with("HTTP/1.1 204")) << empty;
  EXPECT_EQ(empty.find("ignored"), std::string::npos) << empty;

  const std::string failed = exchangeRaw(server->port(), "GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 500")) << failed;
}

TEST_P(HttpServerEitherWay, StopsPromptlyWithIdleConnectionsOpen) {
  auto server = startServer(echo, options());
  net::io_context context;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(context);
    idle.back().connect({net::ip::make_address("127.0.0.1"), server->port()});
  }
  // One connection has had an answer and waits for its next request.
  net::write(idle[0], net::buffer(std::string("GET /a HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string answer;
  net::read_until(idle[0], net::dynamic_buffer(answer), "\r\n\r\n");
  // Idle connections are otherwise kept for 30 s; the bound tells the two apart.
  const auto started = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

// Reads from a connection until the server ends it or `limit` passes; what
// arrived, and whether the server ended the connection.
struct Received {
  std::string bytes;
  bool ended = false;
};
Received readUntilEnded(net::io_context& context, tcp::socket& socket, std::chrono::seconds limit) {
  Received out;
  std::array<char, 4096> buffer{};
  std::function<void()> readMore = [&] {
    socket.async_read_some(net::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
      out.bytes.append(buffer.data(), n);
      if (ec) {
        // Cancelled below when the time is up; anything else ends it.
        out.ended = ec != net::error::operation_aborted;
      } else {
        readMore();
      }
    });
  };
  readMore();
  context.restart();
  context.run_for(limit);
  if (!out.ended) {
    // The read still waits; cancel it so that its handler never runs later.
    socket.cancel();
    context.restart();
    context.run();
  }
  return out;
}

// A HEAD request gets the head that GET would get and no body, so the next
// reply on the same connection is read as a reply of its own.
TEST_P(HttpServerEitherWay, HeadIsAnsweredWithoutABody) {
  auto server = startServer(
      [](const HttpRequest& request) {
        HttpResponse response;
        if (request.path() == "/stream") {
          response.stream = [](std::string& piece) {
            piece.clear();
            return true;
          };
          return response;
        }
        response.status = request.path() == "/missing" ? 404 : 200;
        response.body = request.method + " " + request.target;
        return response;
      },
      options());
  struct Case {
    const char* target;
    std::string headReply;
  };
  const Case cases[] = {
      {"/page", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
      {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\n\r\n"},
      {"/stream", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string reply =
        exchangeRaw(server->port(), std::string("HEAD ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                                        "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply, c.headReply + "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 9\r\n\r\nGET /next");
  }
}

// Under a flood of connections that never send a whole request, a new
// connection takes the place of the one that has waited longest, whether it
// waits for a request's head or its body; a connection whose request is
// being answered keeps its place.
TEST(HttpServer, ANewConnectionTakesThePlaceOfTheLongestWaiting) {
  std::mutex lock;
  std::condition_variable changed;
  bool slowStarted = false;
  bool slowMayEnd = false;
  HttpServerOptions options;
  options.maxConnections = 4;
  // Longer than the test: no slot is given back by a time-out.
  options.idleTimeout = 600s;
  auto server = startServer(
      [&](const HttpRequest& request) {
        if (request.path() == "/slow") {
          std::unique_lock hold(lock);
          slowStarted = true;
          changed.notify_all();
          changed.wait(hold, [&] { return slowMayEnd; });
        }
        return echo(request);
      },
      options);
  // Whatever happens below, the slow request ends before the server does.
  const std::shared_ptr<void> release(nullptr, [&](void*) {
    std::lock_guard hold(lock);
    slowMayEnd = true;
    changed.notify_all();
  });
  net::io_context context;
  boost::system::error_code ignored;
  auto connect = [&] {
    tcp::socket socket(context);
    socket.connect({net::ip::make_address("127.0.0.1"), server->port()});
    return socket;
  };
  tcp::socket slow = connect();
  net::write(slow, net::buffer(std::string("GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  {
    std::unique_lock hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, 60s, [&] { return slowStarted; }));
  }
  // Some send nothing, some a head and part of its body, some half a head.
  const std::string starts[] = {"", "POST /idle HTTP/1.1\r\nHost: x\r\nContent-Length: 4000\r\n\r\nab",
                                "GET /idle HTTP/1.1\r\nHo"};
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(connect());
    net::write(idle.back(), net::buffer(starts[i % 3]), ignored);
  }
  // A real request is answered beside them.
  const std::string answer =
      exchangeRaw(server->port(), "GET /real HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 60s);
  EXPECT_NE(answer.find("GET /real []"), std::string::npos) << answer;

  // The oldest idle connection was ended; the newest still has its place
  // and is answered.
  EXPECT_TRUE(readUntilEnded(context, idle.front(), 60s).ended);
  net::write(idle.back(), net::buffer(std::string("st: x\r\nConnection: close\r\n\r\n")), ignored);
  EXPECT_NE(readUntilEnded(context, idle.back(), 60s).bytes.find("GET /idle []"), std::string::npos);

  // The slow request was never given up.
  {
    std::lock_guard hold(lock);
    slowMayEnd = true;
    changed.notify_all();
  }
  EXPECT_NE(readUntilEnded(context, slow, 60s).bytes.find("GET /slow []"), std::string::npos);
}

// Connections that each send `count` requests for `path` at once and never
// read the answers.
std::vector<tcp::socket> pileUp(net::io_context& context, std::uint16_t port, std::size_t connections,
                                const std::string& path, int count) {
  std::string requests;
  for (int i = 0; i < count; ++i) requests += "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<tcp::socket> piling;
  for (std::size_t i = 0; i < connections; ++i) {
    piling.emplace_back(context).connect({net::ip::make_address("127.0.0.1"), port});
    net::write(piling.back(), net::buffer(requests));
  }
  return piling;
}

void waitUntil(const std::atomic<int>& count, int atLeast) {
  for (int i = 0; i < 600 && count < atLeast; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(count, atLeast);
}

// A client that sends one request at a time gets each answered.
void expectAReadingClientAnswered(std::uint16_t port) {
  for (int i = 0; i < 3; ++i) {
    const std::string answer = exchangeRaw(port, "GET /real HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 60s);
    EXPECT_NE(answer.find("GET /real []"), std::string::npos) << answer;
  }
}

// Clients that send request after request and never read the answers hold
// every place with answers waiting on them; a new connection takes the
// place of the one that has waited longest, so a client that reads still
// gets its answer.
TEST_P(HttpServerEitherWay, ClientsThatNeverReadDoNotShutOthersOut) {
  HttpServerOptions options = this->options();
  options.maxConnections = 4;
  // Longer than the test: no place is given back by a time-out.
  options.idleTimeout = 600s;
  const std::string large(4u << 20, 'x');
  std::atomic<int> largeAnswers = 0;
  auto server = startServer(
      [&](const HttpRequest& request) {
        if (request.path() != "/large") return echo(request);
        ++largeAnswers;
        HttpResponse response;
        response.body = large;
        return response;
      },
      options);
  net::io_context context;
  const auto piling = pileUp(context, server->port(), options.maxConnections, "/large", 200);
  // Every one has its first answer stuck in the socket.
  waitUntil(largeAnswers, static_cast<int>(options.maxConnections));
  std::this_thread::sleep_for(100ms);
  expectAReadingClientAnswered(server->port());
}

// Clients that pile requests up keep their handlers busy for as long as the
// small answers fit their sockets; they still give way to a new
// connection, which a client sending one request at a time does not.
TEST(HttpServer, ClientsPilingUpRequestsGiveWayWhileTheirHandlersRun) {
  HttpServerOptions options;
  options.maxConnections = 4;
  options.idleTimeout = 600s;
  std::atomic<int> piled = 0;
  auto server = startServer(
      [&](const HttpRequest& request) {
        if (request.path() == "/piled") {
          ++piled;
          std::this_thread::sleep_for(20ms);
        }
        return echo(request);
      },
      options);
  net::io_context context;
  const auto piling = pileUp(context, server->port(), options.maxConnections, "/piled", 1000);
  waitUntil(piled, 2 * static_cast<int>(options.maxConnections));
  expectAReadingClientAnswered(server->port());
}

// A reply far larger than the socket can take at once, to a client that
// reads it only later, arrives whole and in order, and the connection then
// serves its next request.
TEST_P(HttpServerEitherWay, AReplyLargerThanTheSocketTakesArrivesWhole) {
  std::string large(8u << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  auto server = startServer(
      [&](const HttpRequest& request) {
        HttpResponse response;
        response.body = request.path() == "/large" ? large : "next";
        return response;
      },
      options());
  net::io_context context;
  tcp::socket socket(context);
  socket.connect({net::ip::make_address("127.0.0.1"), server->port()});
  net::write(socket, net::buffer(std::string("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"
                                             "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  std::this_thread::sleep_for(300ms);
  const std::string received = readUntilEnded(context, socket, 60s).bytes;
  const std::string head = "Content-Length: " + std::to_string(large.size()) + "\r\n";
  const auto bodyAt = received.find("\r\n\r\n");
  ASSERT_NE(received.find(head), std::string::npos) << received.substr(0, 200);
  ASSERT_NE(bodyAt, std::string::npos);
  EXPECT_TRUE(received.compare(bodyAt + 4, large.size(), large) == 0);
  EXPECT_TRUE(received.substr(bodyAt + 4 + large.size()).starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(received.ends_with("\r\n\r\nnext"));
}

// A body sent a little at a time is cut off at its own deadline, long before
// the connection's idle time-out.
TEST_P(HttpServerEitherWay, ARequestBodyMustArriveWithinItsOwnTime) {
  HttpServerOptions options = this->options();
  options.idleTimeout = 600s;
  options.bodyTimeout = 200ms;
  auto server = startServer(echo, options);
  net::io_context context;
  tcp::socket socket(context);
  socket.connect({net::ip::make_address("127.0.0.1"), server->port()});
  net::write(socket, net::buffer(std::string("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab")));
  const Received received = readUntilEnded(context, socket, 60s);
  EXPECT_TRUE(received.ended);
  EXPECT_EQ(received.bytes, "");
}

// Making the next connection can fail (the process has no file descriptors
// left); accepting goes on once one can be made again.
TEST_P(HttpServerEitherWay, AcceptingGoesOnAfterAConnectionCannotBeMade) {
  std::atomic<int> made = 0;
  HttpServerOptions options = this->options();
  // The first connection is made, the next three are not.
  options.onMakeConnection = [&made] {
    const int n = ++made;
    if (n >= 2 && n <= 4) throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
  };
  auto server = startServer(echo, options);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(exchangeRaw(server->port(), "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 30s)
                  .find("GET /next []"),
              std::string::npos)
        << "request " << i;
  }
  EXPECT_GE(made, 5);
}

// A connection whose thread cannot be made (the system has none left to
// give) is closed and gives its place back, and accepting goes on.
TEST(HttpServer, AConnectionWithoutAThreadIsClosedAndAcceptingGoesOn) {
  std::atomic<int> refusals = 3;
  HttpServerOptions options;
  options.maxConnections = 2;
  options.startThread = [&refusals](std::function<void()> work) {
    if (refusals.fetch_sub(1) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
  auto server = startServer(echo, options);
  net::io_context context;
  for (int i = 0; i < 3; ++i) {
    tcp::socket socket(context);
    socket.connect({net::ip::make_address("127.0.0.1"), server->port()});
    boost::system::error_code ignored;
    net::write(socket, net::buffer(std::string("GET /refused HTTP/1.1\r\nHost: x\r\n\r\n")), ignored);
    const Received received = readUntilEnded(context, socket, 30s);
    ASSERT_TRUE(received.ended) << "connection " << i << " was left open";
    EXPECT_EQ(received.bytes, "");
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(exchangeRaw(server->port(), "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 30s)
                  .find("GET /after []"),
              std::string::npos);
  }
}

// Where handlers answer at once, every connection is served on the server's
// one thread, streamed pieces included, and no thread is started for any.
TEST(HttpServer, QuickHandlersRunOnTheServersOneThread) {
  std::mutex lock;
  std::set<std::thread::id> threads;
  const auto note = [&] {
    std::lock_guard hold(lock);
    threads.insert(std::this_thread::get_id());
  };
  std::atomic<int> started = 0;
  HttpServerOptions options;
  options.handlersMayWait = false;
  options.startThread = [&started](const std::function<void()>&) -> std::thread {
    ++started;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto server = startServer(
      [&](const HttpRequest& request) {
        note();
        HttpResponse response = echo(request);
        if (request.path() == "/stream") {
          response.stream = [&note, n = 0](std::string& piece) mutable {
            note();
            piece = n++ < 2 ? "piece" : "";
            return true;
          };
        }
        return response;
      },
      options);
  net::io_context context;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(context);
    clients.back().connect({net::ip::make_address("127.0.0.1"), server->port()});
  }
  // Every connection is open before the first is answered, and each asks
  // twice on its own connection.
  for (auto& client : clients) {
    net::write(client, net::buffer(std::string("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                                               "GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  }
  for (auto& client : clients) {
    const std::string reply = readUntilEnded(context, client, 60s).bytes;
    EXPECT_NE(reply.find("GET /a []"), std::string::npos) << reply;
    EXPECT_NE(reply.find("5\r\npiece\r\n5\r\npiece\r\n0\r\n\r\n"), std::string::npos) << reply;
  }
  EXPECT_EQ(started, 0);
  std::lock_guard hold(lock);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace vrn
