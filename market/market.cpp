/*
 * Fetches the market alerts and picks from the service, switches the watch on an item, and turns
 * amounts and picks into text for display. Requests need the user's key, and without one the
 * functions return empty or false and send nothing. Picks() stores the market its list belongs to
 * in the App under its mutex, and Watch() needs that number, so a successful Picks() has to come
 * first.
 */
#include "market/market.h"

#include "core/app.h"
#include "net/request.h"
#include "service/endpoints.h"

namespace vrn {

namespace {

struct AlertsReply {
  std::vector<Alert> Alerts;
  static constexpr auto jsonFields() { return std::make_tuple(json::field("Alerts", &AlertsReply::Alerts)); }
};

// Market stays 0 unless the reply sets it, and Watch() refuses 0.
struct PicksReply {
  std::int64_t Market = 0;
  std::vector<Pick> Picks;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("Market", &PicksReply::Market), json::field("Picks", &PicksReply::Picks));
  }
};

}  // namespace

// Splits off the largest unit first and leaves out units that are zero: 123456 gives "12g 34s 56c"
// and 10005 gives "1g 5c". Zero and negative amounts give "0c".
std::string Coins(std::int64_t copper) {
  std::string text;
  for (const auto& [unit, letter] : {std::pair<std::int64_t, char>{10000, 'g'}, {100, 's'}, {1, 'c'}}) {
    const std::int64_t count = copper / unit;
    copper %= unit;
    if (count > 0) text += (text.empty() ? "" : " ") + std::to_string(count) + letter;
  }
  return text.empty() ? "0c" : text;
}

std::string Alert::String() const {
  return format("%s is at %s - %s your %s (%s)", Name, Coins(Now), Kind, Coins(Limit), House);
}

std::vector<Alert> Alerts(App& app) {
  const std::string key = app.Key();
  if (key.empty()) return {};
  AlertsReply reply;
  const JsonStatus got = getJSON(app.service(), endpoints::kAlerts, key, reply);
  // A failed request looks the same to the caller as having no alerts.
  if (!got.error.ok() || got.status != 200) return {};
  return reply.Alerts;
}

std::vector<Pick> Picks(App& app) {
  const std::string key = app.Key();
  if (key.empty()) return {};
  PicksReply reply;
  const JsonStatus got = getJSON(app.service(), endpoints::kPicks, key, reply);
  if (!got.error.ok() || got.status != 200) return {};
  {
    // Locked only after the request is over. A failed fetch returns earlier and keeps the previous
    // market.
    MutexLock lock(app.mu);
    app.picksMarket = reply.Market;
  }
  return reply.Picks;
}

bool Watch(App& app, std::int64_t itemId, bool watch) {
  std::string key;
  std::int64_t market;
  {
    // Copies both values under one lock and lets go before the network call.
    MutexLock lock(app.mu);
    key = app.cfg.Key;
    market = app.picksMarket;
  }
  if (key.empty() || market == 0) return false;
  auto body = bodyFromText(watch ? R"({"watch":true})" : R"({"watch":false})");
  auto reply = request(
      app.service(),
      {.method = "POST", .path = endpoints::watch(market, itemId), .body = body.get(), .key = key, .limit = [](int) {
         return 0;
       }});
  return reply.ok() && reply.value().status == 200;
}

PanelPick NewPanelPick(const Pick& pick) {
  // Wrapping arithmetic, as signed 64-bit overflow must not be undefined here.
  const auto times = [](std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
  };
  // Five units at 200 cost 1000, shown as "10s"; a profit of 250 is then a Gain of 250 * 100 /
  // 1000 = 25 percent, rounded toward zero. A cost of zero, or one that wrapped below it, gives 0
  // and avoids the division.
  const std::int64_t cost = times(pick.Units, pick.Buy);
  return PanelPick{
      .Name = pick.Name,
      .Quality = pick.Quality,
      .Icon = pick.Icon,
      .Units = pick.Units,
      .Buy = Coins(pick.Buy),
      .Sell = Coins(pick.Target),
      .Cost = Coins(cost),
      .Profit = Coins(pick.Profit),
      .Gain = cost <= 0 ? 0 : times(pick.Profit, 100) / cost,
      .URL = pick.URL,
      .ItemID = pick.ItemID,
      .Lines = pick.Lines,
      .Professions = pick.Professions,
      .WornBy = pick.WornBy,
      .Watching = pick.Watching,
  };
}

}  // namespace vrn
