// The panel's request handling: any method, target, panel header and Origin,
// split at the first four line feeds (an empty Origin line sends none), the
// rest the body. A leading "T" puts the panel's own prefix (token included)
// in front of the target, so the fuzzer reaches every branch behind it.
// Whatever arrives, the answer is one of the protocol's, an action runs only
// for a POST that carries the panel's header and no origin but the panel's
// own and is answered 204, and only answers under the prefix may carry
// "Cache-Control".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"
#include "net/url_text.h"
#include "ui/panel_server.h"

namespace {

int actionsRun = 0;

vrn::Panel& panel() {
  static std::unique_ptr<vrn::Panel> started = [] {
    // A report that names the panel's address, as a state line might: the
    // panel hands it its secrets, and no answer may carry the token.
    auto result = vrn::StartPanel({.state = [] { return vrn::PanelState{}; },
                                   .report =
                                       [](const std::vector<std::string>& secrets) {
                                         return vrn::maskSecrets("Report: " + secrets.at(0) + "\n", secrets);
                                       }},
                                  [](vrn::Action, const std::string&) { ++actionsRun; });
    if (!result.ok()) std::abort();
    return std::move(result).value();
  }();
  return *started;
}

std::string_view nextLine(std::string_view& input) {
  const std::size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vrn::Panel& served = panel();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string url = served.URL();
  const std::string host = url.substr(7, url.find('/', 7) - 7);
  const std::string prefix = "/" + served.token() + "/";

  vrn::HttpRequest request;
  const bool ours = !input.empty() && input.front() == 'T';
  if (ours) input.remove_prefix(1);
  request.method = std::string(nextLine(input));
  request.target = (ours ? prefix : std::string()) + std::string(nextLine(input));
  request.headers = {{"Host", host}, {"X-VRN-Panel", std::string(nextLine(input))}};
  const std::string origin(nextLine(input));
  if (!origin.empty()) request.headers.emplace_back("Origin", origin);
  request.body = std::string(input);
  const std::string port = host.substr(host.find(':'));
  const bool ourOrigin = origin.empty() || vrn::equalsIgnoreCase(origin, "http://" + host) ||
                         vrn::equalsIgnoreCase(origin, "http://localhost" + port);

  const int before = actionsRun;
  const vrn::HttpResponse response = served.ServeHTTP(request);
  const bool ran = actionsRun != before;
  const bool noStore = vrn::findHeader(response.headers, "Cache-Control") == "no-store";
  const auto path = vrn::percentDecode(request.path(), false);
  const bool underPrefix = path && path->starts_with(prefix);

  switch (response.status) {
    case 200:
      if (request.method != "GET" || response.body.empty()) std::abort();
      break;
    case 204:
      if (request.method != "POST" || request.headers[1].second != "1" || !ourOrigin || !ran) std::abort();
      break;
    case 400:
      if (response.body != "unknown action\n") std::abort();
      break;
    case 403:
      if ((request.method != "POST" && !(request.method == "GET" && path == prefix + "report")) || ourOrigin ||
          response.body != "foreign origin\n") {
        std::abort();
      }
      break;
    case 404:
      if (response.body != "404 page not found\n") std::abort();
      break;
    default:
      std::abort();
  }
  if (ran && response.status != 204) std::abort();
  if (response.body.find(served.token()) != std::string::npos) std::abort();
  if (noStore != underPrefix) std::abort();
  return 0;
}
