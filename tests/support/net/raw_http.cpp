#include "tests/support/net/raw_http.h"

#include <array>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

namespace vrn::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string exchangeRaw(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds wait) {
  net::io_context context;
  tcp::socket socket(context);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  // The server may answer and close before it has read everything; what it
  // answered is still read below.
  boost::system::error_code ignored;
  net::write(socket, net::buffer(bytes), ignored);
  std::string received;
  std::array<char, 4096> buffer{};
  // Each finished read starts the next. Any error, the end of the stream included, breaks the
  // chain; the context then has no work left and run_for returns before the full wait.
  std::function<void()> readMore = [&] {
    socket.async_read_some(net::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
      received.append(buffer.data(), n);
      if (!ec) readMore();
    });
  };
  readMore();
  context.run_for(wait);
  return received;
}

namespace {

// What the bytes so far make of a request with a chunked body: nothing yet
// while it is incomplete.
std::optional<ChunkedBodyListener::Upload> parseChunked(const std::string& in) {
  ChunkedBodyListener::Upload upload;
  const std::size_t headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  upload.head = in.substr(0, headEnd + 4);
  std::size_t at = headEnd + 4;
  for (;;) {
    const std::size_t lineEnd = in.find("\r\n", at);
    if (lineEnd == std::string::npos) return std::nullopt;
    // Cuts off a chunk extension: "1a;x=y" leaves "1a", which is 26 bytes.
    const std::string line = in.substr(at, in.find(';', at) < lineEnd ? in.find(';', at) - at : lineEnd - at);
    std::size_t size = 0;
    // Checked before stoul, which would throw on text without digits; eight hex digits always fit
    // its result.
    if (line.empty() || line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || line.size() > 8) {
      upload.error = "not a chunk size: " + line.substr(0, 40);
      return upload;
    }
    size = std::stoul(line, nullptr, 16);
    at = lineEnd + 2;
    if (size == 0) {
      // Trailer lines, if any, end with a blank line.
      if (in.compare(at, 2, "\r\n") == 0) return upload;
      return in.find("\r\n\r\n", at) == std::string::npos ? std::nullopt : std::optional(upload);
    }
    if (in.size() < at + size + 2) return std::nullopt;
    upload.body.append(in, at, size);
    if (in.compare(at + size, 2, "\r\n") != 0) {
      upload.error = "a chunk does not end with its line end";
      return upload;
    }
    at += size + 2;
  }
}

}  // namespace

// The context is declared first, so it outlives the acceptor and socket that refer to it. Port 0
// lets the system pick a free one.
struct ChunkedBodyListener::State {
  net::io_context context;
  tcp::acceptor acceptor{context, {net::ip::make_address("127.0.0.1"), 0}};
  tcp::socket socket{context};
  std::array<char, 16384> buffer{};
  std::string received;
  std::promise<Upload> done;
  std::thread thread;

  void readMore() {
    socket.async_read_some(net::buffer(buffer), [this](boost::system::error_code ec, std::size_t n) {
      received.append(buffer.data(), n);
      // Parsed before the error is looked at, so a request completed by the last bytes still
      // counts. Each branch that sets the promise returns without another read, because it can be
      // set only once.
      if (std::optional<Upload> upload = parseChunked(received)) {
        boost::system::error_code ignored;
        if (upload->error.empty()) {
          net::write(socket,
                     net::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")),
                     ignored);
        }
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        done.set_value(std::move(*upload));
        return;
      }
      if (ec) {
        Upload upload;
        upload.error = "the connection ended before the last chunk";
        upload.head = received.substr(0, 2000);
        done.set_value(std::move(upload));
        return;
      }
      readMore();
    });
  }
};

ChunkedBodyListener::ChunkedBodyListener() : state_(std::make_shared<State>()) {
  port_ = state_->acceptor.local_endpoint().port();
  result_ = state_->done.get_future();
  // Queued before the thread starts: run_for returns at once when there is nothing to wait for.
  state_->acceptor.async_accept(state_->socket, [state = state_.get()](boost::system::error_code ec) {
    if (ec) return;
    state->readMore();
  });
  // Bounded, so that a client that never ends its request cannot hang a test.
  state_->thread = std::thread([state = state_.get()] { state->context.run_for(std::chrono::seconds(120)); });
}

ChunkedBodyListener::~ChunkedBodyListener() {
  // Stopping comes first; otherwise the join could last until the thread's 120 seconds are over.
  state_->context.stop();
  state_->thread.join();
}

ChunkedBodyListener::Upload ChunkedBodyListener::upload(std::chrono::milliseconds wait) {
  if (result_.wait_for(wait) != std::future_status::ready) {
    Upload none;
    none.error = "no complete request arrived";
    return none;
  }
  // Taking the result empties the future, so upload() may be called again after a time-out but not
  // after this.
  return result_.get();
}

// One connection of a ScriptedServer, driven on the server's one thread.
class ScriptedConnection : public std::enable_shared_from_this<ScriptedConnection> {
 public:
  ScriptedConnection(tcp::socket socket, const ScriptedServer::Script& script, bool slow,
                     std::atomic<std::uint64_t>& sent, std::atomic<std::uint64_t>& received)
      : socket_(std::move(socket)),
        writeTimer_(socket_.get_executor()),
        readTimer_(socket_.get_executor()),
        script_(script),
        slow_(slow),
        sent_(sent),
        received_(received) {}

  void start() { readHead(); }

 private:
  static constexpr std::size_t kSlowPiece = 7;
  static constexpr std::size_t kFastPiece = 16384;

  void readHead() {
    socket_.async_read_some(net::buffer(in_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      self->received_ += n;
      self->head_.append(self->in_.data(), n);
      if (ec) return;
      if (self->head_.find("\r\n\r\n") == std::string::npos) return self->readHead();
      self->pending_ = self->script_.reply;
      if (self->script_.readsBody) self->readBody();
      self->writeNext();
    });
  }

  // A slow server reads slowly too.
  void readBody() {
    socket_.async_read_some(net::buffer(in_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      self->received_ += n;
      if (!ec) self->paced(self->readTimer_, &ScriptedConnection::readBody);
    });
  }

  void writeNext() {
    if (pending_.empty() && !script_.repeat.empty() && sentHere_ < script_.cap) pending_ = script_.repeat;
    if (pending_.empty()) return finish();
    if (!slow_) {
      // Several repeats at once, so a fast flood is not held up by small writes.
      while (!script_.repeat.empty() && pending_.size() < kFastPiece) pending_ += script_.repeat;
    }
    const std::size_t n = std::min(pending_.size(), slow_ ? kSlowPiece : kFastPiece);
    piece_ = pending_.substr(0, n);
    pending_.erase(0, n);
    net::async_write(socket_, net::buffer(piece_),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                       self->sent_ += n;
                       self->sentHere_ += n;
                       if (!ec) self->paced(self->writeTimer_, &ScriptedConnection::writeNext);
                     });
  }

  // Goes on at once, or slowly after a pause.
  void paced(net::steady_timer& timer, void (ScriptedConnection::*next)()) {
    if (!slow_) return (this->*next)();
    timer.expires_after(std::chrono::milliseconds(10));
    timer.async_wait([self = shared_from_this(), next](boost::system::error_code) { ((*self).*next)(); });
  }

  void finish() {
    boost::system::error_code ignored;
    switch (script_.after) {
      case ScriptedServer::After::hold:
        return;  // the socket stays open while this object lives: until the server stops
      case ScriptedServer::After::close:
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      case ScriptedServer::After::reset:
        socket_.set_option(net::socket_base::linger(true, 0), ignored);
        socket_.close(ignored);
        return;
    }
  }

  tcp::socket socket_;
  net::steady_timer writeTimer_;
  net::steady_timer readTimer_;
  const ScriptedServer::Script& script_;
  const bool slow_;
  std::atomic<std::uint64_t>& sent_;
  std::atomic<std::uint64_t>& received_;
  std::array<char, 65536> in_{};
  std::string head_;
  std::string pending_;
  std::string piece_;
  std::uint64_t sentHere_ = 0;
};

struct ScriptedServer::State {
  Script script;
  bool slow = false;
  net::io_context context;
  tcp::acceptor acceptor{context, {net::ip::make_address("127.0.0.1"), 0}};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> received{0};
  // Held so that a connection told to hold stays open until the server stops.
  std::vector<std::shared_ptr<ScriptedConnection>> connections;
  std::thread thread;

  void acceptNext() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      connections.push_back(std::make_shared<ScriptedConnection>(std::move(socket), script, slow, sent, received));
      connections.back()->start();
      acceptNext();
    });
  }
};

ScriptedServer::ScriptedServer(Script script, bool slow) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  state_->slow = slow;
  port_ = state_->acceptor.local_endpoint().port();
  state_->acceptNext();
  state_->thread = std::thread([state = state_.get()] {
    state->context.run_for(std::chrono::seconds(30));
    state->connections.clear();
  });
}

ScriptedServer::~ScriptedServer() {
  state_->context.stop();
  state_->thread.join();
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::uint64_t ScriptedServer::bytesSent() const { return state_->sent; }
std::uint64_t ScriptedServer::bytesReceived() const { return state_->received; }

}  // namespace vrn::test
