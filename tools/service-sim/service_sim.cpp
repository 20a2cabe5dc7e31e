/*
 * Answers the HTTP requests of the simulated service from state held in memory. handle() passes
 * paths under /_sim/ to control(), which sets faults, approves pairings and reads the logs. Other
 * requests are matched against a route table, logged, put through a possible fault and passed to
 * route(), and their final status is then added to the log. A client starts a pairing, has it
 * approved, claims a key and sends it with its account requests; new scans then move the plan on.
 * mutex_ guards the changing state, and baseAddress(), authorised() and faultFor() lock it
 * themselves, so handlers call them before taking it.
 */
#include "tools/service-sim/service_sim.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "net/url_text.h"
#include "tools/service-sim/data.h"

namespace vrn::sim {

using nlohmann::json;

namespace {

// The SHA-256 digest as text; the platform's never fails on a machine that
// runs the stand-in.
std::string digestText(std::string_view bytes) {
  auto digest = sha256Hex(bytes);
  return digest.ok() ? digest.value() : std::string();
}

// The size counts random bytes, not characters of the result. Empty text means the random source
// failed, which startPairing() answers with a 500.
std::string randomHex(std::size_t bytes) {
  auto random = randomBytes(bytes);
  return random.ok() ? hexText(random.value()) : std::string();
}

// Pairing codes are read off a screen and typed now and then: no 0/O, 1/I.
std::string randomCode() {
  // 24 letters and 8 digits make 32 characters. 256 is a multiple of 32, so the remainder below
  // favours no character; changing the length of the alphabet means changing the 32 as well.
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  auto random = randomBytes(8);
  std::string code;
  if (!random.ok()) return code;
  for (std::size_t i = 0; i < 8; ++i) {
    // Splits the code into two groups of four, so the finished text has nine characters.
    if (i == 4) code.push_back('-');
    // The cast keeps bytes above 127 from giving a negative index. A byte of 200, for example,
    // leaves 8 and picks J.
    code.push_back(alphabet[static_cast<unsigned char>(random.value()[i]) % 32]);
  }
  return code;
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

HttpResponse reply(int status, std::string contentType, std::string body) {
  HttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", std::move(contentType)}};
  response.body = std::move(body);
  return response;
}

HttpResponse jsonReply(int status, const json& value) { return reply(status, "application/json", value.dump()); }

HttpResponse errorReply(int status, const std::string& message) { return jsonReply(status, json{{"error", message}}); }

// Title and inner text go into the page as they are, so callers must pass text that is already
// valid HTML.
HttpResponse htmlReply(int status, const std::string& title, const std::string& inner) {
  return reply(status, "text/html; charset=utf-8",
               "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                   "</title><style>body{font-family:sans-serif;max-width:32em;margin:3em auto}"
                   "button{font-size:1.1em;padding:.4em 1.4em}</style></head><body>\n" +
                   inner + "\n</body></html>\n");
}

// Empty pieces are dropped, so doubled and trailing slashes make no difference: /api//v1/me/ gives
// api, v1, me, and a lone slash gives an empty list.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Accepts plain digits without a sign. The limit of 18 digits means std::stoll cannot overflow on
// accepted text, and it also keeps the day arithmetic in marketPrice() within 64 bits for a market
// number from the path.
bool isNumber(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The version a saved-variables file names in a field such as
// version = "1.3.0" (or ["version"] = "1.3.0"); empty when none.
std::string versionInScan(std::string_view body) {
  std::size_t at = 0;
  while ((at = body.find("version", at)) != std::string_view::npos) {
    // Moves past the seven letters of the word and restarts any later search from there, so a hit
    // that turns out not to fit is not found again.
    std::size_t i = at + 7;
    at = i;
    // The closing quote and bracket of the ["version"] form are optional, so both spellings reach
    // the equals sign by the same path.
    if (i < body.size() && body[i] == '"') ++i;
    if (i < body.size() && body[i] == ']') ++i;
    while (i < body.size() && body[i] == ' ') ++i;
    if (i >= body.size() || body[i] != '=') continue;
    ++i;
    while (i < body.size() && body[i] == ' ') ++i;
    // A value that is not a quoted string is passed over and the search goes on: with version = 3
    // followed by version = "1.3.0", the result is 1.3.0.
    if (i >= body.size() || body[i] != '"') continue;
    const auto end = body.find('"', i + 1);
    // Without a closing quote here there is none further on either, so no later field could match.
    if (end == std::string_view::npos) return {};
    return std::string(body.substr(i + 1, end - i - 1));
  }
  return {};
}

// Whether version a is newer than b: their first four runs of digits compared
// in order, a missing run counting as 0.
bool newerVersion(const std::string& a, const std::string& b) {
  // Turns text into exactly four numbers and skips everything between the digits: "v1.10" becomes
  // 1, 10, 0, 0. Numbers are compared by value, so 1.10 is newer than 1.9.
  auto numbers = [](const std::string& text) {
    std::vector<std::int64_t> runs;
    for (std::size_t i = 0; i < text.size() && runs.size() < 4;) {
      if (text[i] < '0' || text[i] > '9') {
        ++i;
        continue;
      }
      std::int64_t value = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Capping after each digit keeps the next multiplication by ten far from overflow, however
        // long the run is.
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), 1'000'000'000'000);
        ++i;
      }
      runs.push_back(value);
    }
    // Equal lengths matter for the comparison: a vector 1, 3, 0 would otherwise count as greater
    // than 1, 3 and make 1.3.0 newer than 1.3.
    runs.resize(4, 0);
    return runs;
  };
  return numbers(a) > numbers(b);
}

struct Route {
  const char* endpoint;
  const char* method;                // nullptr: GET and POST
  std::vector<const char*> pattern;  // "*" matches one part
};

// The endpoint names tie the table to route(), damage() and endpointNames(), so a rename has to
// reach them all. route() reads the wildcard parts by position, for example parts[3] and parts[5]
// for watch, so a changed pattern also changes those indexes.
const std::vector<Route>& routes() {
  static const std::vector<Route> table{
      {"devices", "POST", {"api", "v1", "devices"}},
      {"claim", "POST", {"api", "v1", "devices", "*", "claim"}},
      {"me", "GET", {"api", "v1", "me"}},
      {"scans", "POST", {"api", "v1", "scans"}},
      {"plan", "GET", {"api", "v1", "plan.lua"}},
      {"shared", "GET", {"api", "v1", "markets", "*", "shared.lua"}},
      {"alerts", "GET", {"api", "v1", "alerts"}},
      {"picks", "GET", {"api", "v1", "picks"}},
      {"watch", "POST", {"api", "v1", "markets", "*", "items", "*", "watch"}},
      {"versions", "GET", {"api", "v1", "versions"}},
      {"addon", "GET", {"addon", "Varnhold.zip"}},
      {"program", "GET", {"companion", "VRN-Companion.exe"}},
      {"connect", nullptr, {"connect", "*"}},
      {"item page", "GET", {"items", "*"}},
      {"icon", "GET", {"icons", "*"}},
  };
  return table;
}

// Compares the path only and leaves the method to handle(), which can then tell a 405 from a 404.
// The first match wins, so two rows with the same path and different methods would hide the
// second. The pointer leads into the static table and stays valid.
const Route* findRoute(const std::vector<std::string>& parts) {
  for (const auto& route : routes()) {
    if (route.pattern.size() != parts.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < parts.size() && match; ++i) {
      match = std::string_view(route.pattern[i]) == "*" || parts[i] == route.pattern[i];
    }
    if (match) return &route;
  }
  return nullptr;
}

// Takes the named faults or a three-digit status from 100 to 599. The value ok is accepted because
// control() uses it to remove a fault.
bool validFault(const std::string& value) {
  if (value == "stall" || value == "close" || value == "damaged" || value == "ok") return true;
  return isNumber(value) && value.size() == 3 && value[0] >= '1' && value[0] <= '5';
}

// Wrong bytes of the same kind: an archive cut short (its directory is
// gone), an executable whose digest differs, a page in place of Lua, JSON
// cut in the middle.
std::string damage(const std::string& endpoint, std::string body) {
  // Flipping bits in the last byte keeps the length, so only a check of the digest reveals the
  // change. An empty program has no byte to flip and gets one instead.
  if (endpoint == "program") {
    if (body.empty()) return "X";
    body.back() = static_cast<char>(body.back() ^ 0x5a);
    return body;
  }
  if (endpoint == "plan" || endpoint == "shared") {
    return "\n<html><body>Service temporarily unavailable</body></html>\n";
  }
  body.resize(body.size() / 2);
  return body;
}

}  // namespace

// These are the endpoints that can be given a fault. The approval page, item pages and icons are
// left out, so control() refuses a fault for them.
const std::vector<std::string>& endpointNames() {
  static const std::vector<std::string> names{"devices", "claim", "me",    "scans",    "plan",  "shared",
                                              "alerts",  "picks", "watch", "versions", "addon", "program"};
  return names;
}

// Members are initialised in the order the class declares them, whatever the order here: the
// program bytes need options_, and the digest needs the program bytes. A digest given in the
// options is published as it is, even when it does not fit the program.
ServiceSim::ServiceSim(SimOptions options)
    : options_(std::move(options)),
      program_(options_.program ? *options_.program : generatedProgram(options_.programVersion)),
      programSha256_(options_.programSha256 ? *options_.programSha256 : digestText(program_)) {
  for (const auto& item : items()) watching_[item.id] = item.watching;
}

// The flag is set under the lock so that a stalled request cannot check it, miss the change and
// then sleep through the notification.
void ServiceSim::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  faultChanged_.notify_all();
}

void ServiceSim::setListenAddress(std::string address) {
  std::lock_guard lock(mutex_);
  listenAddress_ = std::move(address);
}

std::string ServiceSim::baseAddress(const HttpRequest& request) {
  // Links follow the host name the client itself used, so they lead back the way it came; the
  // listening address serves only when that header is absent or empty.
  if (const auto host = request.header("Host"); host && !host->empty()) return "http://" + *host;
  std::lock_guard lock(mutex_);
  return "http://" + listenAddress_;
}

bool ServiceSim::authorised(const HttpRequest& request) {
  const auto header = request.header("Authorization");
  // The scheme and its space take seven characters, so a header must be longer than that to hold a
  // key. The scheme is compared without regard to case, the key exactly.
  if (!header || header->size() <= 7 || !equalsIgnoreCase(header->substr(0, 7), "Bearer ")) return false;
  const std::string key = trim(header->substr(7));
  std::lock_guard lock(mutex_);
  return keys_.count(key) != 0;
}

std::string ServiceSim::faultFor(const std::string& endpoint) {
  // Waiting releases the lock, so the fault can change meanwhile. The entry is therefore looked up
  // afresh after each wake-up, which also copes with spurious ones. Once a stall is lifted the
  // request goes on normally, or meets whatever fault has replaced it.
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto it = faults_.find(endpoint);
    if (it == faults_.end()) return {};
    if (it->second != "stall") return it->second;
    // A stalled request is let go by closing it when the program stops.
    if (stopping_) return "close";
    faultChanged_.wait(lock);
  }
}

HttpResponse ServiceSim::handle(const HttpRequest& request) {
  const std::string path(request.path());
  // Control requests branch off before the log and the faults, so they do not show up among the
  // received requests and cannot be stalled.
  if (path.rfind("/_sim/", 0) == 0) return control(request);

  const auto parts = splitPath(path);
  const Route* route = findRoute(parts);
  const std::string endpoint = route ? route->endpoint : "";

  std::size_t index = 0;
  {
    // The entry is stored before the fault step, so a stalled request can already be seen in the
    // log. The body is hashed before the lock is taken, so a large upload does not hold up other
    // requests.
    Received entry;
    entry.method = request.method;
    entry.target = request.target;
    entry.endpoint = endpoint;
    for (const char* name : {"User-Agent", "Content-Type", "Authorization", "Content-Length", "Transfer-Encoding"}) {
      if (auto value = request.header(name)) entry.headers.emplace_back(name, *value);
    }
    entry.bodySize = request.body.size();
    entry.bodySha256 = digestText(request.body);
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(entry));
    // Numbers the request across all log clearings. With a base of 0 the third entry gets 2; after
    // a clear the base is 3 and the next request gets 3.
    index = receivedBase_ + received_.size() - 1;
  }

  HttpResponse response;
  if (!route) {
    response = errorReply(404, "not found");
  } else if (route->method && request.method != route->method) {
    response = errorReply(405, "method not allowed");
    response.headers.emplace_back("Allow", route->method);
  } else {
    const bool faultable = std::find(endpointNames().begin(), endpointNames().end(), endpoint) != endpointNames().end();
    const std::string fault = faultable ? faultFor(endpoint) : std::string();
    // A close or a status fault answers in place of the handler, so nothing is stored or changed.
    // A damaged fault runs the handler first and alters only the body: an uploaded scan is still
    // kept and the status stays the same.
    if (fault == "close") {
      response.abort = HttpResponse::Abort::close;
    } else if (isNumber(fault)) {
      response = errorReply(std::stoi(fault), "simulated fault " + fault);
      if (fault == "429" || fault == "503") response.headers.emplace_back("Retry-After", "30");
    } else {
      response = this->route(request, endpoint, parts);
      if (fault == "damaged") response.body = damage(endpoint, std::move(response.body));
    }
  }

  std::lock_guard lock(mutex_);
  // The log may have been cleared while the request was being handled. Its number then lies below
  // the base and the status is dropped instead of landing on another entry. A status of 0 marks a
  // connection closed without an answer.
  if (index >= receivedBase_ && index - receivedBase_ < received_.size()) {
    received_[index - receivedBase_].status = response.abort == HttpResponse::Abort::none ? response.status : 0;
  }
  return response;
}

// The order of the checks decides who gets in: endpoints above the key check answer anyone, those
// below it need a claimed key. A new account endpoint belongs below it.
HttpResponse ServiceSim::route(const HttpRequest& request, const std::string& endpoint,
                               const std::vector<std::string>& parts) {
  if (endpoint == "devices") return startPairing(request);
  if (endpoint == "claim") return claim(request, parts[3]);
  if (endpoint == "connect") return approvalPage(request, parts[1]);
  if (endpoint == "versions") {
    return jsonReply(200, json{{"Addon", options_.addonVersion},
                               {"Companion", options_.programVersion},
                               {"companion_sha256", programSha256_}});
  }
  if (endpoint == "addon") {
    return reply(200, "application/zip", options_.addon ? *options_.addon : addonArchive(options_.addonVersion));
  }
  if (endpoint == "program") return reply(200, "application/vnd.microsoft.portable-executable", program_);
  if (endpoint == "icon") {
    const std::string& name = parts[1];
    // At least five characters are needed, so a bare .png is refused. From rare.png the name rare
    // remains, and iconPng() gives unknown names the common colour.
    if (name.size() < 5 || name.substr(name.size() - 4) != ".png") return errorReply(404, "not found");
    return reply(200, "image/png", iconPng(name.substr(0, name.size() - 4)));
  }
  if (endpoint == "item page") {
    for (const auto& item : items()) {
      // Compares text rather than numbers, so an id with leading zeros or other extra characters
      // finds no item.
      if (std::to_string(item.id) == parts[1]) {
        return htmlReply(200, item.name,
                         "<h1>" + item.name + "</h1><p>Item " + parts[1] + ", " + item.quality + ".</p>");
      }
    }
    return htmlReply(404, "Not found", "<h1>No such item</h1>");
  }

  // Everything below acts for an account.
  if (!authorised(request)) {
    HttpResponse response = errorReply(401, "unknown key");
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
  }
  if (endpoint == "me") {
    const auto& a = account();
    return jsonReply(200, json{{"name", a.name},
                               {"home_market", a.homeMarket},
                               {"house", {{"region", a.region}, {"faction", a.faction}, {"house", a.house}}}});
  }
  if (endpoint == "scans") return scan(request);
  if (endpoint == "plan") {
    std::int64_t revision = 0;
    std::vector<std::int64_t> watched;
    {
      std::lock_guard lock(mutex_);
      // The revision is the number of distinct scans, so sending the same scan again leaves the
      // suggested items as they are. Only the copying happens under the lock; the Lua text is
      // built after it is released.
      revision = static_cast<std::int64_t>(seenScans_.size());
      for (const auto& [id, on] : watching_) {
        if (on) watched.push_back(id);
      }
    }
    return reply(200, "text/plain; charset=utf-8", planLua(unixNow(), revision, watched));
  }
  if (endpoint == "shared") {
    // The digit check has to come first, because std::stoll throws on text it cannot read. Any
    // market number except 0 gets prices, not just the home market.
    if (!isNumber(parts[3]) || std::stoll(parts[3]) == 0) return errorReply(404, "unknown market");
    return reply(200, "text/plain; charset=utf-8", sharedLua(std::stoll(parts[3]), unixNow()));
  }
  if (endpoint == "alerts") return alerts(request);
  if (endpoint == "picks") return picks(request);
  if (endpoint == "watch") return watch(request, parts[3], parts[5]);
  return errorReply(404, "not found");
}

// Approval by time has no timer; it takes effect when someone asks, and is then stored in the
// pairing. A negative approveAfter turns it off, and 0 approves at the first look. The caller must
// hold mutex_, since this may write to the pairing.
bool ServiceSim::approvedNow(Pairing& pairing, Clock::time_point now) const {
  if (!pairing.approved && options_.approveAfter >= 0 &&
      now - pairing.started >= std::chrono::duration<double>(options_.approveAfter)) {
    pairing.approved = true;
  }
  return pairing.approved;
}

// Counts from the start of the pairing, and approval does not extend it. A key that has already
// been claimed lives in keys_ and goes on working after its code expires.
bool ServiceSim::expired(const Pairing& pairing, Clock::time_point now) const {
  return now - pairing.started > std::chrono::duration<double>(options_.expireAfter);
}

HttpResponse ServiceSim::startPairing(const HttpRequest& request) {
  Pairing pairing;
  pairing.secret = randomHex(16);
  pairing.started = Clock::now();
  std::string code;
  {
    std::lock_guard lock(mutex_);
    // Repeats until the code is unused, so a running pairing is not overwritten. If the random
    // source fails, the code is empty, no stored pairing has that name, and the loop ends for the
    // check below.
    do {
      code = randomCode();
    } while (pairings_.count(code) != 0);
    if (code.empty() || pairing.secret.empty()) return errorReply(500, "no random source");
    pairings_[code] = pairing;
  }
  // The lock is released by now, as baseAddress() may take it itself.
  return jsonReply(
      200, json{{"code", code}, {"secret", pairing.secret}, {"url", baseAddress(request) + "/connect/" + code}});
}

HttpResponse ServiceSim::claim(const HttpRequest& request, const std::string& code) {
  // With exceptions turned off, bad JSON comes back as a discarded value and gets a 400 like any
  // other unusable body.
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("secret") || !body["secret"].is_string()) {
    return errorReply(400, "the claim carries no secret");
  }
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = pairings_.find(code);
  if (it == pairings_.end() || expired(it->second, now)) return errorReply(404, "unknown or expired code");
  Pairing& pairing = it->second;
  if (body["secret"].get<std::string>() != pairing.secret) return errorReply(403, "wrong secret");
  // An empty object with status 200 means not approved yet, so the client can keep asking with the
  // same code and secret.
  if (!approvedNow(pairing, now)) return jsonReply(200, json::object());
  // The key is made at the first approved claim and kept with the pairing. A repeated claim, for
  // instance after a lost answer, gets the same key instead of a second one.
  if (pairing.key.empty()) {
    pairing.key = "vrn_sim_" + randomHex(16);
    keys_.insert(pairing.key);
  }
  return jsonReply(200, json{{"key", pairing.key}});
}

HttpResponse ServiceSim::approvalPage(const HttpRequest& request, const std::string& code) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = pairings_.find(code);
  if (it == pairings_.end() || expired(it->second, now)) {
    return htmlReply(404, "Unknown request",
                     "<h1>This connection request is unknown or has expired</h1>"
                     "<p>Start connecting again from VRN Companion.</p>");
  }
  // A post approves at once, and the check that follows then shows the confirmation in the same
  // answer. The code is printed only after it was found among the pairings, so it has the form
  // randomCode() gives it.
  if (request.method == "POST") it->second.approved = true;
  if (approvedNow(it->second, now)) {
    return htmlReply(200, "Connected",
                     "<h1>VRN Companion is connected</h1><p>Request " + code + " was approved for " + account().name +
                         ". You can close this page.</p>");
  }
  return htmlReply(200, "Connect VRN Companion",
                   "<h1>Connect VRN Companion</h1><p>A copy of VRN Companion asks to act for the account <b>" +
                       account().name + "</b>.</p><p>Request code: <code>" + code +
                       "</code></p><form method=\"post\" action=\"/connect/" + code +
                       "\"><button type=\"submit\" id=\"approve\">Approve</button></form>");
}

HttpResponse ServiceSim::scan(const HttpRequest& request) {
  if (request.body.empty()) {
    return jsonReply(422, json{{"duplicate", false},
                               {"status", "no_data"},
                               {"history_days", 0},
                               {"trades", 0},
                               {"error", "the scan is empty"}});
  }
  // Hashing happens before the lock; the digest then identifies the scan, so two uploads are
  // duplicates exactly when their digests are equal.
  const std::string digest = digestText(request.body);
  std::lock_guard lock(mutex_);
  Upload upload;
  upload.size = request.body.size();
  upload.sha256 = digest;
  upload.duplicate = seenScans_.count(digest) != 0;
  char name[32];
  // The number follows the uploads kept so far, duplicates included, so the first is 0001.lua. It
  // is chosen under the lock, which keeps two uploads from getting the same name.
  std::snprintf(name, sizeof name, "%04zu.lua", uploads_.size() + 1);
  upload.file = name;
  if (!options_.uploads.empty()) {
    std::ofstream out(options_.uploads / upload.file, std::ios::binary | std::ios::trunc);
    out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
    // Closing flushes the data, so a write error such as a full disk shows in the stream state
    // before it is tested.
    out.close();
    if (!out) {
      std::cerr << "vrn-service-sim: cannot write " << (options_.uploads / upload.file).string() << "\n";
      // Leaves before the upload is recorded. A retry therefore gets the same file name, replaces
      // what was partly written and does not count as a duplicate because of this attempt.
      return errorReply(500, "the scan could not be kept");
    }
  }
  uploads_.push_back(upload);
  // Has to follow the duplicate check and precede the answer: the first new scan makes the set
  // hold one entry and so reports 14 days. For the trades, a digest starting with a7 gives 167 %
  // 40 + 1 = 8, so new scans report 1 to 40 and duplicates 0.
  if (!upload.duplicate) seenScans_.insert(digest);

  // The history grows by a day with every new scan; the trades come from
  // the scan's own bytes, so the same scan always reads the same.
  json outcome{{"duplicate", upload.duplicate},
               {"status", "matched"},
               {"history_days", 13 + static_cast<std::int64_t>(seenScans_.size())},
               {"trades", upload.duplicate ? 0 : 1 + std::stoi(digest.substr(0, 2), nullptr, 16) % 40}};
  const std::string installed = versionInScan(request.body);
  // The field appears only when the scan names a version and the offered one is newer: 1.3.0 in
  // the scan against 1.4.0 on offer adds it, equal versions do not.
  if (!installed.empty() && newerVersion(options_.addonVersion, installed)) {
    outcome["addon_update"] = options_.addonVersion;
  }
  return jsonReply(200, outcome);
}

HttpResponse ServiceSim::picks(const HttpRequest& request) {
  // Taken before the lock below, since baseAddress() may lock mutex_ itself.
  const std::string base = baseAddress(request);
  json list = json::array();
  std::lock_guard lock(mutex_);
  for (const auto& item : items()) {
    json lines = json::array();
    for (const auto& line : item.lines) {
      json entry{{"kind", line.kind}, {"text", line.text}};
      // A zero amount is left out, so a client can tell a line without money from one with a
      // price.
      if (line.copper != 0) entry["copper"] = line.copper;
      lines.push_back(std::move(entry));
    }
    list.push_back(json{{"name", item.name},
                        {"source", item.source},
                        {"units", item.units},
                        {"buy", item.buy},
                        {"target", item.target},
                        {"profit", profitOf(item)},
                        {"url", base + "/items/" + std::to_string(item.id)},
                        {"quality", item.quality},
                        {"icon", base + "/icons/" + item.quality + ".png"},
                        {"item_id", item.id},
                        {"lines", std::move(lines)},
                        {"professions", item.professions},
                        {"worn_by", item.wornBy},
                        {"watching", watching_[item.id]}});
  }
  return jsonReply(200, json{{"market", account().homeMarket}, {"picks", std::move(list)}});
}

HttpResponse ServiceSim::alerts(const HttpRequest& request) {
  const std::string base = baseAddress(request);
  const auto& a = account();
  const std::string house = a.region + " " + a.faction + " #" + std::to_string(a.house);
  const std::int64_t day = unixNow() / 86400;
  json list = json::array();
  std::lock_guard lock(mutex_);
  // Each Authorization header has its own record of what it was told, so one client's poll does
  // not use up another's alerts.
  auto& reported = reported_[request.header("Authorization").value_or("")];
  for (const auto& item : items()) {
    if (!watching_[item.id]) continue;
    const std::int64_t now = marketPrice(item, day + a.homeMarket);
    // The limit lies 5% above the buying price. For Peacebloom it is 1450 + 72 = 1522: a price
    // step of 2 gives 1508 and counts as below, a step of 3 gives 1537 and counts as above.
    const std::int64_t limit = item.buy + item.buy / 20;
    const std::string kind = now <= limit ? "below" : "above";
    std::string& last = reported[item.id];
    // The day is part of the remembered text, so an item is reported once a day per client and
    // again the next day, even when it stays on the same side of the limit.
    const std::string crossing = kind + " " + std::to_string(day);
    if (last == crossing) continue;
    last = crossing;
    list.push_back(json{{"name", item.name},
                        {"house", house},
                        {"kind", kind},
                        {"now", now},
                        {"limit", limit},
                        {"url", base + "/items/" + std::to_string(item.id)}});
  }
  return jsonReply(200, json{{"alerts", std::move(list)}});
}

// Only the home market has a watchlist. Market and item are compared as text, so leading zeros do
// not match. The flag shows up in the next plan, picks and alerts.
HttpResponse ServiceSim::watch(const HttpRequest& request, const std::string& market, const std::string& item) {
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("watch") || !body["watch"].is_boolean()) {
    return errorReply(400, "the request carries no watch flag");
  }
  if (market != std::to_string(account().homeMarket)) return errorReply(404, "unknown market");
  const bool on = body["watch"].get<bool>();
  std::lock_guard lock(mutex_);
  for (const auto& known : items()) {
    if (std::to_string(known.id) == item) {
      watching_[known.id] = on;
      // A newly watched item is reported at the next poll.
      for (auto& [key, reported] : reported_) reported.erase(known.id);
      return jsonReply(200, json{{"item_id", known.id}, {"watching", on}});
    }
  }
  return errorReply(404, "unknown item");
}

HttpResponse ServiceSim::control(const HttpRequest& request) {
  const auto parts = splitPath(request.path());
  const std::string what = parts.size() >= 2 ? parts[1] : "";
  const auto query = parseQuery(request.target);
  const bool post = request.method == "POST";

  if (what == "fault" && parts.size() == 2) {
    std::lock_guard lock(mutex_);
    if (post) {
      // Checks all pairs before the next loop applies any, so one bad name or value leaves the
      // faults as they were. The name clear takes only the value all.
      for (const auto& [name, value] : query) {
        const bool known = std::find(endpointNames().begin(), endpointNames().end(), name) != endpointNames().end();
        if (name == "clear" ? value != "all" : (!known || !validFault(value))) {
          return errorReply(400, std::string("unknown fault ").append(name).append("=").append(value));
        }
      }
      for (const auto& [name, value] : query) {
        if (name == "clear") {
          faults_.clear();
        } else if (value == "ok") {
          faults_.erase(name);
        } else {
          faults_[name] = value;
        }
      }
      // Wakes all stalled requests, not just those of the changed endpoint; each looks up its own
      // fault and goes back to waiting if it is still a stall.
      faultChanged_.notify_all();
    }
    return jsonReply(200, json{{"faults", faults_}});
  }
  if (what == "approve" && parts.size() == 2 && post) {
    std::string code;
    for (const auto& [name, value] : query) {
      if (name == "code") code = value;
    }
    const auto now = Clock::now();
    json approved = json::array();
    std::lock_guard lock(mutex_);
    for (auto& [known, pairing] : pairings_) {
      // Without a code this approves all pairings that have not expired, including those approved
      // before. Finding none is an error only when a code was named.
      if ((code.empty() || known == code) && !expired(pairing, now)) {
        pairing.approved = true;
        approved.push_back(known);
      }
    }
    if (!code.empty() && approved.empty()) return errorReply(404, "unknown or expired code");
    return jsonReply(200, json{{"approved", approved}});
  }
  if (what == "keys" && parts.size() == 3 && parts[2] == "revoke" && post) {
    std::lock_guard lock(mutex_);
    // The count is read before the set is emptied, so that the answer can report it.
    const auto revoked = keys_.size();
    keys_.clear();
    // A claim repeated after this must not hand the old key out again.
    std::erase_if(pairings_, [](const auto& entry) { return !entry.second.key.empty(); });
    return jsonReply(200, json{{"revoked", revoked}});
  }
  if (what == "received" && parts.size() == 2 && !post) {
    json list = json::array();
    std::lock_guard lock(mutex_);
    // Requests still being handled are listed too, and get their final status later.
    for (const auto& entry : received_) {
      json headers = json::object();
      for (const auto& [name, value] : entry.headers) headers[name] = value;
      list.push_back(json{{"method", entry.method},
                          {"path", entry.target},
                          {"endpoint", entry.endpoint},
                          {"headers", headers},
                          {"body_size", entry.bodySize},
                          {"body_sha256", entry.bodySha256},
                          {"status", entry.status}});
    }
    return jsonReply(200, json{{"requests", std::move(list)}});
  }
  if (what == "received" && parts.size() == 3 && parts[2] == "clear" && post) {
    std::lock_guard lock(mutex_);
    // Advancing the base by the number of removed entries keeps later request numbers unique,
    // which handle() relies on to find its entry again.
    receivedBase_ += received_.size();
    received_.clear();
    return jsonReply(200, json::object());
  }
  // Lists the uploads in the order they arrived, duplicates included. File names are given even
  // when no upload directory is set and nothing was written.
  if (what == "uploads" && parts.size() == 2 && !post) {
    json list = json::array();
    std::lock_guard lock(mutex_);
    for (const auto& upload : uploads_) {
      list.push_back(json{
          {"file", upload.file}, {"size", upload.size}, {"sha256", upload.sha256}, {"duplicate", upload.duplicate}});
    }
    return jsonReply(200, json{{"uploads", std::move(list)}});
  }
  return errorReply(404, "unknown control request");
}

}  // namespace vrn::sim
