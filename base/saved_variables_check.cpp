#include "base/saved_variables_check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vrn {

namespace {

// Tokens: a byte stands for itself, the others follow.
enum Token : int {
  kEos = 256,
  kName,
  kNumber,
  kString,
  kDots,
  kConcat,
  kEq,
  kLe,
  kGe,
  kNe,
  kAnd,
  kBreak,
  kDo,
  kElse,
  kElseif,
  kEnd,
  kFalse,
  kFor,
  kFunction,
  kIf,
  kIn,
  kLocal,
  kNil,
  kNot,
  kOr,
  kRepeat,
  kReturn,
  kThen,
  kTrue,
  kUntil,
  kWhile,
};

struct Keyword {
  std::string_view text;
  int token;
};
constexpr Keyword kKeywords[] = {
    {"and", kAnd},       {"break", kBreak},   {"do", kDo},     {"else", kElse},         {"elseif", kElseif},
    {"end", kEnd},       {"false", kFalse},   {"for", kFor},   {"function", kFunction}, {"if", kIf},
    {"in", kIn},         {"local", kLocal},   {"nil", kNil},   {"not", kNot},           {"or", kOr},
    {"repeat", kRepeat}, {"return", kReturn}, {"then", kThen}, {"true", kTrue},         {"until", kUntil},
    {"while", kWhile},
};

int nameToken(std::string_view name) {
  if (name.size() < 2 || name.size() > 8) return kName;
  for (const Keyword& keyword : kKeywords) {
    if (keyword.text.size() == name.size() && keyword.text[0] == name[0] && keyword.text == name) {
      return keyword.token;
    }
  }
  return kName;
}

// Lua's limits: nested calls of its parser, registers of a function, and
// constants of a function.
constexpr int kMaxSyntaxLevels = 200;
constexpr int kMaxRegisters = 250;
constexpr std::uint64_t kMaxConstants = 262143;
constexpr int kFieldsPerFlush = 50;
constexpr std::size_t kMaxNesting = 4096;

// Character classes, as Lua's lexer sees bytes in the C locale.
enum Class : std::uint8_t { kOther, kSpace, kNewline, kAlpha, kDigit };
constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = kAlpha;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kAlpha;
  classes['_'] = kAlpha;
  for (int c = '0'; c <= '9'; ++c) classes[c] = kDigit;
  for (char c : {' ', '\t', '\v', '\f'}) classes[static_cast<unsigned char>(c)] = kSpace;
  classes['\n'] = kNewline;
  classes['\r'] = kNewline;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();

bool isAlnum(unsigned char c) { return kClasses[c] == kAlpha || kClasses[c] == kDigit; }
bool isDigit(unsigned char c) { return kClasses[c] == kDigit; }
bool isHexDigit(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes that end a run of plain string content: its quote, a backslash, a
// line break.
constexpr std::array<bool, 256> makeStringStops() {
  std::array<bool, 256> stops{};
  stops['"'] = stops['\''] = stops['\\'] = stops['\n'] = stops['\r'] = true;
  return stops;
}
constexpr std::array<bool, 256> kStringStops = makeStringStops();

// Eight bytes at a time: the high bit of each byte of `v` that equals `b`.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
std::uint64_t bytesEqual(std::uint64_t v, unsigned char b) {
  const std::uint64_t t = v ^ (kOnes * b);
  return ~(((t & ~kHighBits) + ~kHighBits) | t) & kHighBits;
}

// The first byte from `p` that ends the plain content of a short string (a
// quote, a backslash, a line break), or `end`.
const unsigned char* skipStringContent(const unsigned char* p, const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - p >= 8; p += 8) {
      std::uint64_t v;
      std::memcpy(&v, p, sizeof v);
      const std::uint64_t stops =
          bytesEqual(v, '"') | bytesEqual(v, '\'') | bytesEqual(v, '\\') | bytesEqual(v, '\n') | bytesEqual(v, '\r');
      if (stops != 0) return p + std::countr_zero(stops) / 8;
    }
  }
  while (p < end && !kStringStops[*p]) ++p;
  return p;
}

// The first byte from `p` that is not a decimal digit, or `end`.
const unsigned char* skipDigits(const unsigned char* p, const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - p >= 8; p += 8) {
      std::uint64_t v;
      std::memcpy(&v, p, sizeof v);
      // Each byte less '0' is a digit when it is below 10: adding 0x76 sets
      // its high bit otherwise, and no byte carries into the next.
      const std::uint64_t t = v ^ (kOnes * '0');
      const std::uint64_t other = (((t & ~kHighBits) + kOnes * 0x76) | t) & kHighBits;
      if (other != 0) return p + std::countr_zero(other) / 8;
    }
  }
  while (p < end && isDigit(*p)) ++p;
  return p;
}

constexpr std::array<bool, 256> makeWhiteSpace() {
  std::array<bool, 256> space{};
  for (int c = 0; c < 256; ++c) space[c] = kClasses[c] == kSpace || kClasses[c] == kNewline;
  return space;
}
constexpr std::array<bool, 256> kWhiteSpace = makeWhiteSpace();

// Bytes after which a run of digits is a whole number.
constexpr std::array<bool, 256> makeNumberEnds() {
  std::array<bool, 256> ends{};
  for (char c : {',', ';', '}', ']', ')', ' ', '\t', '\n', '\r'}) ends[static_cast<unsigned char>(c)] = true;
  return ends;
}
constexpr std::array<bool, 256> kNumberEnds = makeNumberEnds();

// The single bytes that Lua's grammar takes somewhere; any other byte that
// stands outside a string or a comment makes the file one Lua refuses.
bool grammarByte(int t) { return t < 256 && std::strchr("+-*/%^#=<>(){}[];:,.", t) != nullptr && t != 0; }

bool binaryOperator(int t) {
  switch (t) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '^':
    case kConcat:
    case kEq:
    case kNe:
    case '<':
    case kLe:
    case '>':
    case kGe:
    case kAnd:
    case kOr:
      return true;
    default:
      return false;
  }
}

// What may follow a name to make a call or an index of it.
bool suffix(int t) { return t == '.' || t == '[' || t == ':' || t == '(' || t == kString || t == '{'; }

// Statements the game never writes, which Lua takes.
bool otherStatement(int t) {
  switch (t) {
    case '(':
    case kIf:
    case kWhile:
    case kDo:
    case kFor:
    case kRepeat:
    case kFunction:
    case kLocal:
    case kReturn:
      return true;
    default:
      return false;
  }
}

// Values the game never writes, which Lua takes.
bool otherValue(int t) { return t == kNot || t == '#' || t == kDots || t == kFunction || t == '('; }

}  // namespace

enum class SavedVariablesCheck::Lex : std::uint8_t {
  Ready,
  Name,
  Number,
  String,
  Escape,
  EscapeDigits,
  EscapedNewline,
  Minus,
  CommentStart,    // after "--"
  CommentBracket,  // after "--[", counting '='
  ShortComment,
  OpenBracket,  // after '[', counting '='
  Long,
  LongClose,  // after ']' inside a long string, counting '='
  LongOpen,   // after '[' inside a long string, counting '='
  Equals,
  Less,
  Greater,
  Tilde,
  Dot,
  DotDot,
};

enum class SavedVariablesCheck::Parse : std::uint8_t {
  Statement,
  StatementName,
  Value,
  AfterStatement,
  Field,
  FieldName,
  AfterField,
  AfterKey,
  KeyEquals,
};

void SavedVariablesCheck::feed(std::string_view piece) {
  if (piece.empty() || damaged_ || ended_) return;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  // A file that starts with ESC is loaded as compiled code, which the game
  // never writes.
  if (offset_ == 0 && *p == 0x1b) compiled_ = true;
  offset_ += piece.size();
  if (!compiled_) lexPiece(p, p + piece.size());
}

void SavedVariablesCheck::lexPiece(const unsigned char* p, const unsigned char* const end) {
  while (p < end && !damaged_) {
    switch (lex_) {
      case Lex::Ready: {
        // Whole tokens are read here at once; one that runs on past the
        // piece, or that needs a closer look, goes on in its own state.
        for (;;) {
          if (damaged_) return;
          while (p < end && kWhiteSpace[*p]) ++p;
          if (p == end) return;
          const unsigned char c = *p;
          // The key of a field as the game writes it, ["text"] = or [12] =,
          // read at once.
          if (c == '[' && parse_ == Parse::Field && !unsure_) {
            if (const unsigned char* after = bracketedKey(p, end)) {
              keyOfField();
              p = after;
              continue;
            }
          }
          if (kClasses[c] == kAlpha) {
            const unsigned char* start = p;
            while (p < end && isAlnum(*p)) ++p;
            const auto length = static_cast<std::size_t>(p - start);
            if (p == end) {
              nameLength_ = static_cast<int>(length);
              std::memcpy(name_, start, std::min(length, sizeof name_));
              lex_ = Lex::Name;
              return;
            }
            token(nameToken(std::string_view(reinterpret_cast<const char*>(start), length)));
            continue;
          }
          if (kClasses[c] == kDigit) {
            // Plain digits that end before a separator, a bracket or a
            // space are a whole number.
            const unsigned char* q = skipDigits(p, end);
            if (q < end && kNumberEnds[*q]) {
              p = q;
              scalar(kNumber, p, end);
              continue;
            }
            lex_ = Lex::Number;
            number_ = {};
            break;
          }
          if (c == '"' || c == '\'') {
            const unsigned char* q = skipStringContent(p + 1, end);
            if (q < end && *q == c) {
              p = q + 1;
              scalar(kString, p, end);
              continue;
            }
            delimiter_ = c;
            lex_ = Lex::String;
            p = q;
            break;
          }
          if (c == '-' && end - p > 2 && p[1] == '-' && p[2] != '[') {
            p += 2;
            while (p < end && kClasses[*p] != kNewline) ++p;
            if (p == end) {
              lex_ = Lex::ShortComment;
              return;
            }
            continue;
          }
          if (c == '=' && end - p > 1) {
            const bool twice = p[1] == '=';
            p += twice ? 2 : 1;
            token(twice ? static_cast<int>(kEq) : '=');
            continue;
          }
          if (c == '[' && end - p > 1 && p[1] != '=' && p[1] != '[') {
            ++p;
            token('[');
            continue;
          }
          ++p;
          switch (c) {
            case '-':
              lex_ = Lex::Minus;
              break;
            case '[':
              separators_ = 0;
              lex_ = Lex::OpenBracket;
              break;
            case '=':
              lex_ = Lex::Equals;
              break;
            case '<':
              lex_ = Lex::Less;
              break;
            case '>':
              lex_ = Lex::Greater;
              break;
            case '~':
              lex_ = Lex::Tilde;
              break;
            case '.':
              lex_ = Lex::Dot;
              break;
            default:
              token(c);
              continue;
          }
          break;
        }
        break;
      }
      case Lex::Name: {
        const unsigned char* start = p;
        while (p < end && isAlnum(*p)) ++p;
        const auto length = static_cast<int>(p - start);
        if (nameLength_ + length <= static_cast<int>(sizeof name_)) std::memcpy(name_ + nameLength_, start, length);
        nameLength_ += length;
        if (p == end) return;
        lex_ = Lex::Ready;
        emitName();
        break;
      }
      case Lex::Number: {
        for (; p < end; ++p) {
          const unsigned char c = *p;
          Number& n = number_;
          if (n.phase == 0 && (isDigit(c) || c == '.')) {
            if (c == '.')
              ++n.dots;
            else if (n.digits++ == 0)
              n.firstZero = c == '0';
            continue;
          }
          // Lua 5.1 asks strchr() whether the byte is an 'E' or a sign,
          // which also finds the NUL that ends its list of them.
          if (n.phase == 0 && (c == 'e' || c == 'E' || c == 0)) {
            n.phase = 1;
            n.exponent = c == 0 ? Number::kNul : Number::kLetter;
            continue;
          }
          if (n.phase == 1 && (c == '+' || c == '-' || c == 0)) {
            n.phase = 2;
            n.nulSign = c == 0;
            continue;
          }
          if (!isAlnum(c)) break;
          n.phase = 3;
          ++n.tail;
          n.tailDigits = n.tailDigits && isDigit(c);
          // A hexadecimal number: "0x", hex digits, then perhaps 'p' and
          // decimal digits.
          switch (n.hex) {
            case 0:
              n.hex = (c == 'x' || c == 'X') ? 1 : 5;
              break;
            case 1:
            case 2:
              n.hex = isHexDigit(c) ? 2 : (n.hex == 2 && (c == 'p' || c == 'P')) ? 3 : 5;
              break;
            case 3:
            case 4:
              n.hex = isDigit(c) ? 4 : 5;
              break;
            default:
              break;
          }
        }
        if (p == end) return;
        lex_ = Lex::Ready;
        emitNumber();
        break;
      }
      case Lex::String: {
        p = skipStringContent(p, end);
        if (p == end) return;
        const unsigned char c = *p++;
        if (c == delimiter_) {
          lex_ = Lex::Ready;
          token(kString);
        } else if (c == '\\') {
          lex_ = Lex::Escape;
        } else if (c == '\n' || c == '\r') {
          damage();  // a line break inside a short string
        }
        break;
      }
      case Lex::Escape: {
        const unsigned char c = *p;
        if (isDigit(c)) {
          escapeDigits_ = 0;
          escapeValue_ = 0;
          lex_ = Lex::EscapeDigits;
        } else if (c == '\n' || c == '\r') {
          newline_ = c;
          ++p;
          lex_ = Lex::EscapedNewline;
        } else {
          ++p;
          lex_ = Lex::String;
        }
        break;
      }
      case Lex::EscapeDigits: {
        while (p < end && escapeDigits_ < 3 && isDigit(*p)) {
          escapeValue_ = escapeValue_ * 10 + (*p++ - '0');
          ++escapeDigits_;
        }
        if (p == end && escapeDigits_ < 3) return;
        if (escapeValue_ > 255) return damage();
        lex_ = Lex::String;
        break;
      }
      case Lex::EscapedNewline: {
        // "\r\n" and "\n\r" are one line break.
        if ((*p == '\n' || *p == '\r') && *p != newline_) ++p;
        lex_ = Lex::String;
        break;
      }
      case Lex::Minus: {
        if (*p != '-') {
          lex_ = Lex::Ready;
          token('-');
          break;
        }
        ++p;
        lex_ = Lex::CommentStart;
        break;
      }
      case Lex::CommentStart: {
        if (*p == '[') {
          ++p;
          separators_ = 0;
          lex_ = Lex::CommentBracket;
        } else {
          lex_ = Lex::ShortComment;
        }
        break;
      }
      case Lex::CommentBracket: {
        while (p < end && *p == '=') ++p, ++separators_;
        if (p == end) return;
        if (*p == '[') {
          ++p;
          longLevel_ = separators_;
          longComment_ = true;
          lex_ = Lex::Long;
        } else {
          lex_ = Lex::ShortComment;
        }
        break;
      }
      case Lex::ShortComment: {
        while (p < end && kClasses[*p] != kNewline) ++p;
        if (p == end) return;
        lex_ = Lex::Ready;
        break;
      }
      case Lex::OpenBracket: {
        while (p < end && *p == '=') ++p, ++separators_;
        if (p == end) return;
        if (*p == '[') {
          ++p;
          longLevel_ = separators_;
          longComment_ = false;
          lex_ = Lex::Long;
        } else if (separators_ == 0) {
          lex_ = Lex::Ready;
          token('[');
        } else {
          damage();  // "[=" that opens no long string
        }
        break;
      }
      case Lex::Long: {
        while (p < end && *p != ']' && *p != '[') ++p;
        if (p == end) return;
        lex_ = *p++ == ']' ? Lex::LongClose : Lex::LongOpen;
        separators_ = 0;
        break;
      }
      case Lex::LongClose:
      case Lex::LongOpen: {
        while (p < end && *p == '=') ++p, ++separators_;
        if (p == end) return;
        const bool close = lex_ == Lex::LongClose;
        // The byte after the '=' is looked at again as the string goes on,
        // so "]]]" closes a long string of level 0 at its second bracket.
        if (*p == static_cast<unsigned char>(close ? ']' : '[') && separators_ == longLevel_) {
          ++p;
          if (close) {
            lex_ = Lex::Ready;
            if (!longComment_) token(kString);
            break;
          }
          // Lua 5.1 refuses "[[" inside a long string or comment of level 0.
          if (longLevel_ == 0) return damage();
        }
        lex_ = Lex::Long;
        break;
      }
      case Lex::Equals:
      case Lex::Less:
      case Lex::Greater:
      case Lex::Tilde: {
        static constexpr int kAlone[] = {'=', '<', '>', '~'};
        static constexpr int kWithEquals[] = {kEq, kLe, kGe, kNe};
        const auto which = static_cast<int>(lex_) - static_cast<int>(Lex::Equals);
        lex_ = Lex::Ready;
        if (*p == '=') {
          ++p;
          token(kWithEquals[which]);
        } else {
          token(kAlone[which]);
        }
        break;
      }
      case Lex::Dot: {
        // strchr() again: a NUL after a dot counts as another dot.
        if (*p == '.' || *p == 0) {
          ++p;
          lex_ = Lex::DotDot;
        } else if (isDigit(*p)) {
          lex_ = Lex::Number;
          number_ = {};
          number_.dots = 1;
        } else {
          lex_ = Lex::Ready;
          token('.');
        }
        break;
      }
      case Lex::DotDot: {
        lex_ = Lex::Ready;
        if (*p == '.' || *p == 0) {
          ++p;
          token(kDots);
        } else {
          token(kConcat);
        }
        break;
      }
    }
  }
}

// Where a field's key in brackets and its '=' end, when they are a plain
// string or plain digits within the piece; null otherwise.
const unsigned char* SavedVariablesCheck::bracketedKey(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p + 1;
  if (q < end && *q == '"') {
    q = skipStringContent(q + 1, end);
    if (q == end || *q != '"') return nullptr;
    ++q;
  } else {
    const unsigned char* digits = q;
    while (q < end && isDigit(*q)) ++q;
    if (q == digits) return nullptr;
  }
  if (q == end || *q != ']') return nullptr;
  ++q;
  while (q < end && (*q == ' ' || *q == '\t')) ++q;
  if (end - q < 2 || *q != '=' || q[1] == '=') return nullptr;
  return q + 1;
}

// A string or a number just read, and the ',' right after it when it ends
// a field of a table: what the two tokens do, at once.
void SavedVariablesCheck::scalar(int t, const unsigned char*& p, const unsigned char* end) {
  const bool listItem = parse_ == Parse::Field;
  if (p == end || *p != ',' || unsure_ || (parse_ != Parse::Value && !listItem) || levels_.empty() ||
      levels_.back().inKey) {
    return token(t);
  }
  ++p;
  if (listItem) listItemStart();
  if (itemLevel() + unary_ > kMaxSyntaxLevels) beyondLimits_ = true;
  ++constants_;
  if (!reserved_ && used_ + 1 >= kMaxRegisters) beyondLimits_ = true;
  unary_ = 0;
  prefix_ = false;
  endField();
  parse_ = Parse::Field;
}

// What the tokens '[', a string or a number, ']' and '=' do in a table's
// field, at once.
void SavedVariablesCheck::keyOfField() {
  fieldStart();
  reserve(1);
  if (itemLevel() > kMaxSyntaxLevels) beyondLimits_ = true;
  ++constants_;
  unary_ = 0;
  prefix_ = false;
  reserved_ = false;
  parse_ = Parse::Value;
}

void SavedVariablesCheck::emitName() {
  if (nameLength_ > static_cast<int>(sizeof name_)) return token(kName);
  token(nameToken(std::string_view(name_, static_cast<std::size_t>(nameLength_))));
}

// Whether the C library's strtod() takes the whole numeral, as Lua 5.1 asks:
// it reads the numeral as a C string, so a NUL taken as its 'E' ends it.
void SavedVariablesCheck::emitNumber() {
  const Number& n = number_;
  const bool digitsAndDots = n.digits > 0 && n.dots <= 1;
  bool valid = false;
  if (n.exponent == Number::kNul) {
    valid = digitsAndDots;
  } else if (n.exponent == Number::kLetter) {
    valid = digitsAndDots && !n.nulSign && n.tail > 0 && n.tailDigits;
  } else {
    const bool hex = n.digits == 1 && n.firstZero && n.dots == 0 && (n.hex == 2 || n.hex == 4);
    valid = (digitsAndDots && n.tail == 0) || hex;
  }
  if (!valid) return damage();  // a malformed number
  token(kNumber);
}

LuaVerdict SavedVariablesCheck::finish() {
  if (compiled_) return LuaVerdict::Unsure;
  if (!damaged_ && !ended_) {
    switch (lex_) {
      case Lex::Ready:
      case Lex::CommentStart:
      case Lex::CommentBracket:
      case Lex::ShortComment:
        break;
      case Lex::Name:
        emitName();
        break;
      case Lex::Number:
        emitNumber();
        break;
      case Lex::Minus:
        token('-');
        break;
      case Lex::OpenBracket:
        if (separators_ != 0)
          damage();
        else
          token('[');
        break;
      case Lex::Equals:
        token('=');
        break;
      case Lex::Less:
        token('<');
        break;
      case Lex::Greater:
        token('>');
        break;
      case Lex::Tilde:
        token('~');
        break;
      case Lex::Dot:
        token('.');
        break;
      case Lex::DotDot:
        token(kConcat);
        break;
      default:
        damage();
        break;  // inside a string, a long string or a long comment
    }
    lex_ = Lex::Ready;
    if (!damaged_) token(kEos);
  }
  if (damaged_) return LuaVerdict::Damaged;
  // Lua counts lines in an int.
  if (offset_ >= 0x7FFFFFFE || constants_ + 3 > kMaxConstants) beyondLimits_ = true;
  if (unsure_ || beyondLimits_) return LuaVerdict::Unsure;
  return LuaVerdict::Whole;
}

void SavedVariablesCheck::reserve(int registers) {
  used_ += registers;
  if (used_ >= kMaxRegisters) beyondLimits_ = true;
}

void SavedVariablesCheck::token(int t) {
  if (unsure_) return lexOnly(t);
  switch (parse_) {
    case Parse::Statement:
      if (t == kName) {
        ++constants_;
        parse_ = Parse::StatementName;
      } else if (t == kEos) {
        ended_ = true;
      } else if (otherStatement(t)) {
        goUnsure(t);
      } else {
        damage();
      }
      return;
    case Parse::StatementName:
      if (t == '=') {
        used_ = 0;
        reserved_ = false;
        parse_ = Parse::Value;
      } else if (t == ',' || suffix(t)) {
        goUnsure(t);
      } else {
        damage();
      }
      return;
    case Parse::Value:
      return value(t);
    case Parse::AfterStatement:
      if (t == kEos) {
        ended_ = true;
      } else if (t == ';') {
        parse_ = Parse::Statement;
      } else if (t == kName) {
        ++constants_;
        parse_ = Parse::StatementName;
      } else if (binaryOperator(t) || t == ',' || otherStatement(t) || (prefix_ && suffix(t))) {
        goUnsure(t);
      } else {
        damage();
      }
      return;
    case Parse::Field:
      if (t == '}') return closeTable();
      if (t == '[') {
        fieldStart();
        levels_.back().inKey = true;
        reserve(1);
        reserved_ = true;
        parse_ = Parse::Value;
      } else if (t == kName) {
        ++constants_;
        parse_ = Parse::FieldName;
      } else {
        listItemStart();
        value(t);
      }
      return;
    case Parse::FieldName:
      if (t == '=') {
        fieldStart();
        reserve(1);  // the name as the key
        reserved_ = false;
        parse_ = Parse::Value;
        return;
      }
      // The name was a list item, and the token comes after it.
      listItemStart();
      if (itemLevel() > kMaxSyntaxLevels) beyondLimits_ = true;
      valueDone(true);
      return token(t);
    case Parse::AfterField:
      if (t == ',' || t == ';') {
        endField();
        parse_ = Parse::Field;
      } else if (t == '}') {
        endField();
        closeTable();
      } else if (binaryOperator(t) || (prefix_ && suffix(t))) {
        goUnsure(t);
      } else {
        damage();
      }
      return;
    case Parse::AfterKey:
      if (t == ']') {
        levels_.back().inKey = false;
        used_ = levels_.back().fieldReg + 1;
        parse_ = Parse::KeyEquals;
      } else if (binaryOperator(t) || (prefix_ && suffix(t))) {
        goUnsure(t);
      } else {
        damage();
      }
      return;
    case Parse::KeyEquals:
      if (t == '=') {
        reserved_ = false;
        parse_ = Parse::Value;
      } else {
        damage();
      }
      return;
  }
}

// The first token of a value, or of the operand of a unary minus.
void SavedVariablesCheck::value(int t) {
  if (itemLevel() + unary_ > kMaxSyntaxLevels) beyondLimits_ = true;
  switch (t) {
    case kNumber:
    case kString:
    case kName:
      ++constants_;
      [[fallthrough]];
    case kNil:
    case kTrue:
    case kFalse:
      if (!reserved_ && used_ + 1 >= kMaxRegisters) beyondLimits_ = true;
      return valueDone(t == kName);
    case '-':
      ++unary_;
      parse_ = Parse::Value;
      return;
    case '{': {
      if (levels_.size() >= kMaxNesting) {
        lostTrack_ = true;
        return goUnsure(t);
      }
      if (!reserved_) reserve(1);
      // Lua's parser goes one call deeper for each unary operator and for
      // the table's items.
      levels_.push_back({.itemLevel = itemLevel() + unary_ + 1, .reg = used_ - 1});
      unary_ = 0;
      parse_ = Parse::Field;
      return;
    }
    default:
      if (otherValue(t)) return goUnsure(t);
      return damage();
  }
}

void SavedVariablesCheck::valueDone(bool prefix) {
  unary_ = 0;
  prefix_ = prefix;
  if (levels_.empty()) {
    parse_ = Parse::AfterStatement;
  } else {
    parse_ = levels_.back().inKey ? Parse::AfterKey : Parse::AfterField;
  }
}

// Every field first puts the list item before it into its register, and
// after fifty pending items Lua stores them into the table.
void SavedVariablesCheck::fieldStart() {
  Level& table = levels_.back();
  if (table.tostore == kFieldsPerFlush) {
    used_ = table.reg + 1;
    table.tostore = 0;
  }
  table.fieldReg = used_;
  table.recordField = true;
}

// Counted from above: the item's register is taken as the item begins.
void SavedVariablesCheck::listItemStart() {
  fieldStart();
  Level& table = levels_.back();
  table.recordField = false;
  ++table.tostore;
  reserve(1);
  reserved_ = true;
}

void SavedVariablesCheck::endField() {
  const Level& table = levels_.back();
  used_ = table.recordField ? table.fieldReg : table.fieldReg + 1;
}

void SavedVariablesCheck::closeTable() {
  const int reg = levels_.back().reg;
  levels_.pop_back();
  used_ = reg + 1;
  valueDone(false);
}

void SavedVariablesCheck::goUnsure(int t) {
  unsure_ = true;
  for (const Level& level : levels_) {
    open_.push_back('}');
    if (level.inKey) open_.push_back(']');
  }
  levels_.clear();
  lexOnly(t);
}

// Past the game's kind: every valid Lua chunk closes each bracket and each
// block it opens, in order, and has no byte outside the grammar.
void SavedVariablesCheck::lexOnly(int t) {
  int closer = 0;
  switch (t) {
    case '(':
      closer = ')';
      break;
    case '[':
      closer = ']';
      break;
    case '{':
      closer = '}';
      break;
    case kFunction:
    case kDo:
    case kIf:
      closer = kEnd;
      break;
    case kRepeat:
      closer = kUntil;
      break;
    case ')':
    case ']':
    case '}':
    case kEnd:
    case kUntil:
      if (lostTrack_) return;
      if (open_.empty() || open_.back() != t) return damage();
      open_.pop_back();
      return;
    case kEos:
      ended_ = true;
      if (!lostTrack_ && !open_.empty()) damage();
      return;
    default:
      if (t < 256 && !grammarByte(t)) damage();
      return;
  }
  if (lostTrack_) return;
  if (open_.size() >= kMaxNesting) {
    lostTrack_ = true;
    return;
  }
  open_.push_back(closer);
}

LuaVerdict checkSavedVariables(std::string_view text) {
  SavedVariablesCheck check;
  check.feed(text);
  return check.finish();
}

}  // namespace vrn
