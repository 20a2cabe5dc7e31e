#include "net/desktop_proxy_linux.h"

#include <gio/gio.h>

#include <future>
#include <thread>
#include <vector>

namespace vrn {

namespace {

// The resolver's answer, best first: "direct://" or a proxy's address.
std::vector<std::string> lookUpProxies(const std::string& url) {
  std::vector<std::string> found;
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  for (gchar** p = proxies; p != nullptr && *p != nullptr; ++p) found.emplace_back(*p);
  g_strfreev(proxies);
  return found;
}

}  // namespace

// The first entry the client can speak to is taken. GIO's own programs look
// a name up at a SOCKS proxy, and "socks" names one of version 5 there. A
// resolver that fails or names nothing leaves the connection direct, as it
// does for GIO's programs.
Result<std::optional<ProxyAddress>> desktopProxyFor(const std::string& url, SteadyTime deadline) {
  // A PAC script may be fetched and run: the lookup runs on a thread of its
  // own that the exchange stops waiting for at the deadline.
  std::packaged_task<std::vector<std::string>()> task([url] { return lookUpProxies(url); });
  std::future<std::vector<std::string>> answer = task.get_future();
  std::thread(std::move(task)).detach();
  if (answer.wait_until(deadline) != std::future_status::ready) return kTimedOut;
  for (const std::string& entry : answer.get()) {
    if (entry == "direct://") return std::optional<ProxyAddress>();
    const std::string named = entry.starts_with("socks://") ? "socks5://" + entry.substr(8) : entry;
    auto proxy = parseProxyAddress(named, true);
    if (proxy.ok()) return std::optional<ProxyAddress>(std::move(proxy).value());
  }
  return std::optional<ProxyAddress>();
}

}  // namespace vrn
