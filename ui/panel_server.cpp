#include "ui/panel_server.h"

#include <utility>

#include "base/local_time.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "net/json_binding.h"
#include "net/url_text.h"
#include "ui/assets.h"

namespace vrn {

namespace {

using json::Value;

Value tooltipJson(const TooltipLine& line) {
  Value out = Value::object();
  out["kind"] = line.Kind;
  out["text"] = line.Text;
  if (line.Copper != 0) out["copper"] = line.Copper;
  return out;
}

Value textsJson(const std::optional<std::vector<std::string>>& texts) { return texts ? Value(*texts) : Value(nullptr); }

Value pickJson(const PanelPick& pick) {
  Value lines(nullptr);
  if (pick.Lines) {
    lines = Value::array();
    for (const TooltipLine& line : *pick.Lines) lines.push_back(tooltipJson(line));
  }
  Value out = Value::object();
  out["name"] = pick.Name;
  out["quality"] = pick.Quality;
  out["icon"] = pick.Icon;
  out["units"] = pick.Units;
  out["buy"] = pick.Buy;
  out["sell"] = pick.Sell;
  out["cost"] = pick.Cost;
  out["profit"] = pick.Profit;
  out["gain"] = pick.Gain;
  out["url"] = pick.URL;
  out["itemId"] = pick.ItemID;
  out["lines"] = std::move(lines);
  out["professions"] = textsJson(pick.Professions);
  out["wornBy"] = textsJson(pick.WornBy);
  out["watching"] = pick.Watching;
  return out;
}

std::string_view asText(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The server's standard plain-text error.
HttpResponse textError(int status, std::string message, bool ours) {
  HttpResponse response;
  response.status = status;
  if (ours) response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.body = std::move(message) + "\n";
  return response;
}

HttpResponse notFound(bool ours) { return textError(404, "404 page not found", ours); }

HttpResponse content(std::string type, std::string body) {
  HttpResponse response;
  response.headers = {{"Cache-Control", "no-store"}, {"Content-Type", std::move(type)}};
  response.body = std::move(body);
  return response;
}

}  // namespace

std::string panelStateJson(const PanelState& state) {
  Value alerts = Value::array();
  for (const PanelAlert& alert : state.alerts) {
    Value entry = Value::object();
    entry["text"] = alert.Text;
    entry["url"] = alert.URL;
    alerts.push_back(std::move(entry));
  }
  Value picks = Value::array();
  for (const PanelPick& pick : state.picks) picks.push_back(pickJson(pick));

  Value out = Value::object();
  out["version"] = state.version;
  out["account"] = state.account;
  out["status"] = state.status;
  out["lastScan"] = state.lastScan;
  out["lastScanSaid"] = state.lastScanSaid;
  out["connected"] = state.connected;
  out["wow"] = state.wow;
  out["addon"] = state.addon;
  out["companionUpdate"] = state.companionUpdate;
  out["addonUpdate"] = state.addonUpdate;
  out["updatesItself"] = state.updatesItself;
  out["autostart"] = state.autostart;
  out["autoUpdate"] = state.autoUpdate;
  out["notifications"] = state.notifications;
  out["alerts"] = std::move(alerts);
  out["picks"] = std::move(picks);
  Value accounts = Value::array();
  for (const PanelAccount& account : state.accounts) {
    Value entry = Value::object();
    entry["name"] = account.name;
    entry["lastScan"] = account.lastScan;
    entry["sent"] = account.sent;
    accounts.push_back(std::move(entry));
  }
  out["accounts"] = std::move(accounts);
  Value activity = Value::array();
  for (const PanelActivity& line : state.activity) {
    Value entry = Value::object();
    entry["time"] = line.time;
    entry["text"] = line.text;
    activity.push_back(std::move(entry));
  }
  out["activity"] = std::move(activity);
  // Text that is not UTF-8 (a service's stray byte) is written with U+FFFD
  // rather than failing the whole answer.
  return out.dump(-1, ' ', false, Value::error_handler_t::replace) + "\n";
}

std::string backupsJson(const std::vector<AccountBackups>& accounts) {
  Value list = Value::array();
  for (const AccountBackups& account : accounts) {
    Value copies = Value::array();
    for (const BackupCopy& copy : account.copies) {
      Value entry = Value::object();
      entry["name"] = copy.name;
      entry["file"] = copy.scanFile;
      entry["when"] =
          dayAndMonthName(copy.taken) + " " + std::to_string(copy.taken.year) + " " + hourMinute(copy.taken);
      entry["size"] = copy.size;
      copies.push_back(std::move(entry));
    }
    Value entry = Value::object();
    entry["account"] = account.account;
    entry["copies"] = std::move(copies);
    list.push_back(std::move(entry));
  }
  Value out = Value::object();
  out["accounts"] = std::move(list);
  // An account folder named in another encoding than UTF-8 still lists.
  return out.dump(-1, ' ', false, Value::error_handler_t::replace) + "\n";
}

Panel::Panel(std::string token, PanelSources sources, ActionHandler run)
    : token_(std::move(token)), sources_(std::move(sources)), run_(std::move(run)) {}

std::string Panel::URL() const { return "http://127.0.0.1:" + std::to_string(port_.load()) + "/" + token_ + "/"; }

bool Panel::isOurAddress(std::string_view hostAndPort) const {
  const std::string port = ":" + std::to_string(port_.load());
  return equalsIgnoreCase(hostAndPort, "127.0.0.1" + port) || equalsIgnoreCase(hostAndPort, "localhost" + port);
}

// A page on another site can make the browser send requests here under its
// own host name (DNS rebinding); the panel answers only to its own address.
bool Panel::hostIsOurs(const HttpRequest& request) const {
  const auto host = request.header("Host");
  return host && isOurAddress(*host);
}

// Browsers name the page that makes a request in Origin (the panel's own
// page does so on every action); an action on behalf of any other page, or
// of one whose origin is hidden ("null"), is refused. A request without
// Origin comes from a tool or from a same-origin GET and is taken.
bool Panel::originIsOurs(const HttpRequest& request) const {
  constexpr std::string_view scheme = "http://";
  for (const auto& [name, value] : request.headers) {
    if (!equalsIgnoreCase(name, "Origin")) continue;
    const std::string_view origin(value);
    if (origin.size() < scheme.size() || !equalsIgnoreCase(origin.substr(0, scheme.size()), scheme) ||
        !isOurAddress(origin.substr(scheme.size()))) {
      return false;
    }
  }
  return true;
}

HttpResponse Panel::ServeHTTP(const HttpRequest& request) const {
  const std::string prefix = "/" + token_ + "/";
  const auto path = percentDecode(request.path(), false);
  if (!path || !path->starts_with(prefix) || !hostIsOurs(request)) return notFound(false);

  const std::string_view rest = std::string_view(*path).substr(prefix.size());
  const bool get = request.method == "GET";
  if (get && rest.empty()) return content("text/html; charset=utf-8", std::string(asText(assets::panel_html())));
  if (get && rest == "logo.png") return content("image/png", std::string(asText(assets::logo_png())));
  if (get && rest == "state") return content("application/json", panelStateJson(sources_.state()));
  if (get && rest == "backups") {
    return content("application/json",
                   backupsJson(sources_.backups ? sources_.backups() : std::vector<AccountBackups>{}));
  }
  if (request.method == "POST" && rest.starts_with("do/")) return runAction(request, rest.substr(3));
  return notFound(true);
}

HttpResponse Panel::runAction(const HttpRequest& request, std::string_view name) const {
  // A form on any web page can post here, but cannot add this header without
  // the browser asking the panel first, which it refuses.
  const std::optional<Action> action = actionNamed(name);
  if (!action || request.header("X-VRN-Panel") != "1") return textError(400, "unknown action", true);
  if (!originIsOurs(request)) return textError(403, "foreign origin", true);
  std::string argument;
  for (const auto& [key, value] : parseQuery(request.target)) {
    if (key == "arg") {
      argument = value;
      break;
    }
  }
  run_(*action, argument);
  HttpResponse response;
  response.status = 204;
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

Result<std::unique_ptr<Panel>> StartPanel(PanelSources sources, ActionHandler run, PanelLimits limits) {
  auto bytes = randomBytes(16);
  if (!bytes.ok()) return bytes.error();
  std::unique_ptr<Panel> panel(new Panel(hexText(bytes.value()), std::move(sources), std::move(run)));
  HttpServerOptions options;
  options.maxBodySize = limits.maxBodySize;
  options.maxHeadSize = limits.maxHeadSize;
  options.idleTimeout = limits.idleTimeout;
  options.bodyTimeout = limits.bodyTimeout;
  options.maxConnections = limits.maxConnections;
  const Panel* serving = panel.get();
  auto server =
      HttpServer::start([serving](const HttpRequest& request) { return serving->ServeHTTP(request); }, options);
  if (!server.ok()) return server.error();
  panel->server_ = std::move(server).value();
  panel->port_ = panel->server_->port();
  return panel;
}

}  // namespace vrn
