/*
 * Tests a key agreement over the 1024-bit RFC 2409 prime group and the encryption built on it. Two
 * sessions start, swap public values through agree, and then one seals a text that the other opens
 * with the IV and ciphertext it was given. The refusal tests feed agree numbers built around the
 * group's prime, and feed open damaged or foreign input.
 */
#include "keys/secret_transfer_linux.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>
#include <vector>

namespace vrn::key_protection {
namespace {

// Big-endian without leading zero bytes, so a BIGNUM of zero gives an empty string.
std::string bytesOf(const BIGNUM* n) {
  std::string out(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// The group's prime plus `delta`, big-endian.
std::string primePlus(long delta) {
  // Passing nullptr makes OpenSSL allocate a new BIGNUM, which this function owns and must free.
  BIGNUM* n = BN_get_rfc2409_prime_1024(nullptr);
  // The word functions take an unsigned amount, so a negative delta is negated and subtracted.
  if (delta >= 0)
    BN_add_word(n, static_cast<BN_ULONG>(delta));
  else
    BN_sub_word(n, static_cast<BN_ULONG>(-delta));
  std::string out = bytesOf(n);
  BN_free(n);
  return out;
}

TEST(SecretTransfer, TwoEndsAgreeAndASecretCrossesIntact) {
  Result<SecretTransfer> ours = SecretTransfer::start();
  Result<SecretTransfer> theirs = SecretTransfer::start();
  ASSERT_TRUE(ours.ok() && theirs.ok());
  EXPECT_NE(ours.value().publicValue(), theirs.value().publicValue());
  SecretTransfer a = std::move(ours).value();
  SecretTransfer b = std::move(theirs).value();
  ASSERT_TRUE(a.agree(b.publicValue()).ok());
  ASSERT_TRUE(b.agree(a.publicValue()).ok());

  for (const std::string& plain :
       {std::string(), std::string("Zm9vYmFy"), std::string(16, 'k'), std::string(100, 'x')}) {
    const Result<SecretTransfer::Sealed> sealed = a.seal(plain);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.value().iv.size(), 16u);
    EXPECT_EQ(sealed.value().value.size() % 16, 0u) << "whole blocks, padded";
    // Searching for an empty string succeeds at position 0, so the check would fail for the empty
    // text.
    if (!plain.empty()) {
      EXPECT_EQ(sealed.value().value.find(plain), std::string::npos) << "not in the clear";
    }
    const Result<std::string> opened = b.open(sealed.value().iv, sealed.value().value);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(opened.value(), plain);
  }
  // Each secret travels under an IV of its own.
  EXPECT_NE(a.seal("same").value().iv, a.seal("same").value().iv);
}

// Modulo p, powers of 0 and 1 stay 0 and 1, and powers of p - 1 are only 1 or p - 1. The values p
// and p + 1 reduce to 0 and 1.
TEST(SecretTransfer, RefusesPublicValuesThatGiveAGuessableSecret) {
  for (const std::string& value :
       {std::string(), std::string(1, '\0'), std::string(1, '\1'), primePlus(-1), primePlus(0), primePlus(1)}) {
    Result<SecretTransfer> transfer = SecretTransfer::start();
    ASSERT_TRUE(transfer.ok());
    SecretTransfer t = std::move(transfer).value();
    EXPECT_FALSE(t.agree(value).ok()) << value.size() << " bytes";
  }
  Result<SecretTransfer> transfer = SecretTransfer::start();
  SecretTransfer t = std::move(transfer).value();
  // Together with the refused p - 1 above, this pins the exact upper limit.
  EXPECT_TRUE(t.agree(primePlus(-2)).ok()) << "p - 2 is a valid public value";
}

TEST(SecretTransfer, RefusesWhatIsNotAWholeSealedSecret) {
  Result<SecretTransfer> ours = SecretTransfer::start();
  Result<SecretTransfer> theirs = SecretTransfer::start();
  SecretTransfer a = std::move(ours).value();
  SecretTransfer b = std::move(theirs).value();
  ASSERT_TRUE(a.agree(b.publicValue()).ok() && b.agree(a.publicValue()).ok());
  const SecretTransfer::Sealed sealed = a.seal("the master key").value();
  // The 14-character text pads to one 16-byte block, so 15 bytes leave it incomplete.
  EXPECT_FALSE(b.open(sealed.iv, sealed.value.substr(0, 15)).ok()) << "a cut block";
  EXPECT_FALSE(b.open(sealed.iv.substr(0, 8), sealed.value).ok()) << "a short IV";
  // A third party's session cannot read it: its key differs, and the padding
  // check fails (or, one time in some hundreds, gives other bytes).
  Result<SecretTransfer> other = SecretTransfer::start();
  SecretTransfer c = std::move(other).value();
  ASSERT_TRUE(c.agree(a.publicValue()).ok());
  // A failed open becomes an empty string here, so both an error and garbage pass.
  EXPECT_NE(c.open(sealed.iv, sealed.value).valueOr(""), "the master key");
  // Nothing crosses before the two ends agreed.
  Result<SecretTransfer> fresh = SecretTransfer::start();
  EXPECT_FALSE(fresh.value().seal("x").ok());
}

}  // namespace
}  // namespace vrn::key_protection
