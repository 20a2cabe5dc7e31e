#include "net/http_server.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/mutex.h"
#include "base/text.h"

namespace vrn {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

// One accepted connection with an I/O context of its own, driven by the
// connection's thread alone: its operations can then be written one after
// another, each bounded by a time-out.
struct Connection {
  // Where the connection stands. Only one that waits for a whole request
  // (its head or its body) may be ended to make room for a new connection;
  // the move from waiting to busy or to ended is made once, by whichever
  // side comes first.
  enum Phase { waiting, busy, ended };

  net::io_context context;
  tcp::socket socket{context};
  std::thread thread;
  std::atomic<bool> finished{false};
  std::atomic<int> phase{waiting};
  // The order in which connections began to wait: the lowest has waited
  // longest.
  std::atomic<std::uint64_t> waitingSince{0};

  // Starts an operation and runs the context until it completes; past the
  // time-out the socket is closed, which completes it with an error.
  template <class Start>
  error_code run(Start start, std::chrono::milliseconds timeout, std::size_t* transferred = nullptr) {
    std::optional<error_code> result;
    start([&result, transferred](error_code ec, std::size_t n) {
      result = ec;
      if (transferred) *transferred = n;
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    context.restart();
    while (!result) {
      if (context.run_one_until(deadline) == 0 && !result) {
        error_code ignored;
        socket.close(ignored);
        context.restart();
        context.run();
        if (!result) result = net::error::timed_out;
      }
    }
    return *result;
  }

  void end(HttpResponse::Abort how) {
    error_code ignored;
    if (how == HttpResponse::Abort::reset) {
      socket.set_option(net::socket_base::linger(true, 0), ignored);
    } else {
      socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
    socket.close(ignored);
  }
};

// Reads until the header block of the next request is in the buffer, all of
// it within the time-out.
error_code readHead(Connection& c, beast::flat_buffer& buffer, std::size_t limit, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string_view have(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (have.find("\r\n\r\n") != std::string_view::npos) return {};
    if (buffer.size() >= limit) return http::error::header_limit;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return net::error::timed_out;
    std::size_t n = 0;
    const auto space = buffer.prepare(std::min<std::size_t>(4096, limit - buffer.size()));
    const error_code ec = c.run([&](auto done) { c.socket.async_read_some(space, std::move(done)); }, left, &n);
    buffer.commit(n);
    if (ec == net::error::eof && buffer.size() == 0) return http::error::end_of_stream;
    if (ec) return ec;
  }
}

// Making the next connection failed (the process has no file descriptors or
// memory left): accepting is tried again after this pause.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

bool isParseError(const error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_version).category();
}

}  // namespace

struct HttpServer::Impl {
  Handler handler;
  HttpServerOptions options;
  net::io_context acceptContext;
  tcp::acceptor acceptor{acceptContext};
  net::steady_timer acceptRetry{acceptContext};
  std::thread acceptThread;
  std::uint16_t port = 0;

  Mutex mutex;
  bool stopping GUARDED_BY(mutex) = false;
  std::list<std::unique_ptr<Connection>> connections GUARDED_BY(mutex);
  std::atomic<bool> closing{false};
  std::atomic<std::uint64_t> waits{0};

  void startWaiting(Connection& c) {
    c.waitingSince = ++waits;
    c.phase = Connection::waiting;
  }

  // Makes the next connection and waits for a client on it. A connection
  // that cannot be made is tried again after a pause: giving up would leave
  // the server silent for the rest of the run.
  void acceptNext() {
    try {
      if (options.onMakeConnection) options.onMakeConnection();
      auto connection = std::make_shared<std::unique_ptr<Connection>>(std::make_unique<Connection>());
      tcp::socket& socket = (*connection)->socket;
      acceptor.async_accept(socket, [this, connection](error_code ec) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
          try {
            adopt(std::move(*connection));
          } catch (...) {
            // Only this connection is lost; accepting goes on.
          }
        }
        MutexLock lock(mutex);
        if (!stopping) acceptNext();
      });
    } catch (...) {
      acceptRetry.expires_after(kAcceptRetryPause);
      acceptRetry.async_wait([this](error_code ec) {
        if (ec) return;
        MutexLock lock(mutex);
        if (!stopping) acceptNext();
      });
    }
  }

  void adopt(std::unique_ptr<Connection> connection) EXCLUDES(mutex) {
    MutexLock lock(mutex);
    // Threads of connections that have ended are joined here, so a long run
    // keeps no dead threads around.
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->finished) {
        (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    if (stopping || !makeRoom()) {
      connection->end(HttpResponse::Abort::close);
      return;
    }
    Connection* c = connection.get();
    startWaiting(*c);
    connections.push_back(std::move(connection));
    try {
      c->thread = startThread([this, c] {
        try {
          serve(*c);
        } catch (...) {
          // A failing connection ends alone; the server goes on.
        }
        c->end(HttpResponse::Abort::close);
        c->finished = true;
      });
    } catch (...) {
      // No thread could be made for it (the system has none left): the
      // connection is closed and its place given back.
      c->end(HttpResponse::Abort::close);
      connections.pop_back();
    }
  }

  // With every place taken, the connection that has waited longest for a
  // whole request is ended, so that connections opened and left silent, or
  // sending their requests a byte at a time (by a local process or a page),
  // cannot keep the server from answering. A connection whose request is
  // being answered keeps its place. False when no place could be made.
  bool makeRoom() REQUIRES(mutex) {
    for (;;) {
      Connection* oldest = nullptr;
      std::size_t taken = 0;
      for (const auto& c : connections) {
        const int phase = c->phase;
        if (phase == Connection::ended) continue;
        ++taken;
        if (phase == Connection::waiting && (!oldest || c->waitingSince < oldest->waitingSince)) oldest = c.get();
      }
      if (taken < options.maxConnections) return true;
      if (!oldest) return false;
      int expected = Connection::waiting;
      // Lost only to the connection itself, which has just had its head:
      // then look again.
      if (oldest->phase.compare_exchange_strong(expected, Connection::ended)) {
        // Closed from its own context: whatever it waits for ends at once.
        net::post(oldest->context, [c = oldest] {
          error_code ignored;
          c->socket.close(ignored);
        });
        return true;
      }
    }
  }

  std::thread startThread(std::function<void()> work) {
    if (options.startThread) return options.startThread(std::move(work));
    return std::thread(std::move(work));
  }

  HttpResponse answer(const HttpRequest& request) {
    try {
      return handler(request);
    } catch (...) {
      return HttpResponse{.status = 500, .headers = {}, .body = "internal error", .stream = {}, .abort = {}};
    }
  }

  void serve(Connection& c) {
    beast::flat_buffer buffer;
    for (bool first = true; !closing; first = false) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(options.maxBodySize);
      parser.header_limit(static_cast<std::uint32_t>(options.maxHeadSize));
      if (!first) startWaiting(c);
      const error_code ec = readRequest(c, buffer, parser);
      // Ended to make room for another connection while its request arrived.
      int expected = Connection::waiting;
      if (!c.phase.compare_exchange_strong(expected, Connection::busy)) return;
      if (ec) {
        if (isParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
          const int status = ec == http::error::body_limit ? 413 : ec == http::error::header_limit ? 431 : 400;
          reply(c, HttpResponse{.status = status, .headers = {}, .body = {}, .stream = {}, .abort = {}}, 11, false,
                false);
        }
        return;
      }
      const auto& message = parser.get();
      // Which of two Host headers a server believes decides which site a
      // request reaches; HTTP/1.1 has such a request refused.
      if (message.count(http::field::host) > 1) {
        reply(c, HttpResponse{.status = 400, .headers = {}, .body = {}, .stream = {}, .abort = {}}, message.version(),
              false, false);
        return;
      }
      HttpRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();
      const bool keepAlive = message.keep_alive();
      const unsigned version = message.version();
      const bool head = message.method() == http::verb::head;

      HttpResponse response = answer(request);
      if (!reply(c, std::move(response), version, keepAlive, head)) return;
    }
  }

  // Reads the next request whole: its head within the idle time-out, then
  // its body within a time-out of its own. A request with both a length and
  // chunked framing, or a length that is not a decimal number, is refused
  // (400) as front servers and proxies refuse it: such framing is how
  // requests are smuggled.
  error_code readRequest(Connection& c, beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser) {
    if (const error_code ec = readHead(c, buffer, options.maxHeadSize, options.idleTimeout)) return ec;
    return c.run([&](auto done) { http::async_read(c.socket, buffer, parser, std::move(done)); }, options.bodyTimeout);
  }

  // Sends one reply; false when the connection is over. The reply to a HEAD
  // request is the head alone: a body there would be read as the next reply.
  bool reply(Connection& c, HttpResponse response, unsigned version, bool keepAlive, bool head) {
    if (!response.stream && response.abort != HttpResponse::Abort::none) {
      c.end(response.abort);
      return false;
    }
    const auto status = static_cast<unsigned>(response.status);
    if (!response.stream) {
      http::response<http::string_body> out{http::int_to_status(status), version};
      out.result(status);
      for (const auto& [name, value] : response.headers) out.insert(name, value);
      out.keep_alive(keepAlive);
      // These replies carry no body and announce none.
      if (status / 100 != 1 && status != 204 && status != 304) {
        out.body() = std::move(response.body);
        out.prepare_payload();
      }
      http::response_serializer<http::string_body> serializer{out};
      const error_code ec = c.run(
          [&](auto done) {
            if (head) {
              http::async_write_header(c.socket, serializer, std::move(done));
            } else {
              http::async_write(c.socket, serializer, std::move(done));
            }
          },
          options.idleTimeout);
      if (ec) return false;
    } else {
      http::response<http::empty_body> header{http::int_to_status(status), version};
      header.result(status);
      for (const auto& [name, value] : response.headers) header.insert(name, value);
      header.keep_alive(keepAlive);
      const bool chunked = !findHeader(response.headers, "Content-Length");
      if (chunked) header.chunked(true);
      http::response_serializer<http::empty_body> serializer{header};
      if (c.run([&](auto done) { http::async_write_header(c.socket, serializer, std::move(done)); },
                options.idleTimeout)) {
        return false;
      }
      while (!head) {
        std::string piece;
        bool more = false;
        try {
          more = response.stream(piece);
        } catch (...) {
          more = false;
        }
        if (!more) {
          c.end(response.abort == HttpResponse::Abort::none ? HttpResponse::Abort::close : response.abort);
          return false;
        }
        error_code ec;
        if (piece.empty()) {
          if (chunked) {
            ec = c.run([&](auto done) { net::async_write(c.socket, http::make_chunk_last(), std::move(done)); },
                       options.idleTimeout);
          }
          if (ec) return false;
          break;
        }
        if (chunked) {
          ec = c.run(
              [&](auto done) { net::async_write(c.socket, http::make_chunk(net::buffer(piece)), std::move(done)); },
              options.idleTimeout);
        } else {
          ec = c.run([&](auto done) { net::async_write(c.socket, net::buffer(piece), std::move(done)); },
                     options.idleTimeout);
        }
        if (ec) return false;
      }
    }
    if (!keepAlive) {
      c.end(HttpResponse::Abort::close);
      return false;
    }
    return true;
  }

  void stop() {
    {
      MutexLock lock(mutex);
      stopping = true;
    }
    closing = true;
    net::post(acceptContext, [this] {
      error_code ignored;
      acceptor.close(ignored);
      acceptRetry.cancel();
    });
    if (acceptThread.joinable()) acceptThread.join();
    std::list<std::unique_ptr<Connection>> ending;
    {
      MutexLock lock(mutex);
      ending.swap(connections);
    }
    // Closing a socket from its own context ends whatever the connection waits
    // for; a handler still running is waited for.
    for (auto& c : ending) {
      Connection* raw = c.get();
      net::post(raw->context, [raw] {
        error_code ignored;
        raw->socket.close(ignored);
      });
    }
    for (auto& c : ending) {
      if (c->thread.joinable()) c->thread.join();
    }
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { impl_->stop(); }

std::uint16_t HttpServer::port() const { return impl_->port; }

Result<std::unique_ptr<HttpServer>> HttpServer::start(Handler handler, HttpServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->options = options;
  error_code ec;
  const auto address = net::ip::make_address(options.host, ec);
  if (ec) return Error("cannot listen on " + options.host);
  const tcp::endpoint endpoint(address, options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  // A fixed port must be usable again right after a previous run ended.
  if (!ec && options.port != 0) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return Error("cannot listen on the loopback interface");
  impl->acceptNext();
  Impl* raw = impl.get();
  impl->acceptThread = std::thread([raw] {
    for (;;) {
      try {
        raw->acceptContext.run();
        return;
      } catch (...) {
        // An accept that threw is dropped; accepting goes on.
      }
    }
  });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

}  // namespace vrn
