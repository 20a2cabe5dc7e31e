#pragma once
// The proxy a Linux program takes from its environment, read the way curl and
// most command-line tools read it: http_proxy for http addresses (lower case
// only, since a CGI server sets HTTP_PROXY from a request header),
// https_proxy or HTTPS_PROXY for https ones, all_proxy or ALL_PROXY for
// either, and no_proxy or NO_PROXY for the hosts reached directly.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vrn {

struct ProxyAddress {
  std::string host;  // IPv6 literals keep their brackets
  std::string port;
  // "Basic ..." when the proxy's address carries a user and password.
  std::string authorization;
};

// Reads one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The proxy for a request to `host` by `scheme` ("http" or "https"):
// nothing for a direct connection, an error when the variable names a proxy
// the client cannot speak to (only http proxies are spoken to).
Result<std::optional<ProxyAddress>> proxyFromEnvironment(std::string_view scheme, std::string_view host,
                                                         const EnvironmentLookup& lookup);

}  // namespace vrn
