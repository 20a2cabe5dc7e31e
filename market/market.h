#pragma once
// Floor market/ (a subsystem): includes service/ and below, never another subsystem.
//
// Market advice: watchlist alerts, trading picks, watchlist changes, and the
// text of money amounts (whole copper coins; 100 copper make a silver and
// 10,000 a gold).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "market/panel_records.h"
#include "net/json_binding.h"

namespace vrn {

class App;

struct Alert {
  std::string Name;
  std::string House;
  std::string Kind;
  std::int64_t Now = 0;
  std::int64_t Limit = 0;
  std::string URL;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("name", &Alert::Name), json::field("house", &Alert::House),
                           json::field("kind", &Alert::Kind), json::field("now", &Alert::Now),
                           json::field("limit", &Alert::Limit), json::field("url", &Alert::URL));
  }

  // "Peacebloom is at 1g 23s 45c - K your 1g (H)".
  std::string String() const;
};

struct Pick {
  std::string Name;
  std::string Source;
  std::int64_t Units = 0;
  std::int64_t Buy = 0;
  std::int64_t Target = 0;
  std::int64_t Profit = 0;
  std::string URL;
  std::string Quality;
  std::string Icon;
  std::int64_t ItemID = 0;
  std::optional<std::vector<TooltipLine>> Lines;
  std::optional<std::vector<std::string>> Professions;
  std::optional<std::vector<std::string>> WornBy;
  bool Watching = false;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("name", &Pick::Name), json::field("source", &Pick::Source),
                           json::field("units", &Pick::Units), json::field("buy", &Pick::Buy),
                           json::field("target", &Pick::Target), json::field("profit", &Pick::Profit),
                           json::field("url", &Pick::URL), json::field("quality", &Pick::Quality),
                           json::field("icon", &Pick::Icon), json::field("item_id", &Pick::ItemID),
                           json::field("lines", &Pick::Lines), json::field("professions", &Pick::Professions),
                           json::field("worn_by", &Pick::WornBy), json::field("watching", &Pick::Watching));
  }
};

// "12g 34s 56c"; "0c" for nothing and for every negative amount.
std::string Coins(std::int64_t copper);

// The alerts in the service's current answer; empty when not connected or on
// any failure.
std::vector<Alert> Alerts(App& app);

// The picks in the service's order; empty when not connected or on any
// failure. A good answer sets the market that Watch needs.
std::vector<Pick> Picks(App& app);

// Puts the item on the watchlist or takes it off; true when the service
// confirmed it (status 200).
bool Watch(App& app, std::int64_t itemId, bool watch);

PanelPick NewPanelPick(const Pick& pick);

}  // namespace vrn
