#include "net/environment_proxy.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "base/base64.h"
#include "base/text.h"
#include "net/url_text.h"

namespace vrn {

namespace {

// A proxy named without a port listens where curl expects it.
constexpr std::string_view kDefaultProxyPort = "1080";
constexpr std::string_view kDefaultTlsProxyPort = "443";

// The first variable that is set and not empty.
std::optional<std::string> firstSet(const EnvironmentLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = lookup(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Four decimal numbers up to 255 with dots between, without leading zeros:
// the only way an IPv4 address is written in an address.
std::optional<std::uint32_t> ipv4Address(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
    const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    unsigned value = 0;
    if (digits == 0 || digits > 3 || (digits > 1 && text[0] == '0')) return std::nullopt;
    std::from_chars(text.data(), text.data() + digits, value);
    if (value > 255) return std::nullopt;
    address = address << 8 | value;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

// An entry against an IPv4 address: the same address, or a range written
// with the number of leading bits that count ("10.0.0.0/8"). As curl reads
// it, a count of 0 or one that is not a number asks for the whole address,
// and one above 32 matches nothing.
bool coversAddress(std::uint32_t host, std::string_view entry) {
  unsigned bits = 0;
  if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    const std::string_view count = entry.substr(slash + 1);
    const auto parsed = std::from_chars(count.data(), count.data() + count.size(), bits);
    if (parsed.ec != std::errc()) bits = 0;
    entry = entry.substr(0, slash);
  }
  const std::optional<std::uint32_t> network = ipv4Address(entry);
  if (!network || bits > 32) return false;
  if (bits == 0 || bits == 32) return *network == host;
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
  return ((*network ^ host) & mask) == 0;
}

// An entry against a name: the name itself or a domain it lies in
// ("example.com" and ".example.com" both cover "api.example.com"), without
// regard to case or a trailing dot on either.
bool coversName(std::string_view name, std::string_view entry) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty() || entry.size() > name.size()) return false;
  if (entry.size() == name.size()) return equalsIgnoreCase(entry, name);
  return name[name.size() - entry.size() - 1] == '.' &&
         equalsIgnoreCase(name.substr(name.size() - entry.size()), entry);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// True when no_proxy exempts the host. Its entries are separated by commas
// or blanks; "*" alone exempts every host, and as one entry among others
// nothing. An IPv4 host is matched by address or range, never by a tail of
// its digits ("1" does not cover 127.0.0.1); any other host, an IPv6 address
// too, by name.
bool bypassesProxy(std::string_view host, std::string_view noProxy) {
  if (noProxy == "*") return true;
  host = withoutBrackets(host);
  const std::optional<std::uint32_t> address = ipv4Address(host);
  if (!address && host.ends_with('.')) host.remove_suffix(1);
  std::size_t at = 0;
  while (at < noProxy.size()) {
    while (at < noProxy.size() && (isBlank(noProxy[at]) || noProxy[at] == ',')) ++at;
    const std::size_t start = at;
    while (at < noProxy.size() && !isBlank(noProxy[at]) && noProxy[at] != ',') ++at;
    const std::string_view entry = noProxy.substr(start, at - start);
    if (entry.empty()) continue;
    if (address ? coversAddress(*address, entry) : coversName(host, entry)) return true;
  }
  return false;
}

std::optional<ProxyKind> kindOf(std::string_view scheme, bool socksResolvesRemotely) {
  if (equalsIgnoreCase(scheme, "http")) return ProxyKind::http;
  if (equalsIgnoreCase(scheme, "https")) return ProxyKind::https;
  if (equalsIgnoreCase(scheme, "socks5h")) return ProxyKind::socks5h;
  if (equalsIgnoreCase(scheme, "socks5")) return socksResolvesRemotely ? ProxyKind::socks5h : ProxyKind::socks5;
  return std::nullopt;
}

// Splits "host[:port]" (the host an IPv6 literal in brackets) into the
// address.
Status takeHostAndPort(std::string_view authority, ProxyAddress& proxy, const Error& malformed) {
  std::string_view port;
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
  if (bracketed ? authority.size() < 3 || !authority.ends_with(']')
                : authority.empty() || authority.find_first_of(":[]") != std::string_view::npos) {
    return malformed;
  }
  if (!port.empty() && !portNumber(port)) return malformed;
  proxy.host = authority;
  if (!port.empty()) proxy.port = port;
  return {};
}

}  // namespace

Result<ProxyAddress> parseProxyAddress(std::string_view text, bool socksResolvesRemotely) {
  const Error malformed("the proxy's address is malformed");
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return malformed;
  }
  ProxyAddress proxy;
  if (const std::size_t colon = text.find("://"); colon != std::string_view::npos) {
    const auto kind = kindOf(text.substr(0, colon), socksResolvesRemotely);
    if (!kind) return Error("the proxy's kind is not supported");
    proxy.kind = *kind;
    text.remove_prefix(colon + 3);
  }
  proxy.port = proxy.kind == ProxyKind::https ? kDefaultTlsProxyPort : kDefaultProxyPort;
  std::string_view authority = text.substr(0, text.find('/'));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    const std::size_t colon = credentials.find(':');
    auto user = percentDecode(credentials.substr(0, colon), false);
    auto password = percentDecode(colon == std::string_view::npos ? "" : credentials.substr(colon + 1), false);
    if (!user || !password) return malformed;
    proxy.authorization = "Basic " + base64Encode(*user + ":" + *password);
    proxy.user = std::move(*user);
    proxy.password = std::move(*password);
    authority.remove_prefix(at + 1);
  }
  if (Status split = takeHostAndPort(authority, proxy, malformed); !split.ok()) return split.error();
  return proxy;
}

Result<ProxyChoice> proxyFromEnvironment(std::string_view scheme, std::string_view host,
                                         const EnvironmentLookup& lookup) {
  const std::optional<std::string> named =
      scheme == "https" ? firstSet(lookup, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                        : firstSet(lookup, {"http_proxy", "all_proxy", "ALL_PROXY"});
  if (!named) return ProxyChoice{};
  if (const auto noProxy = firstSet(lookup, {"no_proxy", "NO_PROXY"}); noProxy && bypassesProxy(host, *noProxy)) {
    return ProxyChoice{.named = true, .proxy = std::nullopt};
  }
  auto proxy = parseProxyAddress(*named);
  if (!proxy.ok()) return proxy.error();
  return ProxyChoice{.named = true, .proxy = std::move(proxy).value()};
}

}  // namespace vrn
