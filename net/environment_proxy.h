#pragma once
// The proxy a Linux program takes from its environment, read the way curl
// reads it: http_proxy for http addresses (lower case only, since a CGI
// server sets HTTP_PROXY from a request header), https_proxy or HTTPS_PROXY
// for https ones, all_proxy or ALL_PROXY for either, and no_proxy or
// NO_PROXY for the hosts reached directly. An empty variable counts as unset.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vrn {

enum class ProxyKind {
  http,     // requests in full, or CONNECT for a tunnel
  https,    // the same inside TLS to the proxy
  socks5,   // SOCKS 5, the server's name looked up here
  socks5h,  // SOCKS 5, the name looked up by the proxy
};

struct ProxyAddress {
  ProxyKind kind = ProxyKind::http;
  std::string host;  // IPv6 literals keep their brackets
  std::string port;
  // The user and password the proxy's address carries, decoded; for an
  // http or https proxy also as Basic credentials ("Basic ...").
  std::optional<std::string> user;
  std::string password;
  std::string authorization;
};

// Reads one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct ProxyChoice {
  // A variable names a proxy for the scheme (whether or not no_proxy then
  // exempts the host); otherwise the desktop's own setting may name one.
  bool named = false;
  // Nothing: connect directly.
  std::optional<ProxyAddress> proxy;
};

// The proxy for a request to `host` by `scheme` ("http" or "https"), or an
// error when the variable names one the client cannot speak to.
Result<ProxyChoice> proxyFromEnvironment(std::string_view scheme, std::string_view host,
                                         const EnvironmentLookup& lookup);

// A proxy's address as curl and the desktop's settings write it:
// [scheme://][user[:password]@]host[:port][/], the scheme http when none is
// given. `socksResolvesRemotely` makes a socks5 proxy look the server's name
// up itself, as the desktop's own programs have it.
Result<ProxyAddress> parseProxyAddress(std::string_view text, bool socksResolvesRemotely = false);

}  // namespace vrn
