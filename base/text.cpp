#include "base/text.h"

#include <algorithm>

namespace vrn {

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

// Independent of the locale; bytes outside A to Z, those of multi-byte characters included, pass
// unchanged.
static char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string truncateCodePoints(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that is not a continuation byte (10xxxxxx) starts a code point.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls just before the first byte of the code point past the limit: "éa" with limit
      // 1 is cut at byte 2, after both bytes of the é.
      if (count == limit) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = lowerAscii(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// One word of the characters random keys and tokens are written in
// (Base64, its URL form, hexadecimal): such a secret is hidden also when it
// is cut. Any other text (an address that holds a token) only whole, since
// its start is no secret: "http://127.0.0.1:".
bool isRandomWord(std::string_view secret) {
  return std::all_of(secret.begin(), secret.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/' ||
           c == '=' || c == '-' || c == '_';
  });
}

// How many bytes of `text` from `at` spell the secret's first characters,
// each in either letter case and either as itself or percent-encoded; sets
// `matched` to the number of the secret's characters they spell.
std::size_t spelledLength(std::string_view text, std::size_t at, std::string_view secret, std::size_t& matched) {
  std::size_t p = at;
  matched = 0;
  while (matched < secret.size() && p < text.size()) {
    const char wanted = lowerAscii(secret[matched]);
    if (lowerAscii(text[p]) == wanted) {
      p += 1;
    } else if (text[p] == '%' && p + 2 < text.size() && hexDigit(text[p + 1]) >= 0 && hexDigit(text[p + 2]) >= 0 &&
               lowerAscii(static_cast<char>(hexDigit(text[p + 1]) * 16 + hexDigit(text[p + 2]))) == wanted) {
      p += 3;
    } else {
      break;
    }
    ++matched;
  }
  return p - at;
}

}  // namespace

std::string maskSecrets(std::string_view text, std::span<const std::string> secrets) {
  // Marks every byte that belongs to an occurrence first, then writes the
  // text with each run of marked bytes as one mask.
  std::vector<bool> hidden(text.size(), false);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    const std::size_t enough = isRandomWord(secret) ? std::min(secret.size(), kSecretPrefix) : secret.size();
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::size_t matched = 0;
      const std::size_t length = spelledLength(text, at, secret, matched);
      if (matched >= enough) std::fill_n(hidden.begin() + static_cast<std::ptrdiff_t>(at), length, true);
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      out += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += kSecretMask;
    }
  }
  return out;
}

namespace detail {

std::string formatArgs(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone % at the end has no verb after it and is copied as it is.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
    } else if (verb == 's' || verb == 'd' || verb == 'v') {
      // The verb is not checked against the argument's type. A missing argument shows as
      // "%!s(MISSING)"; surplus ones are ignored.
      out += next < args.size() ? args[next] : std::string("%!") + verb + "(MISSING)";
      ++next;
    } else {
      out += '%';
      out += verb;
    }
  }
  return out;
}

}  // namespace detail
}  // namespace vrn
