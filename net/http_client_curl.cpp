// The Linux client: libcurl with the system's OpenSSL, certificate store and
// proxy variables. One easy handle per exchange; connections and DNS answers
// are shared between exchanges through a share handle.

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "net/http_client.h"

namespace vrn {

namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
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
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      t.received.reserve(std::min<std::size_t>(static_cast<std::size_t>(length), *t.allowed));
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
      std::string text = curl_easy_strerror(code);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return Error("the request failed: " + text);
    }
  }
}

// Connections and DNS answers are reused across exchanges; curl asks for a
// lock around each kind of shared data.
class Share {
 public:
  Share() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    if (share_) curl_share_cleanup(share_);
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

    Easy easy(curl_easy_init());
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
      raw = curl_slist_append(raw, (name + ": " + value).c_str());
      ownContentType = ownContentType || equalsIgnoreCase(name, "Content-Type");
    }
    raw = curl_slist_append(raw, "Expect:");
    raw = curl_slist_append(raw, "Accept:");
    if (!ownContentType) raw = curl_slist_append(raw, "Content-Type:");
    Slist headers(raw);

    curl_easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (share_.handle()) curl_easy_setopt(h, CURLOPT_SHARE, share_.handle());
    if (exchange.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      if (exchange.body) {
        // No size given: curl sends the body with chunked transfer encoding,
        // reading it as it goes.
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &t);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &onSeek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
      } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
      }
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(h);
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
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      t.status = static_cast<int>(status);
    }
    return Reply{.status = t.status, .location = t.location, .body = std::move(t.received), .readError = {}};
  }

 private:
  Share share_;
};

}  // namespace

std::shared_ptr<HttpClient> makeHttpClient() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  return std::make_shared<CurlClient>();
}

}  // namespace vrn
