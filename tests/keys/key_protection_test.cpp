#include "keys/key_protection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/paths.h"
#include "base/random.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

// Tampering is tested per platform: how much of a blob the system checks is
// the system's business (Wine's DPAPI, for one, ignores some header fields).

// Keeps every test away from the user's own keyring and files: no session
// bus, and the data and home folders inside the sandbox.
class KeyProtection : public ::testing::Test {
 protected:
  test::Sandbox sandbox;
  test::ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  test::ScopedEnv dataHome{"XDG_DATA_HOME", pathToUtf8(sandbox / "data")};
  test::ScopedEnv home{"HOME", pathToUtf8(sandbox / "home")};
};

TEST_F(KeyProtection, RoundTripsWithoutShowingTheKey) {
  const std::vector<std::string> keys = {
      "vrn_live_abc123", "x", "Schl\xc3\xbcssel \xe2\x82\xac", std::string(300, 'k'), std::string("with\0nul", 8),
  };
  for (const std::string& key : keys) {
    const Result<std::string> sealed = protectKey(key);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message();
    // A one-letter key may turn up in any Base64 text by chance.
    if (key.size() >= 8) {
      EXPECT_EQ(sealed.value().find(key), std::string::npos) << key;
    }
    EXPECT_TRUE(isProtectedKey(sealed.value())) << key;
    const Result<std::string> opened = unprotectKey(sealed.value());
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(opened.value(), key);
  }
  // The same key never gives the same text twice.
  EXPECT_NE(protectKey("vrn_live_abc123").valueOr(""), protectKey("vrn_live_abc123").valueOr(""));
}

TEST_F(KeyProtection, EmptyKeyStaysEmpty) {
  const Result<std::string> sealed = protectKey("");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed.value(), "");
  const Result<std::string> opened = unprotectKey("");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value(), "");
}

TEST_F(KeyProtection, KeyWrittenInTheClearDoesNotUnprotect) {
  const std::vector<std::string> texts = {
      "vrn_live_abc123",
      "abcd",                                 // valid Base64 of three bytes
      "VlJOAVM=",                             // the right first bytes and nothing else
      base64Encode(randomBytes(64).value()),  // valid Base64 of noise
      "not base64 at all!",
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(unprotectKey(text).ok()) << text;
    EXPECT_FALSE(isProtectedKey(text)) << text;
  }
}

}  // namespace
}  // namespace vrn
