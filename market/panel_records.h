#pragma once
// What the panel shows of alerts and picks; built by the market code and kept
// in the program's market view.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "net/json_binding.h"

namespace vrn {

// One line of an item's game tooltip, as the service sends it inside a pick.
struct TooltipLine {
  std::string Kind;
  std::string Text;
  std::int64_t Copper = 0;  // left out of the panel's JSON while 0

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("kind", &TooltipLine::Kind), json::field("text", &TooltipLine::Text),
                           json::field("copper", &TooltipLine::Copper));
  }
};

struct PanelAlert {
  std::string Text;
  std::string URL;
};

struct PanelPick {
  std::string Name;
  std::string Quality;
  std::string Icon;
  std::int64_t Units = 0;
  std::string Buy;
  std::string Sell;
  std::string Cost;
  std::string Profit;
  std::int64_t Gain = 0;
  std::string URL;
  std::int64_t ItemID = 0;
  std::optional<std::vector<TooltipLine>> Lines;  // none when the service sent none
  std::optional<std::vector<std::string>> Professions;
  std::optional<std::vector<std::string>> WornBy;
  bool Watching = false;
};

}  // namespace vrn
