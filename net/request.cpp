#include "net/request.h"

#include <new>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/version.h"
#include "net/url_text.h"

namespace vrn {

namespace {

constexpr int kMaxRedirects = 10;
constexpr std::string_view kScanPath = "/api/v1/scans";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string defaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

// An absolute http or https address taken apart as far as redirects and the
// key's travels need it: the origin, and the rest as sent on the wire.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals keep their brackets
  std::string port;    // as written; empty for the scheme's default
  std::string rest;    // path and query, beginning with "/"

  std::string text() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port) + rest; }
  std::string effectivePort() const { return port.empty() ? defaultPort(scheme) : port; }
  bool sameOrigin(const Url& other) const {
    return scheme == other.scheme && host == other.host && effectivePort() == other.effectivePort();
  }
};

// Length of a leading "scheme:" (without the colon), or 0 when there is none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::string_view withoutFragment(std::string_view text) { return text.substr(0, text.find('#')); }

// Resolves "." and ".." in the path part, so a relative Location cannot climb
// out of the root and the address sent is the one a browser would send.
std::string removeDotSegments(std::string_view rest) {
  const std::size_t queryAt = rest.find('?');
  const std::string_view path = rest.substr(0, queryAt);
  const std::string_view query = queryAt == std::string_view::npos ? std::string_view() : rest.substr(queryAt);
  std::vector<std::string_view> out;
  std::size_t start = 1;  // past the leading "/"
  bool trailingSlash = false;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    start = end + 1;
  }
  std::string result;
  for (std::string_view segment : out) {
    result += '/';
    result += segment;
  }
  if (result.empty() || trailingSlash) result += '/';
  result += query;
  return result;
}

std::optional<Url> parseUrl(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  const std::size_t colon = schemeLength(text);
  if (colon == 0 || text.substr(colon, 3) != "://") return std::nullopt;
  Url url;
  url.scheme = lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  text = withoutFragment(text.substr(colon + 3));
  const std::size_t authorityEnd = std::min(text.find_first_of("/?"), text.size());
  std::string_view authority = text.substr(0, authorityEnd);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view portText;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::nullopt;
    if (!after.empty()) portText = after.substr(1);
    authority = authority.substr(0, close + 1);
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    portText = authority.substr(c + 1);
    authority = authority.substr(0, c);
  }
  const bool bracketed = !authority.empty() && authority[0] == '[';
  if (authority.empty() || (!bracketed && authority.find(':') != std::string_view::npos)) return std::nullopt;
  if (!portText.empty()) {
    const std::optional<unsigned> value = portNumber(portText);
    if (!value) return std::nullopt;
    // "http://host:80" and "http://host" are one origin.
    if (std::to_string(*value) != defaultPort(url.scheme)) url.port = std::to_string(*value);
  }
  url.host = lower(authority);
  const std::string_view rest = text.substr(authorityEnd);
  url.rest = removeDotSegments(rest.empty() || rest[0] == '?' ? "/" + std::string(rest) : std::string(rest));
  return url;
}

// The address a Location names, relative ones resolved against the address
// that answered. Nothing when it is no http or https address.
std::optional<Url> resolveLocation(const Url& base, std::string_view location) {
  const std::string trimmed = trim(location);
  const std::string_view ref = withoutFragment(trimmed);
  if (schemeLength(ref) != 0) return parseUrl(ref);
  if (ref.starts_with("//")) return parseUrl(base.scheme + ":" + std::string(ref));
  const std::string origin = base.scheme + "://" + base.host + (base.port.empty() ? "" : ":" + base.port);
  const std::string_view basePath = std::string_view(base.rest).substr(0, base.rest.find('?'));
  std::string rest;
  if (ref.empty()) {
    rest = base.rest;
  } else if (ref[0] == '/') {
    rest = ref;
  } else if (ref[0] == '?') {
    rest = std::string(basePath) + std::string(ref);
  } else {
    rest = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(ref);
  }
  return parseUrl(origin + rest);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 301, 302 and 303 turn a POST into a GET, as browsers do; 307 and 308 ask
// for the same request again.
bool keepsMethod(int status) { return status == 307 || status == 308; }

// The client's answer, or an error when memory ran out on the way: the
// caller reports it as it does any failed exchange, where the exception
// would have ended its job unseen.
Result<Reply> sendCatchingExhaustion(HttpClient& client, const HttpExchange& exchange,
                                     std::chrono::steady_clock::time_point deadline, const BodyLimit& limit) {
  try {
    return client.send(exchange, deadline, limit);
  } catch (const std::bad_alloc&) {
    return Error("not enough memory");
  }
}

}  // namespace

Result<Reply> request(const ServiceConnection& service, const RequestSpec& call) {
  const auto deadline = std::chrono::steady_clock::now() + service.timeout;
  const std::optional<Url> base = parseUrl(service.site + std::string(call.path));
  if (!base) return Error("malformed address");
  if (!service.client) return Error("no connection to the service");

  std::string method(call.method);
  BodySource* body = call.body;
  bool contentType = method == "POST" && call.path != kScanPath;
  // Once a hop has left the service's origin the key stays behind, even if a
  // later hop comes back.
  bool withKey = !call.key.empty();
  Url url = *base;
  // Rewinding a body that has not been read changes nothing; it tells whether
  // a 307 or 308 could send it again.
  const bool canResend = body == nullptr || body->rewind();

  for (int redirects = 0;; ++redirects) {
    withKey = withKey && url.sameOrigin(*base);
    HttpExchange exchange{.method = method, .url = url.text(), .headers = {}, .body = body};
    exchange.headers.emplace_back("User-Agent", "VRN-Companion/" + programVersion());
    if (contentType) exchange.headers.emplace_back("Content-Type", "application/json");
    if (withKey) exchange.headers.emplace_back("Authorization", "Bearer " + std::string(call.key));

    // A redirect that will be followed needs none of its body; one that will
    // not is handed back to the caller, who chose a limit for its status.
    const BodyLimit limit = [&](int status) -> std::size_t {
      if (isRedirect(status) && (method == "GET" || !keepsMethod(status) || canResend)) return 0;
      return call.limit ? call.limit(status) : 0;
    };
    auto sent = sendCatchingExhaustion(*service.client, exchange, deadline, limit);
    if (!sent.ok()) return sent.error();
    Reply reply = std::move(sent).value();
    if (!isRedirect(reply.status) || reply.location.empty()) return reply;

    const std::optional<Url> next = resolveLocation(url, reply.location);
    if (!next) return reply;
    // Once secure, an exchange stays so: what it sends and what comes back
    // would otherwise travel readable and changeable.
    if (url.scheme == "https" && next->scheme == "http") return Error("refused a redirect to an insecure address");
    if (keepsMethod(reply.status)) {
      // A body goes only where it was meant to go: a text body may be a
      // secret (the pairing claim's).
      if (body != nullptr && (!next->sameOrigin(url) || !body->rewind())) return reply;
    } else if (method == "POST") {
      method = "GET";
      body = nullptr;
      contentType = false;
    }
    if (redirects == kMaxRedirects) return Error("stopped after 10 redirects");
    url = *next;
  }
}

}  // namespace vrn
