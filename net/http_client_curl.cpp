// The Linux client: libcurl with the system's OpenSSL, certificate store and
// proxy variables. One easy handle per exchange; connections and DNS answers
// are shared between exchanges through a share handle.
//
// libcurl is loaded at the first request, not at the program's start: with
// the libraries it brings (TLS, Kerberos, LDAP, SSH and more) it would double
// what the system loads before the tray icon shows, for requests that come
// later anyway.

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/memory.h"
#include "base/shared_library_linux.h"
#include "base/text.h"
#include "net/http_client.h"

namespace vrn {

namespace {

constexpr char kCurlLibrary[] = "libcurl.so.4";

// The libcurl functions the client calls, typed after the library's own
// declarations.
struct Curl {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&curl_share_init) shareInit = nullptr;
  decltype(&curl_share_setopt) shareSetopt = nullptr;
  decltype(&curl_share_cleanup) shareCleanup = nullptr;
};

std::optional<Curl> loadCurl() {
  void* h = openSharedLibrary(kCurlLibrary);
  if (h == nullptr) return std::nullopt;
  Curl c;
  const bool found =
      resolveFunction(h, "curl_global_init", c.globalInit) && resolveFunction(h, "curl_easy_init", c.easyInit) &&
      resolveFunction(h, "curl_easy_cleanup", c.easyCleanup) && resolveFunction(h, "curl_easy_setopt", c.easySetopt) &&
      resolveFunction(h, "curl_easy_getinfo", c.easyGetinfo) &&
      resolveFunction(h, "curl_easy_perform", c.easyPerform) &&
      resolveFunction(h, "curl_easy_strerror", c.easyStrerror) &&
      resolveFunction(h, "curl_slist_append", c.slistAppend) &&
      resolveFunction(h, "curl_slist_free_all", c.slistFreeAll) && resolveFunction(h, "curl_share_init", c.shareInit) &&
      resolveFunction(h, "curl_share_setopt", c.shareSetopt) &&
      resolveFunction(h, "curl_share_cleanup", c.shareCleanup);
  if (!found || c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
  return c;
}

// libcurl, loaded and set up on the first call from any thread; null when
// the system lacks it.
const Curl* curlLibrary() {
  static const std::optional<Curl> library = loadCurl();
  return library ? &*library : nullptr;
}

// Only reached once curlLibrary() has answered.
const Curl& curl() { return *curlLibrary(); }

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl().slistFreeAll(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl().easyCleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// State of one exchange, reached from curl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  BodySource* body = nullptr;
  std::optional<Error> bodyError;

  const BodyLimit* limit = nullptr;
  int status = 0;         // status of the final reply, once its headers ended
  int pendingStatus = 0;  // status line being read
  std::string location;
  std::string pendingLocation;
  std::optional<std::size_t> allowed;  // asked once, at the first body bytes
  bool stoppedAtLimit = false;
  std::string received;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // Every reply starts afresh: an interim 100 Continue comes before the
    // real one.
    const std::size_t space = line.find(' ');
    t.pendingStatus = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    t.pendingLocation.clear();
  } else if (line == "\r\n" || line == "\n") {
    if (t.pendingStatus >= 200) {
      t.status = t.pendingStatus;
      t.location = t.pendingLocation;
    }
  } else if (const std::size_t colon = line.find(':');
             colon != std::string_view::npos && equalsIgnoreCase(line.substr(0, colon), "location")) {
    t.pendingLocation = trim(line.substr(colon + 1));
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.allowed) {
    t.allowed = (t.limit && *t.limit) ? (*t.limit)(t.status) : 0;
    // One block of the announced size (within the limit) rather than a chain
    // of doublings, which would hold up to three times a large body at once.
    curl_off_t length = -1;
    if (curl().easyGetinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      reserveForFilling(t.received, std::min<std::size_t>(static_cast<std::size_t>(length), *t.allowed));
    }
  }
  const std::size_t room = *t.allowed - t.received.size();
  if (n > room) {
    // Returning less than was given stops the transfer: the rest is never
    // read, and the connection is closed rather than drained.
    t.received.append(data, room);
    t.stoppedAtLimit = true;
    return room;
  }
  t.received.append(data, n);
  return n;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  auto n = t.body->read(buffer, size * count);
  if (!n.ok()) {
    t.bodyError = n.error();
    return CURL_READFUNC_ABORT;
  }
  return n.value();
}

// curl asks to start the body again when it resends a request on a fresh
// connection (a kept-alive one the server had closed).
int onSeek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET || !t.body->rewind()) return CURL_SEEKFUNC_CANTSEEK;
  return CURL_SEEKFUNC_OK;
}

Error exchangeError(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error("the request timed out");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error("cannot find the server");
    case CURLE_COULDNT_CONNECT:
      return Error("cannot connect to the server");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return Error("the secure connection failed");
    case CURLE_GOT_NOTHING:
      return Error("the server closed the connection");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return Error("the connection broke off");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error("malformed address");
    default: {
      std::string text = curl().easyStrerror(code);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return Error("the request failed: " + text);
    }
  }
}

// Connections and DNS answers are reused across exchanges; curl asks for a
// lock around each kind of shared data. curl takes and releases each lock in
// two separate callbacks, so they are plain std::mutexes: there is no scope
// that the lock annotations could check.
class Share {
 public:
  Share() : share_(curl().shareInit()) {
    if (!share_) return;
    curl().shareSetopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl().shareSetopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl().shareSetopt(share_, CURLSHOPT_USERDATA, this);
    curl().shareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl().shareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl().shareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    if (share_) curl().shareCleanup(share_);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks_.at(static_cast<std::size_t>(data)).unlock();
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

class CurlClient final : public HttpClient {
 public:
  Result<Reply> send(const HttpExchange& exchange, std::chrono::steady_clock::time_point deadline,
                     const BodyLimit& limit) override {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return Error("the request timed out");
    if (exchange.method != "GET" && exchange.method != "POST") return Error("unsupported request method");
    if (curlLibrary() == nullptr) return Error("libcurl cannot be loaded");

    Easy easy(curl().easyInit());
    if (!easy) return Error("cannot start a request");
    CURL* h = easy.get();
    Transfer t;
    t.easy = h;
    t.body = exchange.body;
    t.limit = &limit;

    // Headers curl would add on its own that no protocol needs: an Expect
    // would make a scan upload wait for "100 Continue", and a POST would get
    // a form content type the service must not see.
    curl_slist* raw = nullptr;
    bool ownContentType = false;
    for (const auto& [name, value] : exchange.headers) {
      raw = curl().slistAppend(raw, std::string(name).append(": ").append(value).c_str());
      ownContentType = ownContentType || equalsIgnoreCase(name, "Content-Type");
    }
    raw = curl().slistAppend(raw, "Expect:");
    raw = curl().slistAppend(raw, "Accept:");
    if (!ownContentType) raw = curl().slistAppend(raw, "Content-Type:");
    Slist headers(raw);

    curl().easySetopt(h, CURLOPT_URL, exchange.url.c_str());
    curl().easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl().easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
    curl().easySetopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl().easySetopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl().easySetopt(h, CURLOPT_HEADERDATA, &t);
    curl().easySetopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl().easySetopt(h, CURLOPT_WRITEDATA, &t);
    if (CURLSH* share = sharedData(); share != nullptr) curl().easySetopt(h, CURLOPT_SHARE, share);
    if (exchange.method == "POST") {
      curl().easySetopt(h, CURLOPT_POST, 1L);
      if (exchange.body) {
        // No size given: curl sends the body with chunked transfer encoding,
        // reading it as it goes.
        curl().easySetopt(h, CURLOPT_READFUNCTION, &onRead);
        curl().easySetopt(h, CURLOPT_READDATA, &t);
        curl().easySetopt(h, CURLOPT_SEEKFUNCTION, &onSeek);
        curl().easySetopt(h, CURLOPT_SEEKDATA, &t);
      } else {
        curl().easySetopt(h, CURLOPT_POSTFIELDS, "");
        curl().easySetopt(h, CURLOPT_POSTFIELDSIZE, 0L);
      }
    } else {
      curl().easySetopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl().easyPerform(h);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.stoppedAtLimit)) {
      if (t.bodyError) return *t.bodyError;
      if (t.status == 0) return exchangeError(code);
      // The status arrived: the caller gets the reply and what came of its
      // body, and decides whether a cut body matters.
      Reply reply{.status = t.status, .location = t.location, .body = std::move(t.received), .readError = {}};
      reply.readError = exchangeError(code);
      return reply;
    }
    if (t.status == 0) {
      long status = 0;
      curl().easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
      t.status = static_cast<int>(status);
    }
    return Reply{.status = t.status, .location = t.location, .body = std::move(t.received), .readError = {}};
  }

 private:
  // Made at the first exchange, once libcurl is there.
  CURLSH* sharedData() {
    std::call_once(shareMade_, [this] { share_.emplace(); });
    return share_->handle();
  }

  std::once_flag shareMade_;
  std::optional<Share> share_;
};

}  // namespace

std::shared_ptr<HttpClient> makeHttpClient() { return std::make_shared<CurlClient>(); }

}  // namespace vrn
