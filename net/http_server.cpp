#include "net/http_server.h"

#include <algorithm>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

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
using Clock = std::chrono::steady_clock;

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

// Runs one job at a time for one connection, on a thread of the
// connection's own: its handler, or the making of a streamed body's next
// piece, either of which may wait.
class HandlerThread {
 public:
  explicit HandlerThread(const std::function<std::thread(std::function<void()>)>& startThread) {
    std::function<void()> loop = [this] { runJobs(jobs_); };
    thread_ = startThread ? startThread(std::move(loop)) : std::thread(std::move(loop));
  }
  ~HandlerThread() {
    {
      MutexLock lock(jobs_.mutex);
      jobs_.quitting = true;
    }
    jobs_.changed.notifyAll();
    thread_.join();
  }
  HandlerThread(const HandlerThread&) = delete;
  HandlerThread& operator=(const HandlerThread&) = delete;

  void run(std::function<void()> job) {
    {
      MutexLock lock(jobs_.mutex);
      jobs_.next = std::move(job);
    }
    jobs_.changed.notifyOne();
  }

 private:
  struct Jobs {
    Mutex mutex;
    CondVar changed;
    std::function<void()> next GUARDED_BY(mutex);
    bool quitting GUARDED_BY(mutex) = false;
  };

  static void runJobs(Jobs& jobs) {
    for (;;) {
      std::function<void()> job;
      {
        MutexLock lock(jobs.mutex);
        while (!jobs.next && !jobs.quitting) jobs.changed.wait(jobs.mutex);
        if (!jobs.next) return;
        job = std::exchange(jobs.next, nullptr);
      }
      job();
    }
  }

  Jobs jobs_;
  std::thread thread_;
};

// A reply held whole, and its head alone for a streamed body: the
// serializer refers to the message, so the two stay together in one place
// until the reply has gone out.
template <class Body>
struct OutgoingReply {
  explicit OutgoingReply(http::response<Body> m) : message(std::move(m)) {}
  http::response<Body> message;
  http::response_serializer<Body> serializer{message};
};

// Room in a connection's buffer past a whole head: for a chunk's size line
// or the trailers, and for the next read.
constexpr std::size_t kUnparsedSlack = 16u << 10;

// Making the next connection failed (the process has no file descriptors or
// memory left): accepting is tried again after this pause.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

bool isParseError(const error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_version).category();
}

template <class Body>
http::response<Body> responseHead(const HttpResponse& response, unsigned version, bool keepAlive) {
  const auto status = static_cast<unsigned>(response.status);
  http::response<Body> out{http::int_to_status(status), version};
  out.result(status);
  for (const auto& [name, value] : response.headers) out.insert(name, value);
  out.keep_alive(keepAlive);
  return out;
}

HttpResponse statusOnly(int status) {
  return HttpResponse{.status = status, .headers = {}, .body = {}, .stream = {}, .abort = {}};
}

}  // namespace

// Everything here but the handlers runs on the server's one thread.
struct HttpServer::Impl {
  class Session;

  Handler handler;
  HttpServerOptions options;
  net::io_context context;
  tcp::acceptor acceptor{context};
  net::steady_timer acceptRetry{context};
  // One timer ends every connection whose time is up, set for the earliest
  // deadline among them (never while none has one).
  net::steady_timer deadlines{context};
  Clock::time_point deadlinesAt = Clock::time_point::max();
  std::thread servingThread;
  std::uint16_t port = 0;
  bool stopping = false;
  std::list<Session*> sessions;
  // The order in which connections began to wait: the lowest has waited
  // longest.
  std::uint64_t waits = 0;

  // Makes the next connection ready and waits for a client. A connection
  // that cannot be made is tried again after a pause: giving up would leave
  // the server silent for the rest of the run.
  void acceptNext() {
    try {
      if (options.onMakeConnection) options.onMakeConnection();
      acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || stopping) return;
        if (ec) return acceptLater();
        try {
          adopt(std::move(socket));
        } catch (...) {
          // Only this connection is lost; accepting goes on.
        }
        acceptNext();
      });
    } catch (...) {
      acceptLater();
    }
  }

  void acceptLater() {
    acceptRetry.expires_after(kAcceptRetryPause);
    acceptRetry.async_wait([this](error_code ec) {
      if (!ec && !stopping) acceptNext();
    });
  }

  void adopt(tcp::socket socket);
  bool makeRoom();
  void watchDeadline(Clock::time_point deadline);
  void endOverdue();

  HttpResponse answer(const HttpRequest& request) const {
    try {
      return handler(request);
    } catch (...) {
      return HttpResponse{.status = 500, .headers = {}, .body = "internal error", .stream = {}, .abort = {}};
    }
  }

  void stop();
};

// One accepted connection: its requests are read, answered and replied to
// one after another, each step bounded by a time-out.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  // Where the connection stands. One that waits on its client, for a whole
  // request (its head or its body) or to take a reply, may be ended to make
  // room for a new connection; one whose handler runs may not.
  enum class Phase { waiting, busy, ended };

  Session(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), buffer_(server.options.maxHeadSize + kUnparsedSlack) {
    // Replies are first written straight away, and only what the socket
    // cannot take at once is left to wait for it.
    socket_.non_blocking(true);
    place_ = server_.sessions.insert(server_.sessions.end(), this);
  }
  ~Session() { server_.sessions.erase(place_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Phase phase() const { return phase_; }
  std::uint64_t waitingSince() const { return waitingSince_; }
  // Whether the connection may be ended to make room: it waits on its
  // client, or its handler runs for a request that was sent before the
  // answer to the one before had gone out. Browsers send a connection's
  // requests one after another's answer; a client that piles them up would
  // otherwise keep its place for as long as its answers fit the socket.
  bool mayGiveWay() const { return phase_ == Phase::waiting || (phase_ == Phase::busy && pipelining_); }
  Clock::time_point deadline() const { return deadline_; }

  void waitForRequest() {
    waitOnClient();
    parser_.emplace();
    parser_->body_limit(server_.options.maxBodySize);
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.maxHeadSize));
    parser_->eager(true);
    finishWithin(server_.options.idleTimeout);
    readHead();
  }

  void end(HttpResponse::Abort how) {
    phase_ = Phase::ended;
    deadline_ = Clock::time_point::max();
    error_code ignored;
    if (how == HttpResponse::Abort::reset) {
      socket_.set_option(net::socket_base::linger(true, 0), ignored);
    } else {
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }
    socket_.close(ignored);
  }

 private:
  // The parts of the request that shape its reply.
  struct Asked {
    unsigned version = 11;
    bool keepAlive = false;
    bool head = false;
  };
  struct Piece {
    bool more = false;
    std::string text;
  };

  // From now on the connection waits on its client; it may be ended to make
  // room for another.
  void waitOnClient() {
    phase_ = Phase::waiting;
    waitingSince_ = ++server_.waits;
  }

  // What reading and writing comes next must be done within `time`; the
  // connection is ended when it is not. Work between (a handler, the making
  // of a piece) is not timed.
  void finishWithin(std::chrono::milliseconds time) {
    deadline_ = Clock::now() + time;
    server_.watchDeadline(deadline_);
  }
  void untimed() { deadline_ = Clock::time_point::max(); }

  // Reads until the head of the next request is in the buffer, all of it
  // within the idle time-out, then the body within a time-out of its own.
  void readHead() {
    const std::size_t limit = server_.options.maxHeadSize;
    const std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (have.find("\r\n\r\n") != std::string_view::npos) return readBody();
    if (buffer_.size() >= limit) return requestFailed(http::error::header_limit);
    const auto space = buffer_.prepare(std::min<std::size_t>(4096, limit - buffer_.size()));
    socket_.async_read_some(space, [self = shared_from_this()](error_code ec, std::size_t n) {
      if (self->phase_ == Phase::ended) return;
      self->buffer_.commit(n);
      if (ec == net::error::eof && self->buffer_.size() == 0) return self->end(HttpResponse::Abort::close);
      if (ec) return self->requestFailed(ec);
      self->readHead();
    });
  }

  // A request with both a length and chunked framing, or a length that is
  // not a decimal number, is refused (400) as front servers and proxies
  // refuse it: such framing is how requests are smuggled. What is in the
  // buffer already is parsed at once: most requests are whole there.
  void readBody() {
    error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (!ec && parser_->is_done()) return answerRequest();
    if (ec && ec != http::error::need_more) return requestFailed(ec);
    finishWithin(server_.options.bodyTimeout);
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->phase_ == Phase::ended) return;
      if (ec) return self->requestFailed(ec);
      self->answerRequest();
    });
  }

  void requestFailed(error_code ec) {
    phase_ = Phase::busy;
    untimed();
    if (!isParseError(ec) || ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return end(HttpResponse::Abort::close);
    }
    asked_ = Asked{};
    send(statusOnly(ec == http::error::body_limit ? 413 : ec == http::error::header_limit ? 431 : 400));
  }

  void answerRequest() {
    phase_ = Phase::busy;
    untimed();
    const auto& message = parser_->get();
    asked_ = Asked{message.version(), message.keep_alive(), message.method() == http::verb::head};
    // Which of two Host headers a server believes decides which site a
    // request reaches; HTTP/1.1 has such a request refused.
    if (message.count(http::field::host) > 1) {
      asked_.keepAlive = false;
      return send(statusOnly(400));
    }
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(parser_->get().body());
    whereHandlersRun([request = std::move(request)](Session& self) { return self.server_.answer(request); },
                     [](Session& self, HttpResponse response) { self.send(std::move(response)); });
  }

  // Runs `work` where the server's handlers run and hands its result to
  // `then` back on the serving thread. Where handlers may wait, the result
  // comes back once the connection's own thread has it; the serving thread
  // is kept running until then, so a handler still running when the server
  // stops is waited for.
  template <class Work, class Then>
  void whereHandlersRun(Work work, Then then) {
    if (!server_.options.handlersMayWait) return then(*this, work(*this));
    if (!handlerThread_) {
      try {
        handlerThread_ = std::make_unique<HandlerThread>(server_.options.startThread);
      } catch (...) {
        // No thread could be made for it (the system has none left): the
        // connection is closed and its place given back.
        return end(HttpResponse::Abort::close);
      }
    }
    auto running =
        std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(server_.context.get_executor());
    handlerThread_->run([self = shared_from_this(), work = std::move(work), then = std::move(then),
                         running = std::move(running)]() mutable {
      std::optional<decltype(work(*self))> result;
      try {
        result.emplace(work(*self));
      } catch (...) {
        // Failed outside the handler (no memory left): the connection ends
        // alone.
      }
      Impl& server = self->server_;
      net::post(server.context, [self = std::move(self), then = std::move(then), result = std::move(result)]() mutable {
        if (self->phase_ == Phase::ended) return;
        if (!result) return self->end(HttpResponse::Abort::close);
        then(*self, std::move(*result));
      });
    });
  }

  // Sends one reply. The reply to a HEAD request is the head alone: a body
  // there would be read as the next reply.
  void send(HttpResponse response) {
    if (!response.stream && response.abort != HttpResponse::Abort::none) return end(response.abort);
    finishWithin(server_.options.idleTimeout);
    if (response.stream) return sendStreamHead(std::move(response));
    const int status = response.status;
    auto out = responseHead<http::string_body>(response, asked_.version, asked_.keepAlive);
    // These replies carry no body and announce none.
    if (status / 100 != 1 && status != 204 && status != 304) {
      out.body() = std::move(response.body);
      out.prepare_payload();
    }
    whole_ = std::make_unique<OutgoingReply<http::string_body>>(std::move(out));
    auto sent = [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->phase_ == Phase::ended) return;
      self->whole_.reset();
      if (ec) return self->end(HttpResponse::Abort::close);
      self->replied();
    };
    // Nearly every reply fits the socket's buffer and goes out here and now;
    // the rest of a larger one is sent as the client takes it.
    error_code ec;
    if (asked_.head) {
      http::write_header(socket_, whole_->serializer, ec);
    } else {
      http::write(socket_, whole_->serializer, ec);
    }
    if (ec != net::error::would_block) return sent(ec, 0);
    waitOnClient();
    if (asked_.head) {
      http::async_write_header(socket_, whole_->serializer, std::move(sent));
    } else {
      http::async_write(socket_, whole_->serializer, std::move(sent));
    }
  }

  // A body without a Content-Length among the headers goes out chunked.
  void sendStreamHead(HttpResponse response) {
    auto out = responseHead<http::empty_body>(response, asked_.version, asked_.keepAlive);
    chunked_ = !findHeader(response.headers, "Content-Length");
    if (chunked_) out.chunked(true);
    streamHead_ = std::make_unique<OutgoingReply<http::empty_body>>(std::move(out));
    streaming_ = std::move(response);
    waitOnClient();
    http::async_write_header(socket_, streamHead_->serializer, [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->phase_ == Phase::ended) return;
      self->streamHead_.reset();
      if (ec) return self->end(HttpResponse::Abort::close);
      if (self->asked_.head) return self->replied();
      self->makeNextPiece();
    });
  }

  void makeNextPiece() {
    phase_ = Phase::busy;
    untimed();
    whereHandlersRun(
        [](Session& self) {
          Piece piece;
          try {
            piece.more = self.streaming_.stream(piece.text);
          } catch (...) {
            piece.more = false;
          }
          return piece;
        },
        [](Session& self, Piece piece) { self.sendPiece(std::move(piece)); });
  }

  // An empty piece ends the body; a stream that breaks off ends the
  // connection there.
  void sendPiece(Piece piece) {
    if (!piece.more) {
      const auto how = streaming_.abort;
      return end(how == HttpResponse::Abort::none ? HttpResponse::Abort::close : how);
    }
    finishWithin(server_.options.idleTimeout);
    const bool last = piece.text.empty();
    if (last && !chunked_) return replied();
    piece_ = std::move(piece.text);
    waitOnClient();
    auto sent = [self = shared_from_this(), last](error_code ec, std::size_t) {
      if (self->phase_ == Phase::ended) return;
      if (ec) return self->end(HttpResponse::Abort::close);
      if (last) return self->replied();
      self->makeNextPiece();
    };
    if (last) {
      net::async_write(socket_, http::make_chunk_last(), std::move(sent));
    } else if (chunked_) {
      net::async_write(socket_, http::make_chunk(net::buffer(piece_)), std::move(sent));
    } else {
      net::async_write(socket_, net::buffer(piece_), std::move(sent));
    }
  }

  void replied() {
    streaming_ = {};
    piece_.clear();
    if (!asked_.keepAlive || server_.stopping) return end(HttpResponse::Abort::close);
    // A request already read (sent before its reply came) is taken up
    // afresh from the serving loop: answered here, a client sending
    // hundreds at once would stack a call for each.
    pipelining_ = buffer_.size() > 0;
    if (pipelining_) {
      return net::post(server_.context, [self = shared_from_this()] {
        if (self->phase_ != Phase::ended) self->waitForRequest();
      });
    }
    waitForRequest();
  }

  Impl& server_;
  std::list<Session*>::iterator place_;
  tcp::socket socket_;
  // What has been read but not yet parsed. The parser bounds neither a
  // chunk's size line nor the trailers, so this buffer does: a request
  // that outgrows it is refused (400) and its connection closed.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Phase phase_ = Phase::waiting;
  std::uint64_t waitingSince_ = 0;
  bool pipelining_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
  Asked asked_;
  std::unique_ptr<OutgoingReply<http::string_body>> whole_;
  std::unique_ptr<OutgoingReply<http::empty_body>> streamHead_;
  HttpResponse streaming_;
  bool chunked_ = false;
  std::string piece_;
  // Started at the first request, where handlers may wait.
  std::unique_ptr<HandlerThread> handlerThread_;
};

void HttpServer::Impl::adopt(tcp::socket socket) {
  if (stopping || !makeRoom()) {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    return;
  }
  std::make_shared<Session>(*this, std::move(socket))->waitForRequest();
}

// Stops accepting and ends every connection; the serving thread ends once a
// handler still running has returned.
void HttpServer::Impl::stop() {
  net::post(context, [this] {
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    deadlines.cancel();
    for (Session* session : sessions) session->end(HttpResponse::Abort::close);
  });
  if (servingThread.joinable()) servingThread.join();
}

// With every place taken, the connection that has waited longest on its
// client is ended, so that connections opened and left silent, sending
// their requests a byte at a time, or piling requests up without ever
// reading the answers (by a local process or a page), cannot keep the
// server from answering. A connection whose handler runs for a request sent
// after the answer before it keeps its place. False when no place could be
// made.
bool HttpServer::Impl::makeRoom() {
  Session* oldest = nullptr;
  std::size_t taken = 0;
  for (Session* session : sessions) {
    const auto phase = session->phase();
    if (phase == Session::Phase::ended) continue;
    ++taken;
    if (session->mayGiveWay() && (!oldest || session->waitingSince() < oldest->waitingSince())) {
      oldest = session;
    }
  }
  if (taken < options.maxConnections) return true;
  if (!oldest) return false;
  oldest->end(HttpResponse::Abort::close);
  return true;
}

// A deadline later than the one the timer is set for costs nothing: the
// timer finds the connection still in time and is set again. Each request
// therefore sets no timer of its own.
void HttpServer::Impl::watchDeadline(Clock::time_point deadline) {
  if (stopping || deadline >= deadlinesAt) return;
  deadlinesAt = deadline;
  deadlines.expires_at(deadline);
  deadlines.async_wait([this](error_code ec) {
    if (ec) return;  // set for an earlier deadline, or the server stops
    deadlinesAt = Clock::time_point::max();
    endOverdue();
  });
}

void HttpServer::Impl::endOverdue() {
  const auto now = Clock::now();
  auto next = Clock::time_point::max();
  for (Session* session : sessions) {
    if (session->deadline() <= now) {
      session->end(HttpResponse::Abort::close);
    } else {
      next = std::min(next, session->deadline());
    }
  }
  if (next != Clock::time_point::max()) watchDeadline(next);
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { impl_->stop(); }

std::uint16_t HttpServer::port() const { return impl_->port; }

Result<std::unique_ptr<HttpServer>> HttpServer::start(Handler handler, const HttpServerOptions& options) {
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
  impl->servingThread = std::thread([raw] {
    for (;;) {
      try {
        raw->context.run();
        return;
      } catch (...) {
        // What threw ends alone (a connection, or one accept); serving goes on.
      }
    }
  });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

}  // namespace vrn
