/*
 * Text helpers that take views and return new strings or a yes or no, keeping no state between
 * calls. maskSecrets works in two passes, marking bytes and then writing, while formatArgs walks
 * its format once and uses up the converted arguments in order.
 */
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

std::string maskSecrets(std::string_view text, std::span<const std::string> secrets) {
  // Marks every byte that belongs to an occurrence first, then writes the
  // text with each run of marked bytes as one mask.
  std::vector<bool> hidden(text.size(), false);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes one byte on, not after the match, so overlaps are found: "aa" in "aaa"
    // matches at 0 and 1 and hides all three bytes.
    for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
      std::fill_n(hidden.begin() + static_cast<std::ptrdiff_t>(at), secret.size(), true);
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      out += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      // Only the first byte of a hidden run writes the mask.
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
