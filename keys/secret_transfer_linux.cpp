/*
 * Carries out the program's side of the encrypted session with the Secret Service. start() draws a
 * private value and computes the public one to send, agree() combines the private value with the
 * service's public one into an AES key, and seal() and open() then use that key for single
 * secrets. Until agree() has succeeded the key is empty and aes128Cbc() refuses to work. The
 * helpers report failure by a null pointer or an empty string, which the methods turn into errors.
 */
#include "keys/secret_transfer_linux.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <memory>
#include <utility>

#include "base/random.h"

namespace vrn::key_protection {

namespace {

// The 1024-bit prime in bytes: 1024 / 8 = 128.
constexpr std::size_t kPrimeBytes = 128;
constexpr std::size_t kAesKeyBytes = 16;
constexpr std::size_t kIvBytes = 16;

// Overwrites the number before freeing it, as private and shared values pass through this type.
struct BigNumberFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using BigNumber = std::unique_ptr<BIGNUM, BigNumberFree>;

struct ContextFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

BigNumber fromBytes(std::string_view bytes) {
  return BigNumber(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

// Pads with zeros on the left: 0x0102 at width 4 gives 00 00 01 02. A number too large for `width`
// gives an empty string.
std::string toBytes(const BIGNUM* n, std::size_t width) {
  std::string out(width, '\0');
  if (BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(width)) < 0) return {};
  return out;
}

// base^exponent mod the group's prime.
BigNumber power(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* prime) {
  const std::unique_ptr<BN_CTX, ContextFree> context(BN_CTX_secure_new());
  BigNumber result(BN_secure_new());
  if (!context || !result || BN_mod_exp(result.get(), base, exponent, prime, context.get()) != 1) return nullptr;
  return result;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), digest.data(), &size) == nullptr)
    return {};
  std::string out(reinterpret_cast<const char*>(digest.data()), size);
  OPENSSL_cleanse(digest.data(), digest.size());
  return out;
}

// HKDF-SHA256 (RFC 5869) without salt or info, for one block of output.
std::string hkdfSha256(std::string_view secret, std::size_t size) {
  std::string pseudoRandomKey = hmacSha256(std::string(32, '\0'), secret);
  // The first output block is the HMAC of the single counter byte 1, since there is no earlier
  // block and no info. It has 32 bytes, so a larger `size` gives an empty string; agree() takes
  // the first 16.
  std::string block = hmacSha256(pseudoRandomKey, std::string_view("\x01", 1));
  OPENSSL_cleanse(pseudoRandomKey.data(), pseudoRandomKey.size());
  if (block.size() < size) return {};
  std::string out = block.substr(0, size);
  OPENSSL_cleanse(block.data(), block.size());
  return out;
}

Result<std::string> aes128Cbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view input) {
  const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  if (!context || key.size() != kAesKeyBytes || iv.size() != kIvBytes) return Error("the secret cannot be transferred");
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes, encrypt ? 1 : 0) != 1)
    return Error("the secret cannot be transferred");
  // Padding adds 1 to 16 bytes, so one extra block is enough room. A 44-character master key text
  // grows to 48 bytes in a buffer of 60.
  std::string out(input.size() + kIvBytes, '\0');
  int written = 0, last = 0;
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  const bool done =
      EVP_CipherUpdate(context.get(), outBytes, &written, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) == 1 &&
      EVP_CipherFinal_ex(context.get(), outBytes + written, &last) == 1;
  if (!done) {
    OPENSSL_cleanse(out.data(), out.size());
    return Error("the secret came garbled from the keyring");
  }
  out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  return out;
}

// Null if OpenSSL could not make it. start() tests for that directly, and agree() notices because
// BN_dup() of null is null.
const BIGNUM* oakleyPrime() {
  // Made once and kept: the prime is public.
  static const BIGNUM* const prime = BN_get_rfc2409_prime_1024(nullptr);
  return prime;
}

}  // namespace

Result<SecretTransfer> SecretTransfer::start() {
  const BIGNUM* prime = oakleyPrime();
  BigNumber privateValue(BN_secure_new());
  const BigNumber generator(BN_new());
  // The bit count also refuses a private value of 0, which the random range can yield.
  if (prime == nullptr || !privateValue || !generator || BN_set_word(generator.get(), 2) != 1 ||
      BN_priv_rand_range(privateValue.get(), prime) != 1 || BN_num_bits(privateValue.get()) < 160)
    return Error("no key exchange with the keyring");
  const BigNumber publicValue = power(generator.get(), privateValue.get(), prime);
  if (!publicValue) return Error("no key exchange with the keyring");
  SecretTransfer transfer;
  transfer.private_ = toBytes(privateValue.get(), kPrimeBytes);
  // The number's own byte count as width leaves no leading zeros, unlike the private value, which
  // is kept at 128 bytes.
  transfer.public_ = toBytes(publicValue.get(), static_cast<std::size_t>(BN_num_bytes(publicValue.get())));
  return transfer;
}

SecretTransfer::SecretTransfer(SecretTransfer&& other) noexcept
    : private_(std::move(other.private_)), public_(std::move(other.public_)), aesKey_(std::move(other.aesKey_)) {
  // A moved-from string may hold anything. Emptied, the source can no longer seal or open.
  other.private_.clear();
  other.aesKey_.clear();
}

SecretTransfer::~SecretTransfer() {
  OPENSSL_cleanse(private_.data(), private_.size());
  OPENSSL_cleanse(aesKey_.data(), aesKey_.size());
}

Status SecretTransfer::agree(std::string_view servicePublic) {
  const BIGNUM* prime = oakleyPrime();
  const BigNumber peer = fromBytes(servicePublic);
  const BigNumber privateValue = fromBytes(private_);
  BigNumber largest(BN_dup(prime));
  if (!peer || !privateValue || !largest || BN_sub_word(largest.get(), 1) != 1)
    return Error("no key exchange with the keyring");
  // 1 < peer < p - 1, or the shared secret would be one of a few values.
  if (BN_is_zero(peer.get()) || BN_is_one(peer.get()) || BN_cmp(peer.get(), largest.get()) >= 0)
    return Error("the keyring sent an unusable key exchange");
  const BigNumber shared = power(peer.get(), privateValue.get(), prime);
  if (!shared) return Error("no key exchange with the keyring");
  // The full width matters for about one exchange in 256, where the top byte is zero: hashing 127
  // bytes would give another key than the service's.
  std::string sharedBytes = toBytes(shared.get(), kPrimeBytes);
  aesKey_ = hkdfSha256(sharedBytes, kAesKeyBytes);
  OPENSSL_cleanse(sharedBytes.data(), sharedBytes.size());
  if (aesKey_.size() != kAesKeyBytes) return Error("no key exchange with the keyring");
  return {};
}

Result<SecretTransfer::Sealed> SecretTransfer::seal(std::string_view plain) const {
  // A new IV for each call, so equal secrets do not look equal on the bus. It is not secret and
  // travels beside the value.
  Result<std::string> iv = randomBytes(kIvBytes);
  if (!iv.ok()) return iv.error();
  Result<std::string> value = aes128Cbc(true, aesKey_, iv.value(), plain);
  if (!value.ok()) return value.error();
  return Sealed{.iv = iv.value(), .value = value.value()};
}

Result<std::string> SecretTransfer::open(std::string_view iv, std::string_view value) const {
  return aes128Cbc(false, aesKey_, iv, value);
}

}  // namespace vrn::key_protection
