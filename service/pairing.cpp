/*
 * Links the program to an account and looks up whose key it holds. Pairing posts a start request,
 * hands the approval page to the caller, then repeats the claim with the returned code and secret
 * until a key arrives, the request expires or time runs out. The key goes into the app's shared
 * configuration under its mutex, where the identity look-up later reads it to fetch the account's
 * name and home market.
 */
#include "service/pairing.h"

#include <thread>

#include "core/app.h"
#include "desktop/desktop.h"
#include "service/endpoints.h"

namespace vrn {
namespace {

// Field names double as JSON keys, matched without regard to case.
struct PairingRequest {
  std::string Code;
  std::string Secret;
  std::string URL;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("Code", &PairingRequest::Code), json::field("Secret", &PairingRequest::Secret),
                           json::field("URL", &PairingRequest::URL));
  }
};

struct ClaimReply {
  std::string Key;
  static constexpr auto jsonFields() { return std::make_tuple(json::field("Key", &ClaimReply::Key)); }
};

struct House {
  std::string Region;
  std::string Faction;
  std::int64_t House = 0;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("Region", &House::Region), json::field("Faction", &House::Faction),
                           json::field("House", &House::House));
  }
};

struct MeReply {
  std::string name;
  std::optional<std::int64_t> homeMarket;
  std::optional<House> house;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("name", &MeReply::name), json::field("home_market", &MeReply::homeMarket),
                           json::field("house", &MeReply::house));
  }
};

// The pairing replies are small; a limit keeps a misbehaving server from
// filling the memory.
BodyLimit pairingLimit() {
  return [](int) { return kJsonReplyLimit; };
}

}  // namespace

Status Pair(App& app, const std::function<void(const PairingPage&)>& open, const PairingWait& wait) {
  const ServiceConnection service = app.service();
  auto started = request(service, {.method = "POST", .path = endpoints::kDevices, .limit = pairingLimit()});
  if (!started.ok()) return started.error();

  PairingRequest pairing;
  // The HTTP status is not looked at: a reply counts as a start only if it decodes and carries a
  // code.
  if (!json::decodeFirstValue(started.value().body, pairing).ok() || pairing.Code.empty()) {
    return Error("the site did not start the connection");
  }
  if (isWebAddress(pairing.URL)) open({pairing.Code, pairing.URL});

  const std::string claimBody = "{\"secret\":" + json::quote(pairing.Secret) + "}";
  const std::string claimPath = endpoints::claim(pairing.Code);
  // The steady clock keeps the wait unaffected by changes to the system time. With the defaults,
  // 10 minutes and 2-second pauses, at most about 300 claims are made.
  const auto deadline = std::chrono::steady_clock::now() + wait.total;
  while (std::chrono::steady_clock::now() < deadline) {
    auto body = bodyFromText(claimBody);
    auto claimed = request(service, {.method = "POST", .path = claimPath, .body = body.get(), .limit = pairingLimit()});
    // A failed request or a reply without a key just leads to another try; only a 404 ends the
    // wait early.
    if (claimed.ok()) {
      if (claimed.value().status == 404) return Error("the connection request expired");
      ClaimReply reply;
      (void)json::decodeFirstValue(claimed.value().body, reply);
      if (!reply.Key.empty()) {
        {
          MutexLock lock(app.mu);
          app.cfg.Key = reply.Key;
        }
        // Saving comes after the inner block has released the mutex.
        app.save();
        return {};
      }
    }
    std::this_thread::sleep_for(wait.pause);
  }
  return Error("nobody approved the connection in the browser");
}

std::optional<std::int64_t> Identify(App& app) {
  const std::string key = app.Key();
  if (key.empty()) return std::nullopt;
  MeReply me;
  const JsonStatus got = getJSON(app.service(), endpoints::kMe, key, me);
  // On failure the previous identity text stays in place.
  if (!got.error.ok() || got.status != 200) return std::nullopt;
  std::string text = me.name;
  // House 5 of region EU and faction Horde turns "Ann" into "Ann - EU Horde #5".
  if (me.house) text += format(" - %s %s #%d", me.house->Region, me.house->Faction, me.house->House);
  {
    MutexLock lock(app.mu);
    app.identity = text;
  }
  return me.homeMarket;
}

}  // namespace vrn
