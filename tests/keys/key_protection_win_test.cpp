#include <windows.h>
// dpapi.h needs the types of windows.h first.
#include <dpapi.h>
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "keys/key_protection.h"

namespace vrn {
namespace {

std::string dpapiOpen(const std::string& blob) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return "<fails>";
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return plain;
}

std::string dpapiSeal(const std::string& plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return "";
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return blob;
}

// The text is a plain DPAPI blob without extra entropy, so the settings file
// stays readable by any later version that uses the same system functions.
TEST(KeyProtectionDpapi, TextIsBase64OfAUserScopeBlob) {
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  const Result<std::string> blob = base64Decode(sealed.value());
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(dpapiOpen(blob.value()), "vrn_live_abc123");

  const std::string foreign = dpapiSeal("vrn_live_from_elsewhere");
  ASSERT_FALSE(foreign.empty());
  const Result<std::string> opened = unprotectKey(base64Encode(foreign));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened.value(), "vrn_live_from_elsewhere");
}

// DPAPI signs what it seals. Wine's DPAPI ignores some header fields (a change
// there gives back the same key), so the test asks only that no change ever
// gives a different key, and that the signature at the end is checked.
TEST(KeyProtectionDpapi, TamperedTextNeverGivesAnotherKey) {
  const std::string key = "vrn_live_abc123";
  const Result<std::string> sealed = protectKey(key);
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  const std::string blob = base64Decode(sealed.value()).value();
  ASSERT_GT(blob.size(), 16u);

  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string bad = blob;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    const Result<std::string> opened = unprotectKey(base64Encode(bad));
    if (i >= blob.size() - 16) {
      EXPECT_FALSE(opened.ok()) << "signature byte " << i << " changed";
    } else if (opened.ok()) {
      EXPECT_EQ(opened.value(), key) << "byte " << i << " changed";
    }
  }
  EXPECT_FALSE(unprotectKey(base64Encode(blob.substr(0, blob.size() - 1))).ok()) << "cut short";
}

}  // namespace
}  // namespace vrn
