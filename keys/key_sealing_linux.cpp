/*
 * Seals a short text under a master key with AES-256-GCM and opens it again. seal builds one blob
 * of header, nonce, ciphertext and tag and returns it as Base64. sealedBlob undoes the Base64 and
 * checks the blob's shape; sourceOf and openSealed index into the blob without checking its
 * length, so they need one that passed there. The source byte tells the caller which master key to
 * hand to openSealed.
 */
#include "keys/key_sealing_linux.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <string_view>
#include <utility>

#include "base/base64.h"
#include "base/random.h"

namespace vrn::key_protection {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kMagic{"VRN\x01", 4};
// The magic and the source byte, 4 + 1 = 5 bytes, stay readable in the blob.
constexpr std::size_t kHeaderSize = kMagic.size() + 1;
// Far above any API key; keeps every length well inside OpenSSL's int.
constexpr std::size_t kMaxKeySize = std::size_t{64} * 1024;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

Result<std::string> seal(const MasterKey& key, char source, const std::string& plain) {
  if (plain.size() > kMaxKeySize) return Error("the key is too long");
  // GCM breaks down if a nonce repeats under one key, so each call draws a new one.
  Result<std::string> nonce = randomBytes(kNonceSize);
  if (!nonce.ok()) return nonce.error();

  std::string blob(kMagic);
  blob += source;
  blob += nonce.value();
  const std::size_t cipherAt = blob.size();
  // A 40-byte key gives 17 + 40 + 16 = 73 bytes. The size must be final before out is taken, as a
  // later resize could move the buffer.
  blob.resize(cipherAt + plain.size() + kTagSize);
  auto* const out = reinterpret_cast<unsigned char*>(blob.data());
  const auto* const keyBytes = reinterpret_cast<const unsigned char*>(key.data());

  const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int finalLen = 0;
  // The nonce length must be set before the nonce is passed. The update with a null output
  // authenticates the header without encrypting it, so a changed source byte makes opening fail.
  const bool sealed =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, keyBytes, out + kHeaderSize) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, out, static_cast<int>(kHeaderSize)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out + cipherAt, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out + cipherAt + len, &finalLen) == 1 &&
      static_cast<std::size_t>(len) + static_cast<std::size_t>(finalLen) == plain.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + cipherAt + plain.size()) ==
          1;
  if (!sealed) return Error("the key cannot be sealed");
  return base64Encode(blob);
}

std::optional<std::string> sealedBlob(const std::string& protectedText) {
  Result<std::string> blob = base64Decode(protectedText);
  // The smallest blob is 5 + 12 + 16 = 33 bytes, an empty text; the upper bound matches the limit
  // in seal.
  if (!blob.ok() || blob.value().size() < kHeaderSize + kNonceSize + kTagSize ||
      blob.value().size() > kHeaderSize + kNonceSize + kMaxKeySize + kTagSize || !blob.value().starts_with(kMagic)) {
    return std::nullopt;
  }
  const char source = sourceOf(blob.value());
  if (source != kFromKeyring && source != kFromFile) return std::nullopt;
  return std::move(blob).value();
}

char sourceOf(const std::string& blob) { return blob[kMagic.size()]; }

std::optional<std::string> openSealed(const MasterKey& key, const std::string& blob) {
  const std::size_t cipherAt = kHeaderSize + kNonceSize;
  // For 73 bytes this is 73 - 17 - 16 = 40; below 33 the unsigned result would wrap.
  const std::size_t cipherSize = blob.size() - cipherAt - kTagSize;
  const auto* const in = reinterpret_cast<const unsigned char*>(blob.data());
  std::string plain(cipherSize, '\0');

  const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int finalLen = 0;
  // OpenSSL wants a writable tag buffer.
  std::string tag = blob.substr(cipherAt + cipherSize);
  // The final step compares the tag, so the tag must be set before it.
  const bool opened =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         in + kHeaderSize) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, static_cast<int>(kHeaderSize)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in + cipherAt,
                        static_cast<int>(cipherSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &finalLen) == 1 &&
      static_cast<std::size_t>(len) + static_cast<std::size_t>(finalLen) == cipherSize;
  // Decrypted bytes are already in plain before the tag is checked, so a failure wipes them. A
  // wrong key and an altered blob give the same empty result.
  if (!opened) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace vrn::key_protection
