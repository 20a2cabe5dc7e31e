#pragma once
// SHA-256 from the platform's own cryptography (BCrypt on Windows, OpenSSL's
// libcrypto on Linux), for proving a downloaded program against the digest
// the service published.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vrn {

// The digest of the bytes as 64 lower-case hexadecimal digits.
Result<std::string> sha256Hex(std::string_view bytes);

// Lower-case hexadecimal text of raw bytes.
std::string hexText(std::string_view bytes);

}  // namespace vrn
