#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "net/http_client.h"
#include "net/http_server.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The process's sockets: the server's and the client's ends of a connection
// among them.
std::size_t openSockets() {
  std::size_t sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    sockets += std::filesystem::read_symlink(entry.path(), ignored).string().starts_with("socket:") ? 1 : 0;
  }
  return sockets;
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
  const std::size_t before = openSockets();
  const auto client = makeHttpClient();
  for (const std::string path : {"/a", "/b", "/c"}) {
    auto reply = get(*client, port, path);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply.value().body, path);
  }
  EXPECT_EQ(made, 2) << "one connection accepted, the next one made ready";

  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    std::this_thread::sleep_for(100ms);
    closed = openSockets() == before;
  }
  EXPECT_TRUE(closed) << openSockets() << " sockets open against " << before;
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
