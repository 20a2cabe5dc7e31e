// The Windows client: WinHTTP with the system's proxy settings and
// certificate store. One session for the whole program; WinHTTP pools its
// connections per session.

#include "net/http_client_winhttp.h"

// <winsock2.h> must come before <windows.h>.
#include <winsock2.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/mutex.h"
#include "base/text.h"
#include "base/wide_text_win.h"
#include "net/http_client.h"

namespace vrn {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPieceSize = 64u << 10;
constexpr std::chrono::milliseconds kWatchdogGrace{250};

class Handle {
 public:
  explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_) WinHttpCloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // For a handle that something else has closed already.
  void forget() { handle_ = nullptr; }

 private:
  HINTERNET handle_;
};

Error exchangeError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return Error("the request timed out");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Error("cannot find the server");
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return Error("cannot connect to the server");
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return secureFailureError(SecureFailure::authority);
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return secureFailureError(SecureFailure::dates);
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return secureFailureError(SecureFailure::name);
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return Error("the secure connection failed");
    case WSAETIMEDOUT:
      return Error("the request timed out");
    case WSAECONNREFUSED:
      return Error("cannot connect to the server");
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return Error("the connection broke off");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return Error("the server sent an invalid reply");
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return Error("malformed address");
    default:
      return Error(format("the request failed (error %d)", static_cast<long long>(code)));
  }
}

// WinHTTP says only "secure failure" as the call's error and tells the
// reason to a status callback; the request's context value points at the
// flags to collect.
void CALLBACK noteSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || information == nullptr ||
      length < sizeof(DWORD)) {
    return;
  }
  *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(information);
}

// Every blocking call gets the time left as its own time-out, but not every
// step honours one (name resolution, a proxy's script), so past the deadline
// the request handle is closed, which ends whatever call is waiting on it.
class Watchdog {
 public:
  Watchdog(HINTERNET request, Clock::time_point deadline)
      : thread_([this, request, deadline] {
          MutexLock lock(mutex_);
          while (!done_ && wake_.waitUntil(mutex_, deadline)) {
          }
          if (!done_) {
            fired_ = true;
            WinHttpCloseHandle(request);
          }
        }) {}
  ~Watchdog() { stop(); }

  // Ends the watch; true when the handle was closed meanwhile.
  bool stop() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      done_ = true;
    }
    wake_.notifyAll();
    if (thread_.joinable()) thread_.join();
    return fired();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  bool fired() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return fired_;
  }

 private:
  Mutex mutex_;
  CondVar wake_;
  bool done_ GUARDED_BY(mutex_) = false;
  bool fired_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last: starts once the members above exist
};

// Automatic proxy (Windows 8.1 and later) follows the system's proxy settings
// and scripts; where it is unknown the older default serves.
HINTERNET openSession() {
  HINTERNET session = WinHttpOpen(L"VRN-Companion", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session) return session;
  return WinHttpOpen(L"VRN-Companion", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(BodyFraming framing, bool unreachedLength)
      : session_(openSession()), framing_(framing), unreachedLength_(unreachedLength) {}

  Result<Reply> send(const HttpExchange& exchange, Clock::time_point deadline, const BodyLimit& limit) override {
    if (Clock::now() >= deadline) return Error("the request timed out");
    if (!session_) return Error("cannot start a request");
    if (exchange.method != "GET" && exchange.method != "POST") return Error("unsupported request method");

    std::wstring url = toWide(exchange.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0) {
      return Error("malformed address");
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    Handle connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return exchangeError(GetLastError());
    Handle request(WinHttpOpenRequest(connection.get(), toWide(exchange.method).c_str(), target.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return exchangeError(GetLastError());
    HINTERNET h = request.get();

    // The request layer follows redirects itself, so that it decides where
    // the key goes; cookies the service never relies on.
    DWORD redirects = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &redirects, sizeof(redirects))) {
      return exchangeError(GetLastError());
    }
    DWORD cookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &cookies, sizeof(cookies));

    for (const auto& [name, value] : exchange.headers) {
      const std::wstring line = toWide(name + ": " + value);
      if (!WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(-1),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return exchangeError(GetLastError());
      }
    }
    const bool chunked = exchange.body != nullptr && framing_ == BodyFraming::chunked;
    if (chunked && !WinHttpAddRequestHeaders(h, L"Transfer-Encoding: chunked", static_cast<DWORD>(-1),
                                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return exchangeError(GetLastError());
    }

    DWORD secureFlags = 0;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secureFlags);
    if (WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
      WinHttpSetStatusCallback(h, noteSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    }

    // WinHTTP's own time-outs normally end a call first; the watchdog acts a
    // little later, only where they did not.
    Watchdog watchdog(h, deadline + kWatchdogGrace);
    Result<Reply> result = exchangeOn(h, exchange, chunked, unreachedLength_, deadline, limit, watchdog);
    if (watchdog.stop()) request.forget();
    if (!result.ok() && secureFlags != 0 && result.error().sameAs(secureFailureError(SecureFailure::other))) {
      return secureFailureError(secureFailureOf(secureFlags));
    }
    return result;
  }

 private:
  // Gives the call about to be made the time that is left; false when none is.
  static bool allowRemaining(HINTERNET h, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
    DWORD value = static_cast<DWORD>(ms);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof(value));
    return true;
  }

  static bool writeAll(HINTERNET h, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      if (!WinHttpWriteData(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written)) return false;
      done += written;
    }
    return true;
  }

  // Chunked framing of our own: WinHTTP sends a body of unknown length as it
  // is written and leaves the framing to the caller.
  static std::optional<Error> sendChunked(HINTERNET h, BodySource& body, Clock::time_point deadline) {
    std::string buffer(kPieceSize, '\0');
    for (;;) {
      auto n = body.read(buffer.data(), buffer.size());
      if (!n.ok()) return n.error();
      if (!allowRemaining(h, deadline)) return Error("the request timed out");
      char size[32];
      std::snprintf(size, sizeof(size), "%zx\r\n", n.value());
      std::string piece = size;
      piece.append(buffer.data(), n.value());
      piece += "\r\n";
      if (!writeAll(h, piece)) return exchangeError(GetLastError());
      if (n.value() == 0) return std::nullopt;
    }
  }

  // Exactly the announced bytes, unframed. A file that grew or shrank since
  // its length was taken fails the request rather than send other bytes
  // than announced.
  static std::optional<Error> sendAnnounced(HINTERNET h, BodySource& body, std::uint64_t length,
                                            Clock::time_point deadline) {
    std::string buffer(kPieceSize, '\0');
    std::uint64_t sent = 0;
    for (;;) {
      auto n = body.read(buffer.data(), buffer.size());
      if (!n.ok()) return n.error();
      if (n.value() == 0) break;
      sent += n.value();
      if (sent > length) break;
      if (!allowRemaining(h, deadline)) return Error("the request timed out");
      if (!writeAll(h, std::string(buffer.data(), n.value()))) return exchangeError(GetLastError());
    }
    if (sent != length) return Error("the file changed while it was sent");
    return std::nullopt;
  }

  // The length WinHTTP is told: "unknown" for a chunked body, the body's own
  // otherwise, 0 for none.
  static Result<DWORD> announcedLength(const HttpExchange& exchange, bool chunked, bool unreachedLength) {
    if (exchange.body == nullptr) return DWORD{0};
    if (chunked) return unreachedLength ? DWORD{0x7fffffff} : DWORD{WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH};
    const auto length = exchange.body->length();
    if (!length) return Error("cannot send a body of unknown length");
    if (*length >= 0xffffffffu) return Error("the file is too large to send");
    return static_cast<DWORD>(*length);
  }

  static Result<Reply> exchangeOn(HINTERNET h, const HttpExchange& exchange, bool chunked, bool unreachedLength,
                                  Clock::time_point deadline, const BodyLimit& limit, Watchdog& watchdog) {
    const auto failed = [&]() -> Error {
      const DWORD code = GetLastError();
      return watchdog.fired() ? Error("the request timed out") : exchangeError(code);
    };
    if (!allowRemaining(h, deadline)) return Error("the request timed out");
    const Result<DWORD> length = announcedLength(exchange, chunked, unreachedLength);
    if (!length.ok()) return length.error();
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, length.value(), 0)) {
      return failed();
    }
    if (exchange.body != nullptr) {
      const std::optional<Error> error = chunked ? sendChunked(h, *exchange.body, deadline)
                                                 : sendAnnounced(h, *exchange.body, length.value(), deadline);
      if (error) return watchdog.fired() ? Error("the request timed out") : *error;
    }
    if (!allowRemaining(h, deadline)) return Error("the request timed out");
    if (watchdog.fired() || !WinHttpReceiveResponse(h, nullptr)) return failed();

    Reply reply;
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return failed();
    }
    // Below 100 no status is defined, and 0 stands for a failed exchange
    // above this client.
    if (status < 100) return exchangeError(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    reply.status = static_cast<int>(status);
    size = 0;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                             WINHTTP_NO_HEADER_INDEX) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
      std::wstring location(size / sizeof(wchar_t) + 1, L'\0');
      size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
      if (WinHttpQueryHeaders(h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(), &size,
                              WINHTTP_NO_HEADER_INDEX)) {
        location.resize(size / sizeof(wchar_t));
        reply.location = trim(fromWide(location));
      }
    }

    // Reading stops at the limit; the rest of the body stays unread and the
    // connection is closed with the request handle.
    const std::size_t allowed = limit ? limit(reply.status) : 0;
    std::string buffer(kPieceSize, '\0');
    while (reply.body.size() < allowed) {
      if (!allowRemaining(h, deadline)) {
        reply.readError = Error("the request timed out");
        break;
      }
      // Asking what has arrived first makes a read return what is there
      // rather than wait for a full buffer, so a body that stalls keeps its
      // first bytes.
      DWORD available = 0;
      if (watchdog.fired() || !WinHttpQueryDataAvailable(h, &available)) {
        reply.readError = failed();
        break;
      }
      if (available == 0) break;
      DWORD got = 0;
      const auto want = static_cast<DWORD>(
          std::min({buffer.size(), allowed - reply.body.size(), static_cast<std::size_t>(available)}));
      if (watchdog.fired() || !WinHttpReadData(h, buffer.data(), want, &got)) {
        reply.readError = failed();
        break;
      }
      if (got == 0) break;
      reply.body.append(buffer.data(), got);
    }
    return reply;
  }

  Handle session_;
  const BodyFraming framing_;
  const bool unreachedLength_;
};

}  // namespace

SecureFailure secureFailureOf(unsigned long flags) {
  // A wrong clock is the likeliest cause a player can mend, an intercepting
  // proxy (an authority the system does not trust) the next.
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return SecureFailure::dates;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return SecureFailure::authority;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return SecureFailure::name;
  return SecureFailure::other;
}

BodyFraming bodyFraming(bool underWine) { return underWine ? BodyFraming::knownLength : BodyFraming::chunked; }

bool runsUnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

std::shared_ptr<HttpClient> makeWinHttpClient(BodyFraming framing, bool unreachedLength) {
  return std::make_shared<WinHttpClient>(framing, unreachedLength);
}

std::shared_ptr<HttpClient> makeHttpClient() { return makeWinHttpClient(bodyFraming(runsUnderWine())); }

}  // namespace vrn
