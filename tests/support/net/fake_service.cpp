/*
 * Runs a real HTTP server whose one handler records each request and then looks up its answer in a
 * route table that the test fills. The fault modes are ordinary routes whose handlers wait, abort
 * or stream. One mutex guards routes, records and the release flag, and one condition variable
 * wakes both tests that wait for requests and handlers that are being held.
 */
#include "tests/support/net/fake_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace vrn::test {

namespace {

// Made at the first call and kept until the program ends; each connection() hands out the same
// client.
std::shared_ptr<HttpClient> sharedClient() {
  static const std::shared_ptr<HttpClient> client = makeHttpClient();
  return client;
}

HttpResponse makeReply(int status, std::string body, HttpHeaders headers = {}) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

}  // namespace

FakeService::FakeService() {
  HttpServerOptions options;
  options.maxBodySize = 256u << 20;
  // The other members exist by now, so a request that comes in before server_ is assigned is
  // recorded and gets 404.
  auto server = HttpServer::start([this](const HttpRequest& request) { return handle(request); }, options);
  if (!server.ok()) throw std::runtime_error("fake service: " + server.error().message());
  server_ = std::move(server).value();
}

// The flag is set under the mutex so that a handler about to wait cannot miss the wake-up. Held
// handlers must be let go before the server is stopped, and the server goes while the members its
// handlers use are still alive.
FakeService::~FakeService() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
  server_.reset();
}

std::string FakeService::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

ServiceConnection FakeService::connection(std::chrono::milliseconds timeout) const {
  return ServiceConnection{.site = url(), .client = sharedClient(), .timeout = timeout};
}

void FakeService::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

void FakeService::reply(const std::string& method, const std::string& path, int status, std::string body,
                        HttpHeaders headers) {
  // The route keeps the body and headers and builds a new response from them each time, so it can
  // answer any number of requests.
  on(method, path, [status, body = std::move(body), headers = std::move(headers)](const ReceivedRequest&) {
    return makeReply(status, body, headers);
  });
}

void FakeService::replyJson(const std::string& method, const std::string& path, std::string json, int status) {
  reply(method, path, status, std::move(json), {{"Content-Type", "application/json"}});
}

void FakeService::redirect(const std::string& method, const std::string& path, int status, std::string location) {
  reply(method, path, status, "moved", {{"Location", std::move(location)}});
}

void FakeService::neverAnswer(const std::string& method, const std::string& path) {
  on(method, path, [this](const ReceivedRequest&) {
    holdUntilReleased();
    HttpResponse response;
    response.abort = HttpResponse::Abort::close;
    return response;
  });
}

void FakeService::stallBody(const std::string& method, const std::string& path, std::string firstBytes,
                            std::uint64_t announced) {
  on(method, path, [this, firstBytes = std::move(firstBytes), announced](const ReceivedRequest&) {
    HttpResponse response;
    response.headers = {{"Content-Length", std::to_string(announced)}};
    // The sent flag belongs to this one response, so each request gets the first bytes again. The
    // second call for a piece is the one that stalls; once released it returns false without
    // having delivered the announced length.
    response.stream = [this, firstBytes, sent = false](std::string& piece) mutable {
      if (!sent) {
        sent = true;
        piece = firstBytes;
        return true;
      }
      holdUntilReleased();
      return false;
    };
    return response;
  });
}

void FakeService::dropConnection(const std::string& method, const std::string& path, bool reset) {
  on(method, path, [reset](const ReceivedRequest&) {
    HttpResponse response;
    response.abort = reset ? HttpResponse::Abort::reset : HttpResponse::Abort::close;
    return response;
  });
}

void FakeService::hugeBody(const std::string& method, const std::string& path, std::uint64_t size) {
  on(method, path, [this, size](const ReceivedRequest&) {
    HttpResponse response;
    response.headers = {{"Content-Length", std::to_string(size)}};
    response.stream = [this, left = size](std::string& piece) mutable {
      // Pieces are at most 65536 bytes: a size of 150000 goes out as 65536, 65536 and 18928. The
      // counter adds up over all requests to such routes, and clearRequests() leaves it alone.
      const std::uint64_t n = std::min<std::uint64_t>(left, 64u << 10);
      piece.assign(static_cast<std::size_t>(n), 'x');
      left -= n;
      streamed_ += n;
      return true;
    };
    return response;
  });
}

HttpResponse FakeService::handle(const HttpRequest& request) {
  Handler handler;
  {
    // The handler is copied out and called after the lock is released. Called under it,
    // holdUntilReleased() would lock the same mutex twice, and a held request would block every
    // other one.
    std::lock_guard lock(mutex_);
    received_.push_back(request);
    const std::string path(request.path());
    auto route = routes_.find({request.method, path});
    // A route for the exact method goes before one for "*", whichever was set first.
    if (route == routes_.end()) route = routes_.find({"*", path});
    if (route != routes_.end()) handler = route->second;
  }
  changed_.notify_all();
  if (!handler) return makeReply(404, "not found");
  return handler(request);
}

void FakeService::holdUntilReleased() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::minutes(2), [this] { return released_; });
}

std::vector<ReceivedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t FakeService::requestCount() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

ReceivedRequest FakeService::lastRequest() const {
  std::lock_guard lock(mutex_);
  if (received_.empty()) {
    ADD_FAILURE() << "the fake service received no request";
    return {};
  }
  return received_.back();
}

std::vector<ReceivedRequest> FakeService::requestsTo(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<ReceivedRequest> out;
  for (const auto& request : received_) {
    if (request.path() == path) out.push_back(request);
  }
  return out;
}

bool FakeService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is checked before any waiting, so requests that have already arrived count. The
  // count runs from the last clearRequests(), not from this call.
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void FakeService::clearRequests() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

}  // namespace vrn::test
