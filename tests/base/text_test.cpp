/*
 * Pins down the text helpers for formatting, cutting, trimming and masking with fixed inputs and
 * their exact results.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace vrn {
namespace {

TEST(Format, PrintsTextsNumbersAndErrors) {
  EXPECT_EQ(format("%s not sent, will try again: %v", "Varnhold.lua", Error("time-out")),
            "Varnhold.lua not sent, will try again: time-out");
  EXPECT_EQ(format("HTTP %d", 404), "HTTP 404");
  EXPECT_EQ(format("100%% of %s", "it"), "100% of it");
  // A missing argument shows up in the text itself, and the rest is still printed.
  EXPECT_EQ(format("%s and %s", "one"), "one and %!s(MISSING)");
}

TEST(TruncateCodePoints, CountsCharactersNotBytes) {
  // "ö" takes two bytes in UTF-8, so "Jö" is three bytes long and a cut after two bytes would
  // split the letter. A limit beyond the end returns the whole text.
  EXPECT_EQ(truncateCodePoints("Jörg", 2), "Jö");
  EXPECT_EQ(truncateCodePoints("Jörg", 10), "Jörg");
  EXPECT_EQ(truncateCodePoints("€€€", 1), "€");
  EXPECT_EQ(truncateCodePoints("", 0), "");
}

TEST(Trim, RemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t0.6.7\r\n"), "0.6.7");
  EXPECT_EQ(trim(" \n "), "");
}

// Every occurrence of every secret becomes one mask; what touches or
// overlaps becomes one mask, so no piece of a secret stays beside it.
TEST(MaskSecrets, HidesEveryOccurrenceAndLeavesNoPieceBehind) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> secrets;
    std::string masked;
  };
  // "aaa" is found in "aaaa" at 0 and at 1, so all four letters are covered; replacing from left
  // to right would leave an "a". Likewise "abcd" covers 2 to 5 and "cdef" 4 to 7 of "xxabcdefyy",
  // which merge into one mask.
  const std::vector<Case> cases = {
      {"none", "plain text", {"k3y"}, "plain text"},
      {"every occurrence", "k3y at /home/k3y/WoW", {"k3y"}, "[hidden] at /home/[hidden]/WoW"},
      {"the whole text", "k3y", {"k3y"}, "[hidden]"},
      {"side by side", "k3yk3y", {"k3y"}, "[hidden]"},
      {"overlapping itself", "aaaa", {"aaa"}, "[hidden]"},
      {"two that overlap", "xxabcdefyy", {"abcd", "cdef"}, "xx[hidden]yy"},
      {"one inside another", "at http://127.0.0.1:5/t0k/ now", {"t0k", "http://127.0.0.1:5/t0k/"}, "at [hidden] now"},
      {"empty secrets are none", "text", {"", ""}, "text"},
      {"UTF-8 kept whole", "Jörg k3y ß", {"k3y"}, "Jörg [hidden] ß"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, c.secrets), c.masked) << c.what;
}

}  // namespace
}  // namespace vrn
