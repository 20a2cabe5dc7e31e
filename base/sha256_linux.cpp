/*
 * Hashes the whole input in one libcrypto call and passes the raw digest, cut to the size
 * reported, to hexText.
 */
#include <openssl/evp.h>

#include "base/sha256.h"

namespace vrn {

Result<std::string> sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    return Error("the digest could not be computed");
  }
  return hexText(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace vrn
