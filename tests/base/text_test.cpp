#include "base/text.h"

#include <gtest/gtest.h>

namespace vrn {
namespace {

TEST(Format, PrintsTextsNumbersAndErrors) {
  EXPECT_EQ(format("%s not sent, will try again: %v", "Varnhold.lua", Error("time-out")),
            "Varnhold.lua not sent, will try again: time-out");
  EXPECT_EQ(format("HTTP %d", 404), "HTTP 404");
  EXPECT_EQ(format("100%% of %s", "it"), "100% of it");
  EXPECT_EQ(format("%s and %s", "one"), "one and %!s(MISSING)");
}

TEST(TruncateCodePoints, CountsCharactersNotBytes) {
  EXPECT_EQ(truncateCodePoints("Jörg", 2), "Jö");
  EXPECT_EQ(truncateCodePoints("Jörg", 10), "Jörg");
  EXPECT_EQ(truncateCodePoints("€€€", 1), "€");
  EXPECT_EQ(truncateCodePoints("", 0), "");
}

TEST(Trim, RemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t0.6.7\r\n"), "0.6.7");
  EXPECT_EQ(trim(" \n "), "");
}

}  // namespace
}  // namespace vrn
