#include "net/environment_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace vrn {
namespace {

std::string describe(const Result<ProxyChoice>& choice) {
  if (!choice.ok()) return "error: " + choice.error().message();
  if (!choice.value().named) return "unnamed";
  if (!choice.value().proxy) return "direct";
  const ProxyAddress& proxy = *choice.value().proxy;
  static const char* const kinds[] = {"http", "https", "socks5", "socks5h"};
  std::string text = std::string(kinds[static_cast<int>(proxy.kind)]) + " " + proxy.host + ":" + proxy.port;
  if (proxy.user) text += " " + *proxy.user + "/" + proxy.password + " " + proxy.authorization;
  return text;
}

// Which proxy a request takes, or why none can be taken, for the variables
// set, as curl decides it. "unnamed" leaves it to the desktop's setting.
TEST(EnvironmentProxy, ChosenAsCurlChoosesIt) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string scheme;
    std::string host;
    std::string want;
  };
  const std::string p = "http://p:1";
  const Case cases[] = {
      {{}, "https", "api.varnhold.example", "unnamed"},
      {{{"http_proxy", "http://proxy.lan:3128"}}, "http", "a.example", "http proxy.lan:3128"},
      {{{"http_proxy", "http://proxy.lan:3128"}}, "https", "a.example", "unnamed"},
      // Upper-case HTTP_PROXY may come from a request header under CGI.
      {{{"HTTP_PROXY", "http://proxy.lan:3128"}}, "http", "a.example", "unnamed"},
      {{{"HTTPS_PROXY", "proxy.lan:8080/"}}, "https", "a.example", "http proxy.lan:8080"},
      {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://high:2"}}, "https", "a.example", "http low:1"},
      // An empty variable counts as unset; one of blanks does not.
      {{{"https_proxy", ""}, {"ALL_PROXY", "http://all.lan"}}, "https", "a.example", "http all.lan:1080"},
      {{{"https_proxy", " "}}, "https", "a.example", "error: the proxy's address is malformed"},
      {{{"https_proxy", "http://[::1]:8888"}}, "https", "a.example", "http [::1]:8888"},
      {{{"https_proxy", "http://ann:p%40ss@proxy.lan:8080"}},
       "https",
       "a.example",
       "http proxy.lan:8080 ann/p@ss Basic YW5uOnBAc3M="},
      {{{"https_proxy", "https://tls.lan"}}, "https", "a.example", "https tls.lan:443"},
      {{{"all_proxy", "socks5://s.lan"}}, "http", "a.example", "socks5 s.lan:1080"},
      {{{"https_proxy", "SOCKS5H://ann@s.lan:9050"}}, "https", "a.example", "socks5h s.lan:9050 ann/ Basic YW5uOg=="},
      {{{"https_proxy", "socks4://p:1"}}, "https", "a.example", "error: the proxy's kind is not supported"},
      {{{"https_proxy", "ftp://p:1"}}, "https", "a.example", "error: the proxy's kind is not supported"},
      {{{"https_proxy", "http://p:99999"}}, "https", "a.example", "error: the proxy's address is malformed"},
      {{{"https_proxy", "http://:8080"}}, "https", "a.example", "error: the proxy's address is malformed"},
      {{{"https_proxy", "http://p q:1"}}, "https", "a.example", "error: the proxy's address is malformed"},
      // no_proxy names: a host, a domain with or without its dot, a
      // trailing dot on either side; never a mere tail of the name.
      {{{"https_proxy", p}, {"no_proxy", "localhost, .example.org"}}, "https", "api.example.org", "direct"},
      {{{"https_proxy", p}, {"no_proxy", "example.org"}}, "https", "example.org", "direct"},
      {{{"https_proxy", p}, {"NO_PROXY", "EXAMPLE.org"}}, "https", "api.example.org", "direct"},
      {{{"https_proxy", p}, {"no_proxy", "example.org."}}, "https", "api.example.org.", "direct"},
      {{{"https_proxy", p}, {"no_proxy", "example.org"}}, "https", "badexample.org", "http p:1"},
      {{{"https_proxy", p}, {"no_proxy", ""}, {"NO_PROXY", "a.example"}}, "https", "a.example", "direct"},
      {{{"https_proxy", p}, {"no_proxy", "b.example a.example"}}, "https", "a.example", "direct"},
      // "*" alone exempts every host; among other entries it is one more
      // name, which matches none.
      {{{"https_proxy", p}, {"no_proxy", "*"}}, "https", "a.example", "direct"},
      {{{"https_proxy", p}, {"no_proxy", "foo,*"}}, "https", "a.example", "http p:1"},
      {{{"https_proxy", p}, {"no_proxy", " *"}}, "https", "a.example", "http p:1"},
      // IPv4 hosts by address or range, not by a tail of the digits.
      {{{"https_proxy", p}, {"no_proxy", "127.0.0.0/8"}}, "https", "127.0.0.1", "direct"},
      {{{"https_proxy", p}, {"no_proxy", "10.0.0.0/8"}}, "https", "127.0.0.1", "http p:1"},
      {{{"https_proxy", p}, {"no_proxy", "127.0.0.1/32"}}, "https", "127.0.0.1", "direct"},
      {{{"https_proxy", p}, {"no_proxy", "127.0.0.0/0"}}, "https", "127.0.0.1", "http p:1"},
      {{{"https_proxy", p}, {"no_proxy", "127.0.0.1/33"}}, "https", "127.0.0.1", "http p:1"},
      {{{"https_proxy", p}, {"no_proxy", "1"}}, "https", "127.0.0.1", "http p:1"},
      {{{"https_proxy", p}, {"no_proxy", ".0.0.1"}}, "https", "127.0.0.1", "http p:1"},
      {{{"https_proxy", p}, {"no_proxy", "127.0.0.1."}}, "https", "127.0.0.1", "http p:1"},
      // IPv6 hosts compare as text, without their brackets.
      {{{"https_proxy", p}, {"no_proxy", "::1"}}, "https", "[::1]", "direct"},
      {{{"https_proxy", p}, {"no_proxy", "[::1]"}}, "https", "[::1]", "http p:1"},
      {{{"https_proxy", p}, {"no_proxy", "0:0::1"}}, "https", "[::1]", "http p:1"},
      // no_proxy decides before the proxy's address is read.
      {{{"https_proxy", "ftp://p"}, {"no_proxy", "a.example"}}, "https", "a.example", "direct"},
  };
  for (const Case& c : cases) {
    std::string set;
    for (const auto& [name, value] : c.environment) set.append(name).append("='").append(value).append("' ");
    SCOPED_TRACE(set + c.scheme + "://" + c.host);
    EXPECT_EQ(describe(proxyFromEnvironment(c.scheme, c.host,
                                            [&](const std::string& name) {
                                              const auto found = c.environment.find(name);
                                              return found == c.environment.end()
                                                         ? std::nullopt
                                                         : std::optional<std::string>(found->second);
                                            })),
              c.want);
  }
}

}  // namespace
}  // namespace vrn
