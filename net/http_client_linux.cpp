// The Linux client: HTTP/1.1 over a socket of its own, TLS through OpenSSL's
// libssl with the system's certificate store, and the proxy named in the
// environment or, where it names none, by the desktop's settings. A reply
// read to its end leaves its connection open for a few seconds, for the
// requests the program sends in bursts; one read only as far as its limit
// is closed rather than drained.
//
// Everything waits on poll() against the exchange's deadline, so no step (the
// name lookup included) can outlast it.

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/memory.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/unique_fd_linux.h"
#include "net/connect_linux.h"
#include "net/desktop_proxy_linux.h"
#include "net/environment_proxy.h"
#include "net/http_client.h"
#include "net/http_reply_linux.h"
#include "net/tls_sessions_linux.h"
#include "net/url_text.h"

namespace vrn {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// In the words both platforms' clients use.
const Error kInsecure = secureFailureError(SecureFailure::other);
const Error kCertificateDates = secureFailureError(SecureFailure::dates);
const Error kCertificateAuthority = secureFailureError(SecureFailure::authority);
const Error kCertificateName = secureFailureError(SecureFailure::name);
const Error kNoCommonProtocol = secureFailureError(SecureFailure::protocol);
const Error kClosed("the server closed the connection");
const Error kBroken("the connection broke off");
const Error kMalformedAddress("malformed address");
const Error kMalformedReply("the server's reply is malformed");
const Error kHeadersTooLarge("the server's reply headers are too large");
const Error kSwitchedProtocols("the server switched to another protocol");
const Error kUnknownCoding("the server's reply uses an unknown transfer coding");
const Error kBodyChanged("the file changed while it was sent");

// How much of a body travels in one piece: one chunk of an upload, one read
// of a reply.
constexpr std::size_t kPieceSize = std::size_t{64} << 10;
// A reply's status line and headers, its interim heads and its trailers
// together; the service's are a few hundred bytes.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Bytes read off the connection but not yet parsed: a whole head must fit,
// and one read more. The parser bounds neither a chunk's size line nor the
// trailers, so this buffer must.
constexpr std::size_t kUnparsedLimit = kHeaderLimit + (std::size_t{16} << 10);
// What a chunk's size line may take even when the heads have used their
// budget: a real one is a few bytes.
constexpr std::size_t kChunkLineLimit = 4096;

// The address of one exchange, as the request layer hands it over (already
// checked and in its canonical form).
struct Target {
  bool secure = false;
  std::string host;  // IPv6 literals keep their brackets
  std::string port;
  std::string hostHeader;  // host, and the port when it is not the default
  std::string path;        // path and query
};

std::optional<Target> parseTarget(std::string_view url) {
  Target target;
  if (url.starts_with("https://")) {
    target.secure = true;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const std::size_t pathAt = url.find('/');
  if (pathAt == std::string_view::npos || pathAt == 0) return std::nullopt;
  target.hostHeader = url.substr(0, pathAt);
  target.path = url.substr(pathAt);
  const std::string_view authority = target.hostHeader;
  const std::size_t close = authority.starts_with('[') ? authority.find(']') : 0;
  if (close == std::string_view::npos) return std::nullopt;
  const std::size_t colon = authority.find(':', close);
  target.host = authority.substr(0, colon);
  target.port = colon == std::string_view::npos ? (target.secure ? "443" : "80") : authority.substr(colon + 1);
  if (target.host.empty() || target.port.empty()) return std::nullopt;
  return target;
}

// --- TLS ---------------------------------------------------------------------

// True when the folder holds certificates under the names of their subjects'
// hashes ("9d04f354.0"), as OpenSSL looks them up one by one.
bool holdsHashedCertificates(const char* folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() == 10 && name.ends_with(".0") && name.find_first_not_of("0123456789abcdef") == 8) return true;
  }
  return false;
}

// The system's certificate authorities. Where the system keeps them as a
// folder of hashed names (Debian, Ubuntu, Arch), each is read when a
// server's chain asks for it: the bundle file that OpenSSL's default also
// reads holds some 150 certificates, 1.4 MB once parsed, for the one or two a
// connection needs. Elsewhere (Fedora), and whenever SSL_CERT_FILE or
// SSL_CERT_DIR names a store, OpenSSL's default paths.
void trustSystemAuthorities(SSL_CTX* context) {
  const char* folder = X509_get_default_cert_dir();
  if (!getEnv(X509_get_default_cert_file_env()) && !getEnv(X509_get_default_cert_dir_env()) &&
      holdsHashedCertificates(folder) && SSL_CTX_load_verify_locations(context, nullptr, folder) == 1) {
    return;
  }
  SSL_CTX_set_default_verify_paths(context);
}

// One context for every exchange: it holds the certificate store, whose
// certificates stay once read.
SSL_CTX* tlsContext() {
  static SSL_CTX* const context = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) return c;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    trustSystemAuthorities(c);
    static constexpr unsigned char kAlpn[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(c, kAlpn, sizeof kAlpn - 1);
    keepTlsSessions(c);
    return c;
  }();
  return context;
}

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Ssl = std::unique_ptr<SSL, SslDeleter>;

// While a thread writes to a socket through libssl (which uses write(), not
// send() with MSG_NOSIGNAL), a peer that has gone would raise SIGPIPE and end
// the program. The signal is held back on this thread for the exchange and
// taken off before it is let through.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() {
    sigset_t pending;
    if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t before_{};
  bool wasPending_ = false;
};

// --- one connection ----------------------------------------------------------

// How a step on the connection ended. `answered`: the server sent something
// while a write waited; `wouldWait`: nothing has arrived yet.
enum class Fault { none, timedOut, closed, broken, answered, wouldWait };

Error errorOf(Fault fault) {
  switch (fault) {
    case Fault::timedOut:
      return kTimedOut;
    case Fault::closed:
      return kClosed;
    default:
      return kBroken;
  }
}

// A connected socket, plain or through TLS, read and written against one
// deadline.
class Connection {
 public:
  Connection(UniqueFd fd, Clock::time_point deadline) : fd_(std::move(fd)), deadline_(deadline) {}
  // A connection to the server inside another's TLS session (an https
  // proxy's tunnel): its own TLS runs over the outer one's.
  explicit Connection(std::unique_ptr<Connection> outer) : deadline_(outer->deadline_), outer_(std::move(outer)) {}

  // Starts TLS on the connection and checks the server's certificate for the
  // host (a name or an address), resuming the session of the host and port
  // where one is kept.
  Status secure(const std::string& host, const std::string& port) {
    SSL_CTX* context = tlsContext();
    if (context == nullptr) return kInsecure;
    ssl_.reset(SSL_new(context));
    if (!ssl_ || !attachTransport()) return kInsecure;
    // "site.example." names the same host as "site.example", and the
    // certificate names it without the dot.
    std::string name(withoutBrackets(host));
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    peer_ = name + " " + port;
    resumeTlsSession(ssl_.get(), &peer_);
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl_.get());
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_ip_asc(check, name.c_str()) != 1) {
      if (SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) != 1 || SSL_set1_host(ssl_.get(), name.c_str()) != 1) {
        return kInsecure;
      }
    }
    for (;;) {
      ERR_clear_error();
      const int done = SSL_connect(ssl_.get());
      if (done == 1) return {};
      const Fault fault = waitForTls(done);
      if (fault == Fault::timedOut) return kTimedOut;
      if (fault != Fault::none) return handshakeError();
    }
  }

  Fault writeAll(std::string_view bytes) { return write(bytes, false); }

  // Writes the bytes, taking each off the front of `bytes` once it is sent.
  // With `untilAnswer`, stops with Fault::answered as soon as the server has
  // sent something, for the caller to look at before writing on.
  Fault write(std::string_view& bytes, bool untilAnswer) {
    const short events = untilAnswer ? POLLOUT | POLLIN : POLLOUT;
    while (!bytes.empty()) {
      if (Clock::now() >= deadline_) return Fault::timedOut;
      std::size_t written = 0;
      if (ssl_) {
        ERR_clear_error();
        const int done = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
        if (done != 1) {
          if (const Fault fault = waitForTls(done, events); fault != Fault::none) return fault;
          continue;
        }
      } else {
        const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) return Fault::broken;
          if (const Fault fault = readyFor(POLLOUT, waitFor(fd_.get(), events, deadline_)); fault != Fault::none) {
            return fault;
          }
          continue;
        }
        written = static_cast<std::size_t>(n);
      }
      bytes.remove_prefix(written);
    }
    return Fault::none;
  }

  // Reads what has arrived, waiting for something; 0 bytes with Fault::closed
  // at the end of the stream. The deadline is looked at before every read,
  // so a server that keeps sending cannot hold the exchange past it.
  Fault readSome(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    for (;;) {
      if (Clock::now() >= deadline_) return Fault::timedOut;
      const Fault fault = readNow(buffer, size, got);
      if (fault != Fault::wouldWait) return fault;
      if (ssl_) {
        if (const Fault waited = waitForTls(lastTlsResult_); waited != Fault::none) return waited;
      } else if (!waitFor(fd_.get(), POLLIN, deadline_)) {
        return Fault::timedOut;
      }
    }
  }

  // Reads what has arrived without waiting: Fault::wouldWait when nothing
  // has.
  Fault readNow(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    for (;;) {
      if (ssl_) {
        ERR_clear_error();
        lastTlsResult_ = SSL_read_ex(ssl_.get(), buffer, size, &got);
        if (lastTlsResult_ == 1) {
          received_ += got;
          return Fault::none;
        }
        switch (SSL_get_error(ssl_.get(), lastTlsResult_)) {
          case SSL_ERROR_ZERO_RETURN:
            return Fault::closed;
          case SSL_ERROR_WANT_READ:
          case SSL_ERROR_WANT_WRITE:
            return Fault::wouldWait;
          default:
            return Fault::broken;
        }
      }
      const ssize_t n = ::recv(fd_.get(), buffer, size, MSG_DONTWAIT);
      if (n > 0) {
        got = static_cast<std::size_t>(n);
        received_ += got;
        return Fault::none;
      }
      if (n == 0) return Fault::closed;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Fault::wouldWait : Fault::broken;
    }
  }

  // The bytes read so far.
  std::uint64_t received() const { return received_; }

  // For the next exchange on a connection kept open.
  void renew(Clock::time_point deadline) {
    deadline_ = deadline;
    received_ = 0;
    if (outer_) outer_->renew(deadline);
  }

  // False when the server has closed a connection kept open, or sent what
  // no request asked for.
  bool stillIdle() const {
    if (ssl_ && SSL_pending(ssl_.get()) > 0) return false;
    if (outer_) return outer_->stillIdle();
    pollfd p{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  // The socket underneath, which a connection inside another's TLS shares.
  int socket() const { return outer_ ? outer_->socket() : fd_.get(); }

  // Why the handshake failed, in words that point at the cause: a wrong
  // clock, an intercepting proxy or a missing authority, a certificate for
  // another site, a server too old or too new to talk to.
  Error handshakeError() const {
    switch (SSL_get_verify_result(ssl_.get())) {
      case X509_V_OK:
        break;
      case X509_V_ERR_CERT_HAS_EXPIRED:
      case X509_V_ERR_CERT_NOT_YET_VALID:
      case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
      case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return kCertificateDates;
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      case X509_V_ERR_CERT_UNTRUSTED:
        return kCertificateAuthority;
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return kCertificateName;
      default:
        return kInsecure;
    }
    const unsigned long error = ERR_peek_last_error();
    if (ERR_GET_LIB(error) != ERR_LIB_SSL) return kInsecure;
    switch (ERR_GET_REASON(error)) {
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_VERSION_TOO_LOW:
      case SSL_R_NO_SHARED_CIPHER:
      case SSL_R_NO_CIPHERS_AVAILABLE:
        return kNoCommonProtocol;
      default:
        return kInsecure;
    }
  }

  // What the events a wait ended with mean to a call that needs `wanted`:
  // none when it can go on, answered when the server has sent something
  // instead.
  static Fault readyFor(short wanted, short ready) {
    if (ready == 0) return Fault::timedOut;
    if ((ready & POLLIN) != 0 && wanted != POLLIN) return Fault::answered;
    return Fault::none;
  }

  // After a TLS call that did not complete: waits for what it needs (or,
  // among `events`, for the server to send something), or says why it
  // cannot go on. A stream that ends without TLS's closing message counts as
  // broken off, since its end may have been forged.
  Fault waitForTls(int result, short events = 0) {
    switch (SSL_get_error(ssl_.get(), result)) {
      case SSL_ERROR_WANT_READ:
        return waitFor(socket(), POLLIN, deadline_) ? Fault::none : Fault::timedOut;
      case SSL_ERROR_WANT_WRITE:
        return readyFor(POLLOUT, waitFor(socket(), static_cast<short>(events | POLLOUT), deadline_));
      default:
        return outer_ && outer_->tunnelFault_ == Fault::timedOut ? Fault::timedOut : Fault::broken;
    }
  }

  // TLS reads and writes the socket, or the outer connection through a BIO
  // of its own. The BIO writes as the outer connection does, waiting, and
  // reads what the outer one has without waiting, so that TLS asks to be
  // called again when nothing has arrived; a fault is kept to be told apart.
  bool attachTransport() {
    if (!outer_) return SSL_set_fd(ssl_.get(), fd_.get()) == 1;
    BIO* bio = BIO_new(tunnelMethod());
    if (bio == nullptr) return false;
    BIO_set_data(bio, outer_.get());
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);
    return true;
  }

  static BIO_METHOD* tunnelMethod() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tunnel");
      if (m == nullptr) return m;
      BIO_meth_set_write_ex(m, [](BIO* bio, const char* data, std::size_t size, std::size_t* written) {
        auto* outer = static_cast<Connection*>(BIO_get_data(bio));
        outer->tunnelFault_ = outer->writeAll(std::string_view(data, size));
        *written = outer->tunnelFault_ == Fault::none ? size : 0;
        return outer->tunnelFault_ == Fault::none ? 1 : 0;
      });
      BIO_meth_set_read_ex(m, [](BIO* bio, char* data, std::size_t size, std::size_t* got) {
        auto* outer = static_cast<Connection*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        outer->tunnelFault_ = outer->readNow(data, size, *got);
        if (outer->tunnelFault_ == Fault::wouldWait) BIO_set_retry_read(bio);
        return outer->tunnelFault_ == Fault::none ? 1 : 0;
      });
      BIO_meth_set_ctrl(m, [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
      return m;
    }();
    return method;
  }

  UniqueFd fd_;
  Clock::time_point deadline_;
  Ssl ssl_;
  int lastTlsResult_ = 0;
  std::unique_ptr<Connection> outer_;
  Fault tunnelFault_ = Fault::none;
  std::string peer_;
  std::uint64_t received_ = 0;
};
// The program's timers send several requests in a burst: the connection of
// each exchange is kept open for a few seconds, one for each origin, and the
// next exchange with that origin takes it. A thread of the client's closes
// the connections whose time is up and ends with the last, so none is left
// open (nor the thread running) while the program rests.
class IdleConnections {
 public:
  ~IdleConnections() {
    std::thread closer;
    {
      MutexLock lock(mutex_);
      quitting_ = true;
      closer = std::move(closer_);
    }
    changed_.notifyAll();
    if (closer.joinable()) closer.join();
  }

  // The connection kept for the origin, if it is still open; nothing
  // otherwise.
  std::unique_ptr<Connection> take(const std::string& origin) EXCLUDES(mutex_) {
    std::unique_ptr<Connection> found;
    {
      MutexLock lock(mutex_);
      const auto kept = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.origin == origin; });
      if (kept == idle_.end()) return nullptr;
      found = std::move(kept->connection);
      idle_.erase(kept);
    }
    if (!found->stillIdle()) return nullptr;
    return found;
  }

  // Keeps the connection in place of one kept for the origin before.
  void keep(std::string origin, std::unique_ptr<Connection> connection) EXCLUDES(mutex_) {
    std::unique_ptr<Connection> replaced;
    MutexLock lock(mutex_);
    if (quitting_ || !runCloser()) return;
    for (Idle& i : idle_) {
      if (i.origin == origin) std::swap(replaced, i.connection);
    }
    std::erase_if(idle_, [](const Idle& i) { return !i.connection; });
    idle_.push_back({std::move(origin), std::move(connection), Clock::now() + kIdleTime});
    changed_.notifyAll();
  }

 private:
  static constexpr auto kIdleTime = std::chrono::seconds(4);

  struct Idle {
    std::string origin;
    std::unique_ptr<Connection> connection;
    Clock::time_point until;
  };

  // Starts the closing thread unless it runs; false when none can be made.
  bool runCloser() REQUIRES(mutex_) {
    if (closerRuns_) return true;
    if (closer_.joinable()) closer_.join();  // it has ended, or is just ending
    try {
      closer_ = std::thread([this] { closeWhenIdle(); });
    } catch (...) {
      return false;
    }
    closerRuns_ = true;
    return true;
  }

  void closeWhenIdle() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (!quitting_ && !idle_.empty()) {
      const auto first =
          std::min_element(idle_.begin(), idle_.end(), [](const Idle& a, const Idle& b) { return a.until < b.until; });
      if (Clock::now() >= first->until) {
        idle_.erase(first);
      } else {
        changed_.waitUntil(mutex_, first->until);
      }
    }
    closerRuns_ = false;
  }

  Mutex mutex_;
  CondVar changed_;
  std::vector<Idle> idle_ GUARDED_BY(mutex_);
  std::thread closer_ GUARDED_BY(mutex_);
  bool closerRuns_ GUARDED_BY(mutex_) = false;
  bool quitting_ GUARDED_BY(mutex_) = false;
};

// --- the exchange ------------------------------------------------------------

bool isToken(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool isFieldValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Reads a reply's head into the parser; bytes past it stay in `buffer`.
template <class Parser>
Status readHead(Connection& connection, beast::flat_buffer& buffer, Parser& parser) {
  for (;;) {
    if (buffer.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (parser.is_header_done()) return {};
      if (ec && ec != http::error::need_more) return kMalformedReply;
      if (!ec && used > 0) continue;
    }
    std::size_t got = 0;
    const Fault fault = connection.readSome(static_cast<char*>(buffer.prepare(kPieceSize).data()), kPieceSize, got);
    if (fault != Fault::none) return errorOf(fault);
    buffer.commit(got);
  }
}

// The transfer codings a reply may come in: chunked alone, which the parser
// removes. Any other would hand over a body still coded.
bool isKnownCoding(const http::response_header<>& head) {
  std::size_t codings = 0;
  const auto [first, last] = head.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    for (const auto& coding : http::token_list(field->value())) {
      if (!beast::iequals(coding, "chunked")) return false;
      ++codings;
    }
  }
  return codings <= 1;
}

bool isRedirectStatus(int status) { return status >= 300 && status <= 399; }

// Reads one reply off the connection within the exchange's limits. Its heads
// (every interim one as well as the final one) and its trailers share one
// budget, so endless "100 Continue" heads end the exchange as one endless
// head would; and bytes read but not yet parsed stay within
// kUnparsedLimit, whatever the parser waits for.
class ReplyReader {
 public:
  explicit ReplyReader(Connection& connection) : connection_(connection), buffer_(kUnparsedLimit) {}

  // Takes in what has arrived, without waiting: true once the final head is
  // in or the reply has failed, either of which read() then hands over.
  bool answered() {
    if (headDone_ || !failure_.ok()) return true;
    if (!watching() || roomSize() == 0) return false;
    std::size_t got = 0;
    const Fault fault = connection_.readNow(room(), roomSize(), got);
    if (fault == Fault::wouldWait) return false;
    // A server that has closed its side (or reset) without a whole answer:
    // what it sent is read in full later, and the send ends as it ends.
    if (fault != Fault::none) {
      streamEnded_ = true;
      return false;
    }
    buffer_.commit(got);
    failure_ = parseHeads();
    return headDone_ || !failure_.ok();
  }

  // Whether there is still an answer to watch for: once the server's side
  // has ended, the socket stays readable, and watching would only spin.
  bool watching() const { return !streamEnded_; }

  // After read(): the reply was read to its end and no further, so the
  // connection may serve the next exchange.
  bool leftReusable() const {
    return parser_ && parser_->is_done() && buffer_.size() == 0 && parser_->get().keep_alive() && !parser_->need_eof();
  }

  Result<Reply> read(const BodyLimit& limit) {
    for (;;) {
      if (!failure_.ok()) return failure_.error();
      if (headDone_) break;
      if (const Fault fault = readMore(); fault != Fault::none) return errorOf(fault);
      failure_ = parseHeads();
    }
    const auto& head = parser_->get();
    Reply reply;
    reply.status = static_cast<int>(head.result_int());
    if (isRedirectStatus(reply.status)) {
      if (auto location = head.find(http::field::location); location != head.end()) {
        const beast::string_view value = location->value();
        reply.location = trim(std::string_view(value.data(), value.size()));
      }
    }
    const std::size_t allowed = limit ? limit(reply.status) : 0;
    if (const auto length = parser_->content_length()) {
      reserveForFilling(reply.body, static_cast<std::size_t>(std::min<std::uint64_t>(*length, allowed)));
    }
    if (const Status body = readBody(allowed, reply.body); !body.ok()) reply.readError = body.error();
    return reply;
  }

 private:
  using Parser = http::response_parser<http::buffer_body>;

  char* room() { return static_cast<char*>(buffer_.prepare(roomSize()).data()); }
  std::size_t roomSize() const { return std::min(kPieceSize, buffer_.max_size() - buffer_.size()); }

  // Reads what arrives next into the buffer, waiting for it.
  Fault readMore() {
    // Never full here: the heads' budget and the bound on a chunk's size
    // line or the trailers end the reply first. A read of 0 bytes would
    // look like the end of the stream.
    if (roomSize() == 0) return Fault::broken;
    std::size_t got = 0;
    const Fault fault = connection_.readSome(room(), roomSize(), got);
    buffer_.commit(got);
    return fault;
  }

  // Parses the heads the buffer holds, setting interim ones aside, until the
  // final head is in (headDone_) or more bytes are needed.
  Status parseHeads() {
    while (!headDone_ && buffer_.size() > 0) {
      if (!parser_) {
        if (headLeft_ == 0) return kHeadersTooLarge;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(headLeft_));
        // The body is bounded by what is read of it. (No limit at all, an
        // empty optional, compares below every length in this Beast.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
      }
      beast::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      headLeft_ -= std::min(used, headLeft_);
      if (ec == http::error::header_limit) return kHeadersTooLarge;
      if (ec && ec != http::error::need_more) return kMalformedReply;
      if (parser_->is_header_done()) {
        if (Status head = takeHead(); !head.ok()) return head;
      } else if (ec || used == 0) {
        return {};
      }
    }
    return {};
  }

  // Judges a head that has arrived whole: an interim one is set aside, the
  // final one kept.
  Status takeHead() {
    const unsigned status = parser_->get().result_int();
    // Below 100 no status is defined, and 0 stands for a failed exchange
    // above this client; 101 would hand the connection to another protocol.
    if (status < 100) return kMalformedReply;
    if (status == 101) return kSwitchedProtocols;
    if (status / 100 == 1) {
      parser_.reset();
      return {};
    }
    if (!isKnownCoding(parser_->get())) return kUnknownCoding;
    headDone_ = true;
    return {};
  }

  // Reads the body through `allowed` bytes, straight into `body`; what lies
  // past them is never read, and the connection is closed rather than
  // drained. A chunk's size line or the trailers may not take more of the
  // buffer than the heads have left of their budget.
  Status readBody(std::size_t allowed, std::string& body) {
    Parser& parser = *parser_;
    bool needMore = buffer_.size() == 0;
    while (!parser.is_done() && body.size() < allowed) {
      if (needMore) {
        const Fault fault = readMore();
        if (fault == Fault::closed) {
          beast::error_code ec;
          parser.put_eof(ec);  // the end of a body that runs to the close
          return ec ? kBroken : Status{};
        }
        if (fault != Fault::none) return errorOf(fault);
      }
      // The body bytes a put yields are never more than the bytes it reads.
      const std::size_t start = body.size();
      const std::size_t space = std::min(allowed - start, buffer_.size());
      body.resize(start + space);
      parser.get().body().data = body.data() + start;
      parser.get().body().size = space;
      beast::error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      const std::size_t filled = space - parser.get().body().size;
      body.resize(start + filled);
      if (ec && ec != http::error::need_buffer && ec != http::error::need_more) return kBroken;
      if (ec == http::error::need_more && buffer_.size() >= std::max(headLeft_, kChunkLineLimit)) {
        return kHeadersTooLarge;
      }
      needMore = buffer_.size() == 0 || ec == http::error::need_more || (used == 0 && filled == 0);
    }
    return {};
  }

  Connection& connection_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::size_t headLeft_ = kHeaderLimit;
  bool headDone_ = false;
  bool streamEnded_ = false;
  Status failure_;
};

class Exchange {
 public:
  Exchange(const HttpExchange& request, Clock::time_point deadline, const BodyLimit& limit, IdleConnections& idle)
      : request_(request), deadline_(deadline), limit_(limit), idle_(idle) {}

  Result<Reply> run() {
    if (request_.method != "GET" && request_.method != "POST") return Error("unsupported request method");
    const std::optional<Target> target = parseTarget(request_.url);
    if (!target) return kMalformedAddress;
    auto proxy = proxyFor(*target);
    if (!proxy.ok()) return proxy.error();
    const ProxyAddress* via = proxy.value() ? &*proxy.value() : nullptr;
    auto head = requestHead(*target, forwardsRequests(*target, via) ? via : nullptr);
    if (!head.ok()) return head.error();

    // A connection kept open may have been closed by the server just as the
    // request went out; with nothing read from it, the request goes once
    // more on a new one, when its body can be sent again.
    const std::string origin = originOf(*target, via);
    const bool resendable = !request_.body || request_.body->rewind();
    std::unique_ptr<Connection> connection = resendable ? idle_.take(origin) : nullptr;
    if (connection) connection->renew(deadline_);
    for (bool kept = connection != nullptr;; kept = false) {
      if (!connection) {
        auto opened = open(*target, via);
        if (!opened.ok()) return opened.error();
        connection = std::move(opened).value();
      }
      ReplyReader reader(*connection);
      const Result<Fault> sent = sendRequest(*connection, head.value(), reader);
      if (!sent.ok()) return sent.error();
      // A server may answer before it has read the whole body (a refusal): its
      // reply counts more than the failed send.
      auto reply = reader.read(limit_);
      if (!reply.ok() && kept && connection->received() == 0 && (!request_.body || request_.body->rewind())) {
        connection.reset();
        continue;
      }
      if (!reply.ok() && sent.value() != Fault::none) return errorOf(sent.value());
      // Only a request sent whole leaves the connection where the next one
      // can begin.
      if (reply.ok() && sentWhole_ && reader.leftReusable() && !reply.value().readError) {
        idle_.keep(origin, std::move(connection));
      }
      return reply;
    }
  }

 private:
  // What a kept connection must share with the exchange: the server, and
  // the proxy and its credentials on the way.
  static std::string originOf(const Target& target, const ProxyAddress* proxy) {
    std::string origin = (target.secure ? "https://" : "http://") + target.host + ":" + target.port;
    if (proxy) {
      origin += " via " + std::to_string(static_cast<int>(proxy->kind)) + " " + proxy->host + ":" + proxy->port + " " +
                proxy->user.value_or("") + ":" + proxy->password;
    }
    return origin;
  }

  // The environment's proxy, or where it names none, the desktop's.
  Result<std::optional<ProxyAddress>> proxyFor(const Target& target) const {
    auto chosen = proxyFromEnvironment(target.secure ? "https" : "http", target.host, getEnv);
    if (!chosen.ok()) return chosen.error();
    if (chosen.value().named) return chosen.value().proxy;
    return desktopProxyFor(request_.url, deadline_);
  }

  static bool isSocks(const ProxyAddress* proxy) {
    return proxy && (proxy->kind == ProxyKind::socks5 || proxy->kind == ProxyKind::socks5h);
  }

  // A plain request through an http or https proxy is handed to the proxy
  // whole; everything else goes through a tunnel to the server.
  static bool forwardsRequests(const Target& target, const ProxyAddress* proxy) {
    return proxy && !target.secure && !isSocks(proxy);
  }

  // The connection to the server, directly or through the proxy: a SOCKS
  // proxy connects on our behalf, an http proxy (or an https one, through TLS
  // of its own) carries a plain request itself and opens a tunnel for TLS.
  Result<std::unique_ptr<Connection>> open(const Target& target, const ProxyAddress* proxy) {
    auto fd = proxy ? connectTo(proxy->host, proxy->port, deadline_) : connectTo(target.host, target.port, deadline_);
    if (!fd.ok()) return fd.error();
    if (isSocks(proxy)) {
      const SocksRequest ask{.host = target.host,
                             .port = target.port,
                             .proxyResolves = proxy->kind == ProxyKind::socks5h,
                             .user = proxy->user,
                             .password = proxy->password};
      if (Status reached = socksConnect(fd.value().get(), ask, deadline_); !reached.ok()) return reached.error();
    }
    auto connection = std::make_unique<Connection>(std::move(fd).value(), deadline_);
    const bool tlsToProxy = proxy && proxy->kind == ProxyKind::https;
    if (tlsToProxy) {
      if (Status secured = connection->secure(proxy->host, proxy->port); !secured.ok()) return secured.error();
    }
    if (!target.secure) return connection;
    if (proxy && !isSocks(proxy)) {
      if (Status tunnel = openTunnel(*connection, target, *proxy); !tunnel.ok()) return tunnel.error();
      if (tlsToProxy) connection = std::make_unique<Connection>(std::move(connection));
    }
    if (Status secured = connection->secure(target.host, target.port); !secured.ok()) return secured.error();
    return connection;
  }

  // The request's head. A plain request through a proxy names the whole
  // address, and carries the proxy's credentials.
  Result<std::string> requestHead(const Target& target, const ProxyAddress* proxy) const {
    std::string head = request_.method + " " + (proxy ? request_.url : target.path) + " HTTP/1.1\r\n";
    head += "Host: " + target.hostHeader + "\r\n";
    for (const auto& [name, value] : request_.headers) {
      if (!isToken(name) || !isFieldValue(value)) return Error("malformed request header");
      head.append(name).append(": ").append(value).append("\r\n");
    }
    if (proxy && !proxy->authorization.empty()) head += "Proxy-Authorization: " + proxy->authorization + "\r\n";
    if (request_.body) {
      if (const auto length = request_.body->length()) {
        head += "Content-Length: " + std::to_string(*length) + "\r\n";
      } else {
        head += "Transfer-Encoding: chunked\r\n";
      }
    } else if (request_.method == "POST") {
      head += "Content-Length: 0\r\n";
    }
    head += "\r\n";
    return head;
  }

  // Asks an http proxy for a tunnel to the server, for TLS to run through.
  Status openTunnel(Connection& connection, const Target& target, const ProxyAddress& proxy) {
    std::string ask =
        "CONNECT " + target.host + ":" + target.port + " HTTP/1.1\r\nHost: " + target.host + ":" + target.port + "\r\n";
    if (!proxy.authorization.empty()) ask += "Proxy-Authorization: " + proxy.authorization + "\r\n";
    ask += "\r\n";
    if (const Fault fault = connection.writeAll(ask); fault != Fault::none) return errorOf(fault);
    http::response_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.skip(true);  // a tunnel's answer has no body
    beast::flat_buffer buffer;
    if (Status head = readHead(connection, buffer, parser); !head.ok()) return head;
    const unsigned status = parser.get().result_int();
    if (status < 200 || status > 299) return Error(format("the proxy refused the connection (status %s)", status));
    return {};
  }

  // Sends the head and then the body as it is read from its source, so a
  // large scan never sits in memory whole: with its length announced when
  // the source knows it, in chunks otherwise. While the body goes out, the
  // reply is watched for: a server that answers early (a refusal of the key,
  // a body too large) is not sent the rest. Fails when the body cannot be
  // read, or not as announced; a fault of the connection is returned as a
  // value.
  Result<Fault> sendRequest(Connection& connection, const std::string& head, ReplyReader& reader) {
    sentWhole_ = false;
    if (!request_.body) {
      const Fault fault = connection.writeAll(head);
      sentWhole_ = fault == Fault::none;
      return fault;
    }
    const std::optional<std::uint64_t> length = request_.body->length();
    std::uint64_t sent = 0;
    std::string message = head;
    std::string data(kPieceSize, '\0');
    for (;;) {
      if (reader.answered()) return Fault::none;
      auto n = request_.body->read(data.data(), data.size());
      if (!n.ok()) return n.error();
      sent += n.value();
      if (length && sent > *length) return kBodyChanged;
      if (length) {
        message.append(data, 0, n.value());
      } else {
        appendChunk(message, std::string_view(data).substr(0, n.value()));
      }
      const bool last = n.value() == 0;
      if (last && length && sent != *length) return kBodyChanged;
      for (std::string_view rest = message; !rest.empty();) {
        const Fault fault = connection.write(rest, reader.watching());
        if (fault == Fault::answered) {
          if (reader.answered()) return Fault::none;
          continue;
        }
        if (fault != Fault::none) return fault;
      }
      if (last) {
        sentWhole_ = true;
        return Fault::none;
      }
      message.clear();
    }
  }

  // One chunk of a body of unknown length; the empty one ("0\r\n\r\n") ends it.
  static void appendChunk(std::string& message, std::string_view piece) {
    std::array<char, 2 * sizeof(std::size_t)> digits{};
    message.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), piece.size(), 16).ptr);
    message += "\r\n";
    message += piece;
    message += "\r\n";
  }

  const HttpExchange& request_;
  Clock::time_point deadline_;
  const BodyLimit& limit_;
  IdleConnections& idle_;
  bool sentWhole_ = false;
};

class SocketClient final : public HttpClient {
 public:
  Result<Reply> send(const HttpExchange& exchange, Clock::time_point deadline, const BodyLimit& limit) override {
    if (millisecondsLeft(deadline) == 0) return kTimedOut;
    const SigpipeHeld held;
    return Exchange(exchange, deadline, limit, idle_).run();
  }

 private:
  IdleConnections idle_;
};

}  // namespace

std::shared_ptr<HttpClient> makeHttpClient() { return std::make_shared<SocketClient>(); }

Result<Reply> readReply(UniqueFd socket, Clock::time_point deadline, const BodyLimit& limit) {
  Connection connection(std::move(socket), deadline);
  ReplyReader reader(connection);
  return reader.read(limit);
}

}  // namespace vrn
