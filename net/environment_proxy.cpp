/*
 * Picks the proxy for one request from variables read through a caller-supplied lookup. The first
 * variable with a non-blank value wins, then the no_proxy list can veto it for the host, and what
 * remains is split into host, port and ready-made credentials. Nothing is kept between calls, so a
 * changed environment counts from the next request.
 */
#include "net/environment_proxy.h"

#include <initializer_list>

#include "base/base64.h"
#include "base/text.h"
#include "net/url_text.h"

namespace vrn {

namespace {

// A proxy named without a port listens where curl expects it.
constexpr std::string_view kDefaultProxyPort = "1080";

// A blank value counts as unset, so the search moves on to the next name; order in the list is
// precedence.
std::optional<std::string> firstSet(const EnvironmentLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = lookup(name); value && !trim(*value).empty()) return trim(*value);
  }
  return std::nullopt;
}

// True when an entry of no_proxy names the host or a domain it lies in:
// "example.com" and ".example.com" both cover "api.example.com"; "*" covers
// every host.
bool bypassesProxy(std::string_view host, std::string_view noProxy) {
  host = withoutBrackets(host);
  for (std::size_t start = 0; start <= noProxy.size();) {
    std::size_t end = noProxy.find(',', start);
    if (end == std::string_view::npos) end = noProxy.size();
    const std::string item = trim(noProxy.substr(start, end - start));
    // When no comma is left, end is the list's size, so this steps past it and ends the loop.
    start = end + 1;
    std::string_view entry = item;
    if (entry == "*") return true;
    while (entry.starts_with('.')) entry.remove_prefix(1);
    entry = withoutBrackets(entry);
    if (entry.empty() || entry.size() > host.size()) continue;
    const std::string_view tail = host.substr(host.size() - entry.size());
    if (!equalsIgnoreCase(tail, entry)) continue;
    // The match must be the whole host or start after a dot: "example.com" covers
    // "api.example.com" (a dot at index 3) but not "notexample.com".
    if (tail.size() == host.size() || host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

Result<ProxyAddress> parseProxy(std::string_view text) {
  const Error malformed("the proxy's address is malformed");
  for (char c : text) {
    // Without the cast, bytes above 0x7f would be negative where char is signed, and be refused
    // here.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return malformed;
  }
  if (const std::size_t colon = text.find("://"); colon != std::string_view::npos) {
    if (!equalsIgnoreCase(text.substr(0, colon), "http")) return Error("only http proxies are supported");
    text.remove_prefix(colon + 3);
  }
  std::string_view authority = text.substr(0, text.find('/'));
  ProxyAddress proxy;
  // The last '@' separates, so a password may hold one: "bob:a@b@proxy:3128" gives "bob:a@b" and
  // "proxy:3128".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    auto credentials = percentDecode(authority.substr(0, at), false);
    if (!credentials) return malformed;
    // Basic credentials need a colon even without a password: "bob" becomes "bob:".
    if (credentials->find(':') == std::string::npos) credentials->push_back(':');
    proxy.authorization = "Basic " + base64Encode(*credentials);
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  // The colons inside an IPv6 literal are not port separators: "[::1]:3128" gives "[::1]" and
  // "3128".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return malformed;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || after.size() == 1)) return malformed;
    if (!after.empty()) port = after.substr(1);
    authority = authority.substr(0, close + 1);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  const bool bracketed = authority.starts_with('[');
  // Refuses "[]" and an IPv6 address without brackets: "::1" was cut to ":" above.
  if (bracketed ? authority.size() < 3 || !authority.ends_with(']')
                : authority.empty() || authority.find_first_of(":[]") != std::string_view::npos) {
    return malformed;
  }
  if (!port.empty() && !portNumber(port)) return malformed;
  proxy.host = authority;
  proxy.port = port.empty() ? kDefaultProxyPort : port;
  return proxy;
}

}  // namespace

Result<std::optional<ProxyAddress>> proxyFromEnvironment(std::string_view scheme, std::string_view host,
                                                         const EnvironmentLookup& lookup) {
  const std::optional<std::string> named =
      scheme == "https" ? firstSet(lookup, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                        : firstSet(lookup, {"http_proxy", "all_proxy", "ALL_PROXY"});
  if (!named) return std::optional<ProxyAddress>();
  // Checked before parsing, so a malformed proxy address is no error for a host reached directly.
  if (const auto noProxy = firstSet(lookup, {"no_proxy", "NO_PROXY"}); noProxy && bypassesProxy(host, *noProxy)) {
    return std::optional<ProxyAddress>();
  }
  auto proxy = parseProxy(*named);
  if (!proxy.ok()) return proxy.error();
  return std::optional<ProxyAddress>(std::move(proxy).value());
}

}  // namespace vrn
