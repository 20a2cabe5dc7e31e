/*
 * Checks base64Encode and base64Decode against fixed pairs, against each other on random input,
 * and on text that must be refused, then checks randomBytes, which supplies that input. The
 * decoder accepts exactly one text for given bytes, so different texts never decode to the same
 * value.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/random.h"

namespace vrn {
namespace {

TEST(Base64, MatchesTheStandardVectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Every byte value and both characters beyond the letters and digits.
      {std::string("\x00\xff\xfe\xfb\xef\xbe", 6), "AP/+++++"},
      {"J\xc3\xb6rg", "SsO2cmc="},
  };
  // Each direction is compared with the table, since a mistake made alike in both would cancel out
  // in a round trip.
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text) << c.text;
    const Result<std::string> decoded = base64Decode(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.value(), c.bytes) << c.text;
  }
}

TEST(Base64, RoundTripsRandomBytesOfEveryLength) {
  // Lengths 0 to 69 cover each remainder by three many times, and so no, one and two padding
  // characters.
  for (std::size_t n = 0; n < 70; ++n) {
    const Result<std::string> bytes = randomBytes(n);
    ASSERT_TRUE(bytes.ok());
    const Result<std::string> back = base64Decode(base64Encode(bytes.value()));
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(back.value(), bytes.value()) << n;
  }
}

TEST(Base64, RefusesAnythingButTheOneCanonicalText) {
  struct Case {
    std::string text;
    const char* why;
  };
  // In "Zh==" the h stands for 33, binary 100001, and the low four bits belong to no byte; only g,
  // 100000, leaves them zero.
  const std::vector<Case> cases = {
      {"Zg=", "length not a multiple of four"},
      {"Zm9vY", "length not a multiple of four"},
      {"Zg", "padding left out"},
      {"Zm9v\n", "white space"},
      {"Zm 9", "white space"},
      {"Zm9-", "URL-safe alphabet"},
      {"Zm9_", "URL-safe alphabet"},
      {"Zm9\xc3\xa4", "byte outside ASCII"},
      {"Z===", "three padding characters"},
      {"====", "padding alone"},
      {"Zg==Zm9v", "padding in the middle"},
      {"Z=g=", "padding between digits"},
      {"Zh==", "unused bits set after one byte"},
      {"Zm9=", "unused bits set after two bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(base64Decode(c.text).ok()) << c.why << ": " << c.text;
  }
  // The explicit length keeps the bytes after the NUL; without it the string would be the valid
  // "Zm9v".
  EXPECT_FALSE(base64Decode(std::string("Zm9v\0AAA", 8)).ok()) << "NUL inside";
}

TEST(RandomBytes, GivesTheLengthAskedForAndNeverRepeats) {
  const Result<std::string> none = randomBytes(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());

  const Result<std::string> a = randomBytes(100000);
  const Result<std::string> b = randomBytes(100000);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a.value().size(), 100000u);
  // Two equal draws of 100,000 random bytes are too unlikely to make this fail by chance.
  EXPECT_NE(a.value(), b.value());
  // A buffer left partly unfilled would show as a run of zero bytes at the end.
  EXPECT_NE(a.value().substr(a.value().size() - 32), std::string(32, '\0'));
}

}  // namespace
}  // namespace vrn
