#include "ui/panel_server.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/local_time.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "net/json_binding.h"
#include "net/json_text.h"
#include "net/url_text.h"
#include "ui/assets.h"

namespace vrn {

namespace {

using json::Value;

// The length of the well-formed UTF-8 sequence that starts `text`, or 0:
// overlong forms, surrogates and code points past U+10FFFF are not.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto follows = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < text.size() && static_cast<unsigned char>(text[i]) >= low && static_cast<unsigned char>(text[i]) <= high;
  };
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return follows(1) ? 2 : 0;
  if (first >= 0xE0 && first <= 0xEF) {
    const bool second = first == 0xE0 ? follows(1, 0xA0) : first == 0xED ? follows(1, 0x80, 0x9F) : follows(1);
    return second && follows(2) ? 3 : 0;
  }
  if (first >= 0xF0 && first <= 0xF4) {
    const bool second = first == 0xF0 ? follows(1, 0x90) : first == 0xF4 ? follows(1, 0x80, 0x8F) : follows(1);
    return second && follows(2) && follows(3) ? 4 : 0;
  }
  return 0;
}

// Printable ASCII without a quote or a backslash, as nearly every text of
// the state is: it goes into JSON as it stands, each byte looked at once.
constexpr auto kPlainInJson = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool isPlainJsonText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return kPlainInJson[static_cast<unsigned char>(c)]; });
}

bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// JSON text written straight into one string: the state answer is made at
// every request, several a second while the page shows, and a document tree
// of it cost hundreds of allocations each time. Compact, in the order
// written, as the tree would dump it.
class JsonText {
 public:
  JsonText() { out_.reserve(4096); }

  JsonText& begin(char bracket) {
    separate();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  JsonText& end(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
  }
  // Names are the program's own, plain ASCII that needs no escaping, so
  // each goes in as it stands, with its quotes, comma and colon, in three
  // appends.
  JsonText& key(std::string_view name) {
    out_.append(first_ ? "\"" : ",\"", first_ ? 1 : 2).append(name).append("\":", 2);
    first_ = true;  // the value follows without a comma
    return *this;
  }
  JsonText& value(std::string_view text) {
    separate();
    appendString(text);
    return *this;
  }
  JsonText& value(bool on) {
    separate();
    out_ += on ? "true" : "false";
    return *this;
  }
  JsonText& value(std::int64_t number) {
    separate();
    out_ += std::to_string(number);
    return *this;
  }
  JsonText& null() {
    separate();
    out_ += "null";
    return *this;
  }
  JsonText& texts(const std::optional<std::vector<std::string>>& list) {
    if (!list) return null();
    begin('[');
    for (const std::string& text : *list) value(std::string_view(text));
    return end(']');
  }
  std::string take() && { return std::move(out_); }

 private:
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  // Text that is not UTF-8 (a service's stray byte) is left to the JSON
  // library, which writes U+FFFD in its place rather than failing the whole
  // answer; well-formed text, nearly all of it, is escaped here alike.
  void appendString(std::string_view text) {
    if (isPlainJsonText(text)) {
      out_.append(1, '"').append(text).append(1, '"');
    } else if (isUtf8(text)) {
      json::appendQuoted(out_, text);
    } else {
      out_ += Value(std::string(text)).dump(-1, ' ', false, Value::error_handler_t::replace);
    }
  }

  std::string out_;
  bool first_ = true;
};

void writePick(JsonText& out, const PanelPick& pick) {
  out.begin('{');
  out.key("name").value(pick.Name).key("quality").value(pick.Quality).key("icon").value(pick.Icon);
  out.key("units").value(pick.Units).key("buy").value(pick.Buy).key("sell").value(pick.Sell);
  out.key("cost").value(pick.Cost).key("profit").value(pick.Profit).key("gain").value(pick.Gain);
  out.key("url").value(pick.URL).key("itemId").value(pick.ItemID).key("lines");
  if (pick.Lines) {
    out.begin('[');
    for (const TooltipLine& line : *pick.Lines) {
      out.begin('{').key("kind").value(line.Kind).key("text").value(line.Text);
      if (line.Copper != 0) out.key("copper").value(line.Copper);
      out.end('}');
    }
    out.end(']');
  } else {
    out.null();
  }
  out.key("professions").texts(pick.Professions).key("wornBy").texts(pick.WornBy);
  out.key("watching").value(pick.Watching).end('}');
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
  JsonText out;
  out.begin('{');
  out.key("version").value(state.version).key("account").value(state.account).key("status").value(state.status);
  out.key("lastScan").value(state.lastScan).key("lastScanSaid").value(state.lastScanSaid);
  out.key("connected").value(state.connected).key("wow").value(state.wow).key("addon").value(state.addon);
  out.key("companionUpdate").value(state.companionUpdate).key("addonUpdate").value(state.addonUpdate);
  out.key("updatesItself").value(state.updatesItself).key("autostart").value(state.autostart);
  out.key("autoUpdate").value(state.autoUpdate).key("notifications").value(state.notifications);
  out.key("alerts").begin('[');
  for (const PanelAlert& alert : state.alerts) {
    out.begin('{').key("text").value(alert.Text).key("url").value(alert.URL).end('}');
  }
  out.end(']').key("picks").begin('[');
  for (const PanelPick& pick : state.picks) writePick(out, pick);
  out.end(']').key("accounts").begin('[');
  for (const PanelAccount& account : state.accounts) {
    out.begin('{').key("name").value(account.name).key("lastScan").value(account.lastScan);
    out.key("sent").value(account.sent).end('}');
  }
  out.end(']').key("activity").begin('[');
  for (const PanelActivity& line : state.activity) {
    out.begin('{').key("time").value(line.time).key("text").value(line.text).end('}');
  }
  out.end(']').key("trayShown").value(state.trayShown).key("platform").value(state.platform);
  out.key("autostartTitle").value(state.autostartTitle).key("pairing");
  if (state.pairing) {
    out.begin('{').key("code").value(state.pairing->code).key("address").value(state.pairing->address);
    out.key("browserOpened").value(state.pairing->browserOpened).end('}');
  } else {
    out.null();
  }
  out.end('}');
  std::string text = std::move(out).take();
  text += '\n';
  return text;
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
  if (get && rest == "favicon.ico") return content("image/x-icon", std::string(asText(assets::vrn_icon_ico())));
  if (get && rest == "state") return content("application/json", panelStateJson(sources_.state()));
  if (get && rest == "backups") {
    return content("application/json",
                   backupsJson(sources_.backups ? sources_.backups() : std::vector<AccountBackups>{}));
  }
  if (get && rest == "report" && sources_.report) {
    // The panel's own page asks without Origin, as for the state; a request
    // that names another page is refused as an action's would be.
    if (!originIsOurs(request)) return textError(403, "foreign origin", true);
    return content("text/plain; charset=utf-8", sources_.report({URL(), token_}));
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
  // Every answer is made at once from what the program holds.
  options.handlersMayWait = false;
  const Panel* serving = panel.get();
  auto server =
      HttpServer::start([serving](const HttpRequest& request) { return serving->ServeHTTP(request); }, options);
  if (!server.ok()) return server.error();
  panel->server_ = std::move(server).value();
  panel->port_ = panel->server_->port();
  return panel;
}

}  // namespace vrn
