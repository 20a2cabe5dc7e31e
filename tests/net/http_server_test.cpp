#include "net/http_server.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include <boost/asio.hpp>

#include "tests/support/raw_http.h"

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

std::unique_ptr<HttpServer> startServer(HttpServer::Handler handler, HttpServerOptions options = {}) {
  auto server = HttpServer::start(std::move(handler), options);
  if (!server.ok()) throw std::runtime_error(server.error().message());
  return std::move(server).value();
}

HttpResponse echo(const HttpRequest& request) {
  HttpResponse response;
  response.body = request.method + " " + request.target + " [" + request.body + "]";
  return response;
}

TEST(HttpServer, BrokenRequestsGetAnErrorAndAClosedConnection) {
  HttpServerOptions options;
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
  EXPECT_NE(exchangeRaw(server->port(), "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                .find("GET /ok []"),
            std::string::npos);
}

TEST(HttpServer, KeepsTheConnectionAliveAndDecodesChunks) {
  auto server = startServer(echo);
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

TEST(HttpServer, StreamedAndFailingReplies) {
  auto server = startServer([](const HttpRequest& request) {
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
  });
  const std::string streamed = exchangeRaw(server->port(), "GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(streamed.find("Transfer-Encoding: chunked"), std::string::npos) << streamed;
  EXPECT_NE(streamed.find("5\r\npart0\r\n5\r\npart1\r\n5\r\npart2\r\n0\r\n\r\n"), std::string::npos) << streamed;

  const std::string empty = exchangeRaw(server->port(), "GET /empty HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(empty.starts_with("HTTP/1.1 204")) << empty;
  EXPECT_EQ(empty.find("ignored"), std::string::npos) << empty;

  const std::string failed = exchangeRaw(server->port(), "GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 500")) << failed;
}

TEST(HttpServer, StopsPromptlyWithIdleConnectionsOpen) {
  auto server = startServer(echo);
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

}  // namespace
}  // namespace vrn
