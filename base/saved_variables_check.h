#pragma once
// Whether a saved-variables file reads as a whole Lua 5.1 file of the kind the
// game writes: assignments of tables, strings, numbers and booleans, with every
// string, long bracket, comment and table closed and nothing but white space
// after the last statement. A file cut off while the game or the computer
// stopped, or filled with zeros by a full disk or a sync tool, fails it.
//
// The file is read in pieces as they come (tens of megabytes never sit in
// memory), and the reader holds to the verdict of the game's own Lua: a file
// it calls damaged is one that Lua refuses to load, and a file it calls whole
// is one that Lua loads. Where a file uses more of Lua than the game writes
// (functions, expressions) or goes past the limits of Lua's compiler, the
// reader is unsure, and an unsure file counts as whole: it only calls damaged
// what Lua would refuse for certain, whatever the rest of the file holds.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vrn {

enum class LuaVerdict {
  Whole,    // a whole file of the game's kind, which Lua loads
  Damaged,  // Lua refuses to load it: cut off, unclosed, or bytes that cannot stand there
  Unsure,   // more of Lua than the game writes, or past the compiler's limits: counted as whole
};

class SavedVariablesCheck {
 public:
  SavedVariablesCheck() { levels_.reserve(64); }
  // Reads the next piece of the file.
  void feed(std::string_view piece);
  // The verdict once the whole file has been fed.
  LuaVerdict finish();
  // Whether the verdict is already known to be damaged, so the rest need
  // not be read.
  bool damaged() const { return damaged_; }

 private:
  enum class Lex : std::uint8_t;
  enum class Parse : std::uint8_t;
  struct Level {
    bool inKey = false;  // reading the key of a field in brackets
    int itemLevel = 0;   // how deep Lua's parser is as it reads the items
    int reg = 0;         // the register of the table
    int tostore = 0;     // list items not yet flushed into the table
    int fieldReg = 0;    // the first free register as the current field began
    bool recordField = false;
  };

  void lexPiece(const unsigned char* p, const unsigned char* end);
  static const unsigned char* bracketedKey(const unsigned char* p, const unsigned char* end);
  void keyOfField();
  void scalar(int t, const unsigned char*& p, const unsigned char* end);
  void emitName();
  void emitNumber();
  void token(int t);
  void value(int t);
  void valueDone(bool prefix);
  void listItemStart();
  void fieldStart();
  void endField();
  void closeTable();
  void reserve(int registers);
  void goUnsure(int t);
  void lexOnly(int t);
  void damage() { damaged_ = true; }
  int itemLevel() const { return levels_.empty() ? 2 : levels_.back().itemLevel; }

  // The lexer's state between pieces.
  Lex lex_{};
  unsigned char delimiter_ = 0;  // of the short string being read
  int separators_ = 0;           // '=' of an opening or closing long bracket
  int longLevel_ = 0;            // '=' of the long string or comment being read
  bool longComment_ = false;
  int escapeDigits_ = 0;
  int escapeValue_ = 0;
  unsigned char newline_ = 0;  // the line break just read inside a string
  char name_[8] = {};
  int nameLength_ = 0;
  struct Number {
    enum Exponent : std::uint8_t { kNone, kLetter, kNul };
    int digits = 0;
    bool firstZero = false;
    int dots = 0;
    Exponent exponent = kNone;
    bool nulSign = false;
    int phase = 0;  // 0 digits and dots, 1 after the exponent's letter, 2 after its sign, 3 letters and digits
    int tail = 0;   // letters and digits after the digits and dots
    bool tailDigits = true;
    int hex = 0;  // 0 nothing, 1 after x, 2 hex digits, 3 after p, 4 exponent digits, 5 not hex
  } number_;

  // The parser's state.
  Parse parse_{};
  bool prefix_ = false;  // the value just read is a name, which may go on as a call or an index
  int unary_ = 0;
  bool reserved_ = false;  // the value about to be read has its register already
  int used_ = 0;           // registers in use, counted from above
  std::uint64_t constants_ = 0;
  bool beyondLimits_ = false;
  std::vector<Level> levels_;

  // Past the game's kind, only the nesting of brackets and blocks is followed.
  bool unsure_ = false;
  bool lostTrack_ = false;
  std::vector<int> open_;

  std::uint64_t offset_ = 0;
  bool ended_ = false;
  bool compiled_ = false;
  bool damaged_ = false;
};

// The verdict on a whole text at once.
LuaVerdict checkSavedVariables(std::string_view text);

}  // namespace vrn
