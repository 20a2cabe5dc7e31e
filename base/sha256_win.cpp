/*
 * Computes the digest through BCrypt in the order it needs: open the algorithm provider, create a
 * hash on it, feed the data, finish, then turn the raw bytes into text with hexText. A failure at
 * any step returns the same error, and the two handle holders clean up on every return.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "base/sha256.h"

namespace vrn {

namespace {

struct AlgorithmHandle {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~AlgorithmHandle() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

struct HashHandle {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~HashHandle() {
    if (handle) BCryptDestroyHash(handle);
  }
};

}  // namespace

Result<std::string> sha256Hex(std::string_view bytes) {
  const Error failed("the digest could not be computed");
  AlgorithmHandle algorithm;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return failed;
  }
  // Declared after the algorithm so that it is destroyed first: the hash goes before the provider
  // it was created from.
  HashHandle hash;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0))) return failed;
  // BCryptHashData takes at most a ULONG of bytes at a time.
  for (std::size_t done = 0; done < bytes.size();) {
    const ULONG chunk =
        static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, std::numeric_limits<ULONG>::max()));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.handle, data, chunk, 0))) return failed;
    done += chunk;
  }
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.handle, digest, sizeof digest, 0))) return failed;
  return hexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace vrn
