#include "net/environment_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace vrn {
namespace {

// Which proxy a request takes, or why none can be taken, for the variables
// set. The expected text is "host:port", "host:port auth", "direct" or
// "error: ...".
TEST(EnvironmentProxy, ChosenAsCommandLineToolsChooseIt) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string scheme;
    std::string host;
    std::string want;
  };
  const Case cases[] = {
      {{}, "https", "api.varnhold.example", "direct"},
      {{{"http_proxy", "http://proxy.lan:3128"}}, "http", "a.example", "proxy.lan:3128"},
      {{{"http_proxy", "http://proxy.lan:3128"}}, "https", "a.example", "direct"},
      // Upper-case HTTP_PROXY may come from a request header under CGI.
      {{{"HTTP_PROXY", "http://proxy.lan:3128"}}, "http", "a.example", "direct"},
      {{{"HTTPS_PROXY", "proxy.lan:8080/"}}, "https", "a.example", "proxy.lan:8080"},
      {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://high:2"}}, "https", "a.example", "low:1"},
      {{{"ALL_PROXY", "http://all.lan"}}, "https", "a.example", "all.lan:1080"},
      {{{"https_proxy", "http://[::1]:8888"}}, "https", "a.example", "[::1]:8888"},
      {{{"https_proxy", "http://ann:p%40ss@proxy.lan:8080"}},
       "https",
       "a.example",
       "proxy.lan:8080 Basic YW5uOnBAc3M="},
      // no_proxy: a host, a domain with or without its dot, every host.
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "localhost, .example.org"}}, "https", "api.example.org", "direct"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.org"}}, "https", "example.org", "direct"},
      {{{"https_proxy", "http://p:1"}, {"NO_PROXY", "example.org"}}, "https", "api.example.org", "direct"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.org"}}, "https", "badexample.org", "p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https", "a.example", "direct"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "::1"}}, "https", "[::1]", "direct"},
      {{{"https_proxy", "socks5://p:1"}}, "https", "a.example", "error: only http proxies are supported"},
      {{{"https_proxy", "http://p:99999"}}, "https", "a.example", "error: the proxy's address is malformed"},
      {{{"https_proxy", "http://:8080"}}, "https", "a.example", "error: the proxy's address is malformed"},
      {{{"https_proxy", "http://p q:1"}}, "https", "a.example", "error: the proxy's address is malformed"},
  };
  for (const Case& c : cases) {
    std::string set;
    for (const auto& [name, value] : c.environment) set.append(name).append("=").append(value).append(" ");
    SCOPED_TRACE(set + c.scheme + "://" + c.host);
    const auto proxy = proxyFromEnvironment(c.scheme, c.host, [&](const std::string& name) {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    std::string got;
    if (!proxy.ok()) {
      got = "error: " + proxy.error().message();
    } else if (!proxy.value()) {
      got = "direct";
    } else {
      got = proxy.value()->host + ":" + proxy.value()->port;
      if (!proxy.value()->authorization.empty()) got += " " + proxy.value()->authorization;
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace vrn
