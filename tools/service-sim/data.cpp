/*
 * Builds the fixed world and the file bytes that the HTTP side hands out: items and prices, two
 * Lua tables, a zip archive, an executable-like blob and PNG icons. The account and the item list
 * are function-local statics, made on first use and constant afterwards, so references to them
 * stay valid. Prices, profits and Lua texts are computed from that list on each call, with the
 * time, scan count and watchlist passed in as arguments. Item order matters, since the plan picks
 * its entries by index.
 */
#include "tools/service-sim/data.h"

#include <zlib.h>

#include <algorithm>
#include <sstream>

#include "tools/service-sim/zip_writer.h"

namespace vrn::sim {

const Account& account() {
  static const Account value{"Talvo", 1403, "EU", "Horde", 12};
  return value;
}

namespace {

// Fixes one line order for all items: the name, the item's own middle lines, then sell price,
// advice and hint. The middle vector is taken by value so that its lines can be moved out. A sell
// price of 0, as for Unearthed Spark, still adds the line, but the picks answer then leaves out
// its copper amount.
std::vector<TooltipLine> tooltip(const std::string& name, const std::string& quality, std::vector<TooltipLine> middle,
                                 std::int64_t sellPrice, const std::string& advice) {
  std::vector<TooltipLine> lines{{"name " + quality, name, 0}};
  for (auto& line : middle) lines.push_back(std::move(line));
  lines.push_back({"sell", "Sell Price:", sellPrice});
  lines.push_back({"talvo", advice, 0});
  lines.push_back({"hint", "Click to open the item page", 0});
  return lines;
}

// Ids must stay unique, because watch flags and reported alerts are keyed by them. The designated
// initialisers have to follow the field order of Item. Money is in copper, 100 to the silver and
// 10000 to the gold, so a buying price of 1450 is 14s 50c. Inserting or moving an item changes
// which pair a plan revision suggests.
std::vector<Item> makeItems() {
  std::vector<Item> list;
  list.push_back(
      {.id = 2447,
       .name = "Peacebloom",
       .quality = "common",
       .source = "auction",
       .units = 200,
       .buy = 1450,
       .target = 2100,
       .lines = tooltip("Peacebloom", "common", {{"reagent", "Crafting Reagent", 0}}, 5, "Cheap on weekday mornings"),
       .professions = {"Alchemy", "Inscription"},
       .wornBy = {},
       .watching = true});
  list.push_back(
      {.id = 210796,
       .name = "Mycobloom",
       .quality = "common",
       .source = "auction",
       .units = 120,
       .buy = 3900,
       .target = 5200,
       .lines = tooltip(
           "Mycobloom", "common",
           {{"reagent", "Crafting Reagent", 0}, {"gap", "", 0}, {"flavour", "\"Smells faintly of the deep.\"", 0}}, 40,
           "Herbalists flood the market at reset"),
       .professions = {"Alchemy"},
       .wornBy = {},
       .watching = false});
  list.push_back({.id = 191383,
                  .name = "Elemental Potion of Ultimate Power",
                  .quality = "uncommon",
                  .source = "crafting",
                  .units = 40,
                  .buy = 21500,
                  .target = 29800,
                  .lines = tooltip("Elemental Potion of Ultimate Power", "uncommon",
                                   {{"level", "Requires Level 60", 0},
                                    {"effect", "Use: Increases your primary stat by 886 for 30 sec.", 0}},
                                   2500, "Raid nights lift the price"),
                  .professions = {"Alchemy"},
                  .wornBy = {},
                  .watching = false});
  list.push_back({.id = 192872,
                  .name = "Fractured Crest",
                  .quality = "rare",
                  .source = "vendor",
                  .units = 15,
                  .buy = 64000,
                  .target = 83500,
                  .lines = tooltip("Fractured Crest", "rare",
                                   {{"level", "Item Level 415", 0}, {"bonus", "Equip: +12 Versatility", 0}}, 12000,
                                   "Sells best in the evening"),
                  .professions = {},
                  .wornBy = {"Warrior", "Paladin", "Death Knight"},
                  .watching = true});
  list.push_back(
      {.id = 204715,
       .name = "Unearthed Spark",
       .quality = "epic",
       .source = "crafting",
       .units = 3,
       .buy = 1250000,
       .target = 1495000,
       .lines = tooltip("Unearthed Spark", "epic",
                        {{"reagent", "Crafting Reagent", 0}, {"effect", "Used to craft item level 447 gear.", 0}}, 0,
                        "Slow to sell; list two at a time"),
       .professions = {"Blacksmithing", "Leatherworking", "Tailoring", "Jewelcrafting"},
       .wornBy = {},
       .watching = false});
  list.push_back({.id = 765,
                  .name = "Silverleaf",
                  .quality = "common",
                  .source = "auction",
                  .units = 500,
                  .buy = 95,
                  .target = 120,
                  .lines = tooltip("Silverleaf", "common", {{"reagent", "Crafting Reagent", 0}}, 1,
                                   "Margins are thin; buy in bulk"),
                  .professions = {"Alchemy"},
                  .wornBy = {},
                  .watching = false});
  return list;
}

// Puts a backslash before quotes and backslashes, which would otherwise end the Lua literal early
// or start an escape. Other characters pass through unchanged.
std::string luaQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Writes the high byte first, the order PNG uses for its numbers: 36 becomes 00 00 00 24 in hex.
void put32Big(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length counts the data alone, while the checksum runs over type and data together, which is
// why the two are joined first. The type must hold four characters. Empty data is valid and gives
// a length of 0, as for IEND.
void pngChunk(std::string& out, const char* type, const std::string& data) {
  put32Big(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  put32Big(out, static_cast<std::uint32_t>(
                    crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

const std::vector<Item>& items() {
  static const std::vector<Item> list = makeItems();
  return list;
}

// The cut is taken per unit and rounded down before the buying price comes off. For Peacebloom
// 2100 * 95 / 100 is 1995, less 1450 leaves 545, and 200 units give 109000 copper.
std::int64_t profitOf(const Item& item) { return item.units * (item.target * 95 / 100 - item.buy); }

// The remainder gives a step from -6 to 6, each worth 2% of the buying price. As 7 and 13 share no
// factor, an item passes through all 13 steps in 13 days. Peacebloom on day 0: 2447 % 13 is 3, the
// step is -3, 1450 * -3 / 50 is -87, and the price is 1363. The day must not be negative, since %
// keeps the sign.
std::int64_t marketPrice(const Item& item, std::int64_t day) {
  // A gentle swing of up to 12% around the buying price, different per item.
  const std::int64_t step = (day * 7 + item.id) % 13 - 6;
  // The lower bound keeps the price above zero even for an item with a buying price of 0.
  return std::max<std::int64_t>(1, item.buy + item.buy * step / 50);
}

std::string planLua(std::int64_t now, std::int64_t revision, const std::vector<std::int64_t>& watched) {
  std::ostringstream out;
  out << "local _, broker = ...\n"
      << "broker.plan = {\n"
      << "  t = " << now << ",\n"
      << "  account = " << luaQuoted(account().name) << ",\n"
      << "  revision = " << revision << ",\n"
      << "  buy = {\n";
  const auto& list = items();
  // Each new scan moves the plan on to another pair of items.
  for (std::size_t i = 0; i < 2; ++i) {
    // The remainder wraps the index round the list: with six items, revision 0 takes the first two
    // and revision 5 takes the last and the first.
    const auto& item = list[(i + static_cast<std::size_t>(revision)) % list.size()];
    out << "    { item = " << item.id << ", name = " << luaQuoted(item.name) << ", units = " << item.units
        << ", price = " << item.buy << ", sell = " << item.target << " },\n";
  }
  out << "  },\n  watch = {";
  for (std::size_t i = 0; i < watched.size(); ++i) out << (i ? ", " : " ") << watched[i];
  out << (watched.empty() ? "},\n" : " },\n") << "}\n";
  return out.str();
}

std::string sharedLua(std::int64_t market, std::int64_t now) {
  // Whole days since the epoch, so the prices change at midnight UTC.
  const std::int64_t day = now / 86400;
  std::ostringstream out;
  out << "local _, broker = ...\n"
      << "broker.shared = {\n"
      << "  t = " << now << ",\n"
      << "  market = " << market << ",\n"
      << "  day = " << day << ",\n"
      << "  prices = {\n";
  for (const auto& item : items()) {
    // Adding the market number shifts the price cycle, so markets differ on the same day unless
    // their numbers are a multiple of 13 apart. alerts() adds the home market in the same way and
    // so works with the same prices.
    out << "    [" << item.id << "] = " << marketPrice(item, day + market) << ",\n";
  }
  out << "  },\n}\n";
  return out.str();
}

// The toc names Core.lua first, which puts the version into the table both scripts share. The
// second script copies it into the saved variables once the addon has loaded, and an uploaded scan
// can carry it back to the update check in scan().
std::string addonArchive(const std::string& version) {
  ZipWriter zip;
  zip.add("Varnhold/Varnhold.toc", "## Interface: 110002\n## Title: Varnhold\n## Version: " + version +
                                       "\n## Notes: Auction house scans and trading plans from Varnhold\n"
                                       "## SavedVariables: VarnholdDB\n\nCore.lua\nVarnhold.lua\n");
  zip.add("Varnhold/Core.lua",
          "local addonName, broker = ...\n"
          "broker.version = " +
              luaQuoted(version) +
              "\n"
              "function broker.money(copper)\n"
              "  return string.format(\"%dg %ds %dc\", copper / 10000, (copper / 100) % 100, copper % 100)\n"
              "end\n");
  zip.add("Varnhold/Varnhold.lua",
          "local addonName, broker = ...\n"
          "local frame = CreateFrame(\"Frame\")\n"
          "frame:RegisterEvent(\"ADDON_LOADED\")\n"
          "frame:SetScript(\"OnEvent\", function(_, _, name)\n"
          "  if name ~= addonName then return end\n"
          "  VarnholdDB = VarnholdDB or { version = broker.version, scans = {} }\n"
          "  VarnholdDB.version = broker.version\n"
          "end)\n");
  return zip.finish();
}

std::string generatedProgram(const std::string& version) {
  std::string bytes = "MZ";
  bytes.resize(64, '\0');
  const std::string text = "VRN Companion " + version + " (stand-in build of the local service)\n";
  constexpr std::size_t kSize = std::size_t{64} * 1024;
  while (bytes.size() < kSize) bytes += text;
  // The last copy of the text may run past the end; cutting it gives 65536 bytes for every
  // version.
  bytes.resize(kSize);
  return bytes;
}

std::string iconPng(const std::string& quality) {
  struct Colour {
    const char* quality;
    unsigned char r, g, b;
  };
  static const Colour colours[] = {{"poor", 0x9d, 0x9d, 0x9d},     {"common", 0xe6, 0xe6, 0xe6},
                                   {"uncommon", 0x1e, 0xff, 0x00}, {"rare", 0x3a, 0x9b, 0xff},
                                   {"epic", 0xb7, 0x68, 0xf5},     {"legendary", 0xff, 0x80, 0x00}};
  // A quality that is not in the table keeps the colour of common.
  Colour colour = colours[1];
  for (const auto& c : colours) {
    if (quality == c.quality) colour = c;
  }
  constexpr std::uint32_t size = 36;
  // A row is one filter byte and 36 pixels of three bytes, 109 bytes in all, so this grows to 36 *
  // 109 = 3924 bytes.
  std::string raw;
  for (std::uint32_t y = 0; y < size; ++y) {
    raw.push_back('\0');  // no filter
    for (std::uint32_t x = 0; x < size; ++x) {
      // A darker frame, as game icons have.
      const bool edge = x < 2 || y < 2 || x >= size - 2 || y >= size - 2;
      raw.push_back(static_cast<char>(edge ? colour.r / 3 : colour.r));
      raw.push_back(static_cast<char>(edge ? colour.g / 3 : colour.g));
      raw.push_back(static_cast<char>(edge ? colour.b / 3 : colour.b));
    }
  }
  // compress() reads packedSize as the room it may use and writes the real length back, so the
  // buffer starts at the worst case and is trimmed afterwards.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK) {
    return {};
  }
  packed.resize(packedSize);

  std::string header;
  put32Big(header, size);
  put32Big(header, size);
  // The explicit length keeps the zero bytes, at which a plain C string would end. With the two
  // sizes before it, the header comes to the 13 bytes PNG requires.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  pngChunk(png, "IHDR", header);
  pngChunk(png, "IDAT", packed);
  pngChunk(png, "IEND", "");
  return png;
}

}  // namespace vrn::sim
