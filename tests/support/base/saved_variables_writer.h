#pragma once
// Writes saved-variables files as the game writes them: top-level
// assignments of nested tables whose keys are in brackets, list items
// followed by "-- [n]", strings with the game's escapes, numbers of every
// form the game prints, booleans, and nil.

#include <cstdint>
#include <random>
#include <string>

namespace vrn::testing {

class SavedVariablesWriter {
 public:
  explicit SavedVariablesWriter(std::uint32_t seed) : random_(seed) {}

  // A file of a few top-level variables, its tables at most `depth` deep
  // and `width` fields wide.
  std::string file(int variables = 3, int depth = 4, int width = 6) {
    std::string out = "\n";
    for (int i = 0; i < variables; ++i) {
      out += "Varnhold" + std::to_string(i) + "DB = ";
      if (pick(5) == 0) {
        out += pick(2) ? "nil" : scalar();
      } else {
        table(out, 0, depth, width);
      }
      out += "\n";
    }
    return out;
  }

  // Appends a table at the indent of `level`.
  void table(std::string& out, int level, int depth, int width) {
    out += "{\n";
    const int fields = pick(width + 1);
    const bool list = pick(3) == 0;
    for (int i = 0; i < fields; ++i) {
      out.append(level + 1, '\t');
      if (!list) out += "[" + key() + "] = ";
      if (level + 1 < depth && pick(3) == 0) {
        table(out, level + 1, depth, width);
      } else {
        out += scalar();
      }
      out += list ? ", -- [" + std::to_string(i + 1) + "]\n" : ",\n";
    }
    out.append(level, '\t');
    out += "}";
  }

  std::string key() {
    switch (pick(4)) {
      case 0:
        return std::to_string(pick(100000));
      case 1:
        return quoted();
      case 2:
        return "\"" + std::string(pick(2) ? "profileKeys" : "Name - Realm") + "\"";
      default:
        return quoted();
    }
  }

  std::string scalar() {
    switch (pick(9)) {
      case 0:
        return "true";
      case 1:
        return "false";
      case 2:
        return std::to_string(pick(1000000));
      case 3:
        return "-" + std::to_string(pick(100000));
      case 4:
        return std::to_string(pick(1000)) + "." + std::to_string(pick(1000));
      case 5:
        return std::to_string(1 + pick(9)) + "." + std::to_string(pick(100000)) + "e+" + std::to_string(10 + pick(20));
      case 6:
        return "-0." + std::to_string(pick(1000)) + "e-0" + std::to_string(1 + pick(9));
      default:
        return quoted();
    }
  }

  // A string with the escapes the game writes.
  std::string quoted() {
    static const char* const kPieces[] = {"item:", "12345", "Auction",    " ",  "\\\"",     "\\\\", "\\n", "\\r",
                                          "\\0",   "\\255", "|cff1eff00", "|r", "\xc3\xa9", "[[",   "]]",  "--"};
    std::string text = "\"";
    const int pieces = pick(5);
    for (int i = 0; i < pieces; ++i) text += kPieces[pick(sizeof kPieces / sizeof *kPieces)];
    return text + "\"";
  }

  int pick(std::size_t n) { return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random_)); }

 private:
  std::mt19937 random_;
};

}  // namespace vrn::testing
