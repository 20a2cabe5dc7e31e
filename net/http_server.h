#pragma once
// A small HTTP/1.1 server on the loopback interface: the program's local
// panel and the stand-in for the web service both run on it. One thread
// reads and writes for every connection; where handlers may wait, each
// connection's handler runs on a thread of the connection's own, so one that
// takes its time (or waits on purpose) holds up no other connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vrn {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of the header, its name matched without regard to case.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // as sent: path and query
  HttpHeaders headers;
  std::string body;  // a chunked body arrives here already decoded

  std::string_view path() const { return std::string_view(target).substr(0, target.find('?')); }
  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

struct HttpResponse {
  // How a connection ends without a (complete) reply: closed in order, or
  // reset.
  enum class Abort { none, close, reset };

  int status = 200;
  HttpHeaders headers;  // Content-Length is added for `body`
  std::string body;
  // A body made piece by piece after the headers have gone out, for one too
  // large to hold: each call fills the next piece and returns true, and an
  // empty piece ends the body; false breaks the connection off there (by
  // `abort`, or closed). Without a Content-Length among `headers` the pieces
  // go out chunked.
  std::function<bool(std::string& piece)> stream;
  // Without a stream: end the connection at once and send nothing.
  Abort abort = Abort::none;
};

struct HttpServerOptions {
  // A larger request body gets 413 and the connection is closed.
  std::size_t maxBodySize = 1u << 20;
  // A larger request line and header block gets 431 and the connection is
  // closed.
  std::size_t maxHeadSize = 16u << 10;
  // How long a connection may stay silent: between requests on a kept-alive
  // connection, while a request arrives and while a reply is taken. The
  // request line and headers must arrive whole within this time, so a client
  // that trickles them in cannot hold a connection for longer.
  std::chrono::milliseconds idleTimeout{30000};
  // The whole body of a request must arrive within this time after its head.
  std::chrono::milliseconds bodyTimeout{30000};
  // At most this many connections at a time. With all places taken, a new
  // connection takes the place of the one that has waited longest on its
  // client: for a whole request (its head or its body), or to take a reply
  // it does not read; a connection that sends requests before their answers
  // have gone out gives way even while its handler runs. When every other
  // one's handler is running, the new one is closed at once.
  std::size_t maxConnections = 64;
  // Where to listen; port 0 lets the system choose one.
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  // Whether a handler, or the making of a streamed body's next piece, may
  // wait. Then each connection runs them on a thread of its own, started at
  // its first request. Otherwise they run on the server's one thread beside
  // every connection's reading and writing: for handlers that answer at once,
  // which then cost no switch between threads, and whose connections never
  // wait for a processor behind one another's threads.
  bool handlersMayWait = true;
  // Starts the thread that runs one connection's handlers (empty: a plain
  // std::thread). Tests put in one that throws, as making a thread does when
  // the system has none left to give.
  std::function<std::thread(std::function<void()>)> startThread;
  // Called each time a connection is made ready for the next client (empty:
  // nothing). Tests put in one that throws, as making a connection does when
  // the process has no file descriptors left.
  std::function<void()> onMakeConnection;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on `options.host` and `options.port` (by default 127.0.0.1 on a
  // port the system chooses).
  static Result<std::unique_ptr<HttpServer>> start(Handler handler, const HttpServerOptions& options = {});

  // Stops accepting, ends every connection and waits for the server's
  // threads (a handler still running is waited for).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrn
