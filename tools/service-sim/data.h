#pragma once
// The made-up world the stand-in serves: one account, its home market, a few
// items worth trading, and the files it hands out. Everything here is
// deterministic, so two runs serve the same data for the same inputs.

#include <cstdint>
#include <string>
#include <vector>

namespace vrn::sim {

struct Account {
  std::string name;
  std::int64_t homeMarket;
  std::string region;
  std::string faction;
  std::int64_t house;
};

const Account& account();

struct TooltipLine {
  std::string kind;
  std::string text;
  std::int64_t copper = 0;  // 0: the line names no amount
};

struct Item {
  std::int64_t id;
  std::string name;
  std::string quality;
  std::string source;
  std::int64_t units;
  std::int64_t buy;     // copper per unit
  std::int64_t target;  // copper per unit
  std::vector<TooltipLine> lines;
  std::vector<std::string> professions;
  std::vector<std::string> wornBy;
  bool watching;  // on the watchlist when the stand-in starts
};

// The items the stand-in suggests, in the order it sends them.
const std::vector<Item>& items();

// What all units of an item bring after the auction house's 5% cut.
std::int64_t profitOf(const Item& item);

// The price the home market shows for an item on a given day.
std::int64_t marketPrice(const Item& item, std::int64_t day);

// The account's plan: `revision` grows with every new scan, and the watched
// items are part of it. `now` is written as the t field.
std::string planLua(std::int64_t now, std::int64_t revision, const std::vector<std::int64_t>& watched);

// A market's shared data, which changes once a day.
std::string sharedLua(std::int64_t market, std::int64_t now);

// The addon archive: Varnhold/Varnhold.toc, Varnhold/Varnhold.lua and
// Varnhold/Core.lua, for the given addon version.
std::string addonArchive(const std::string& version);

// Stand-in bytes for the program's executable when no file is given.
std::string generatedProgram(const std::string& version);

// A small square PNG in the colour of an item quality, as the item icon.
std::string iconPng(const std::string& quality);

}  // namespace vrn::sim
