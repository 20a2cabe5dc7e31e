#pragma once
// The web service as the tests see it: a real HTTP server on 127.0.0.1 in the
// test process. Each test sets the replies (per method and exact path) and
// reads back every request that arrived. Paths without a route get 404.
//
//   FakeService service;
//   service.replyJson("GET", "/api/v1/me", R"({"name":"Ann"})");
//   auto result = getJSON(service.connection(), "/api/v1/me", "key", me);
//   EXPECT_EQ(service.lastRequest().header("Authorization"), "Bearer key");

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/http_server.h"
#include "net/request.h"

namespace vrn::test {

// A request as it arrived: method, target, headers (looked up without regard
// to case through header()), and the body with any chunked framing removed.
using ReceivedRequest = HttpRequest;

class FakeService {
 public:
  using Handler = std::function<HttpResponse(const ReceivedRequest&)>;

  FakeService();
  // Lets go of every request held by a fault mode, then stops the server.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return server_->port(); }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(const std::string& path = "") const;
  // What the program would use to reach this service: the platform's client
  // (one shared by the whole test program) and the given time-out.
  ServiceConnection connection(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Routes. Method "*" answers any method; a later route for the same method
  // and path replaces the earlier one.
  void on(const std::string& method, const std::string& path, Handler handler);
  void reply(const std::string& method, const std::string& path, int status, std::string body = {},
             HttpHeaders headers = {});
  void replyJson(const std::string& method, const std::string& path, std::string json, int status = 200);
  void redirect(const std::string& method, const std::string& path, int status, std::string location);

  // Fault modes.
  // Accepts the request and never answers (until the service is destroyed).
  void neverAnswer(const std::string& method, const std::string& path);
  // Sends the headers, announcing `announced` bytes, and the first bytes of
  // the body, then stalls.
  void stallBody(const std::string& method, const std::string& path, std::string firstBytes, std::uint64_t announced);
  // Ends the connection without a reply: closed in order, or reset.
  void dropConnection(const std::string& method, const std::string& path, bool reset = false);
  // A 200 reply of `size` bytes made as it is sent, so a huge one costs no
  // memory; bytesStreamed() tells how much of it the server got out.
  void hugeBody(const std::string& method, const std::string& path, std::uint64_t size);
  std::uint64_t bytesStreamed() const { return streamed_; }

  // What arrived, in order (a request is recorded before it is answered).
  std::vector<ReceivedRequest> requests() const;
  std::size_t requestCount() const;
  // The newest request; a test failure (and an empty request) when none came.
  ReceivedRequest lastRequest() const;
  // Requests to one path, in order.
  std::vector<ReceivedRequest> requestsTo(const std::string& path) const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clearRequests();

 private:
  HttpResponse handle(const HttpRequest& request);
  // Waits until the service is destroyed (bounded, so a broken test cannot
  // hang the program).
  void holdUntilReleased();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<ReceivedRequest> received_;
  bool released_ = false;
  std::atomic<std::uint64_t> streamed_{0};
  std::unique_ptr<HttpServer> server_;
};

}  // namespace vrn::test
