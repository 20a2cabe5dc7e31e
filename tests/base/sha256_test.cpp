/*
 * Checks sha256Hex against digests known beforehand, compared as text, so capitals would fail too.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

namespace vrn {
namespace {

TEST(Sha256, KnownDigestsInLowerCaseHexadecimal) {
  // The empty text is padding alone; a million bytes fill exactly 15625 blocks of 64, so their
  // padding needs one more.
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [bytes, digest] : cases) {
    const auto got = sha256Hex(bytes);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), digest) << bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace vrn
