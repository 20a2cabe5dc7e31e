#pragma once
// How secrets travel between the program and the Secret Service, so that no
// other client of the session bus sees them: the service's
// "dh-ietf1024-sha256-aes128-cbc-pkcs7" session. The two sides agree on a key
// by Diffie-Hellman in the second Oakley group (RFC 2409, 1024 bits,
// generator 2); HKDF-SHA256 (no salt, no info) turns the shared secret,
// written big-endian over the prime's full 128 bytes, into a 128-bit AES key;
// each secret then travels AES-128-CBC with PKCS#7 padding under an IV of its
// own.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vrn::key_protection {

inline constexpr const char* kTransferAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

class SecretTransfer {
 public:
  // A fresh private value and the public one to send with OpenSession.
  static Result<SecretTransfer> start();
  SecretTransfer(SecretTransfer&& other) noexcept;
  SecretTransfer& operator=(SecretTransfer&&) = delete;
  SecretTransfer(const SecretTransfer&) = delete;
  SecretTransfer& operator=(const SecretTransfer&) = delete;
  ~SecretTransfer();

  // Big-endian, without leading zeros.
  const std::string& publicValue() const { return public_; }

  // Agrees on the AES key from the service's public value; refuses values
  // that would make the shared secret guessable (0, 1, p-1 and beyond).
  Status agree(std::string_view servicePublic);

  struct Sealed {
    std::string iv;
    std::string value;
  };
  Result<Sealed> seal(std::string_view plain) const;
  Result<std::string> open(std::string_view iv, std::string_view value) const;

 private:
  SecretTransfer() = default;

  std::string private_;  // big-endian
  std::string public_;
  std::string aesKey_;  // empty until agree()
};

}  // namespace vrn::key_protection
