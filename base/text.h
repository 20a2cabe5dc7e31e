#pragma once
// Small text helpers shared by every subsystem. Text is UTF-8 everywhere.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace vrn {

// Removes spaces, tabs, carriage returns and line feeds at both ends.
std::string trim(std::string_view text);

// ASCII-only case-insensitive equality (JSON keys, header names).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

bool startsWith(std::string_view text, std::string_view prefix);

// Keeps the first `limit` Unicode code points of UTF-8 text; never splits a
// character.
std::string truncateCodePoints(std::string_view text, std::size_t limit);

// What stands in place of a secret in a text that leaves the program.
inline constexpr std::string_view kSecretMask = "[hidden]";

// A secret cut to this many characters or more is still hidden.
inline constexpr std::size_t kSecretPrefix = 8;

// The text with every occurrence of each secret replaced by kSecretMask. An
// occurrence is found in any letter case and with any of its characters
// percent-encoded ("%2B" for "+"); a secret that is one word of Base64 or
// hexadecimal characters (a key, a token) is found also cut, as its first
// kSecretPrefix characters or more. Occurrences that overlap or touch, of one
// secret or of several, become one mask, so no part of a secret is left
// beside it. Empty secrets are ignored.
std::string maskSecrets(std::string_view text, std::span<const std::string> secrets);

// Formats printf-style: %s prints a text, %d a whole number, %v a value's
// default text form (for an error, its message); %% prints a percent sign.
// Arguments are turned into text first, so a format can never read past them.
namespace detail {
std::string formatArgs(std::string_view format, const std::vector<std::string>& args);
inline std::string toText(const std::string& v) { return v; }
inline std::string toText(std::string_view v) { return std::string(v); }
inline std::string toText(const char* v) { return v ? std::string(v) : std::string(); }
inline std::string toText(const Error& e) { return e.message(); }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string toText(T v) {
  return std::to_string(v);
}
inline std::string toText(bool v) { return v ? "true" : "false"; }
}  // namespace detail

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return detail::formatArgs(fmt, {detail::toText(args)...});
}

}  // namespace vrn
