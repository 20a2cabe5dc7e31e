#pragma once
// The sealed form of the API key (Linux). The settings file holds, under
// "key", the Base64 of a small blob:
//
//   "VRN" 0x01   magic and format version (4 bytes)
//   source       'S' when the master key lives in the Secret Service,
//                'F' when it lives in the master key file (1 byte)
//   nonce        12 random bytes, new for every seal
//   ciphertext   the API key sealed with AES-256-GCM under the master key,
//                followed by the 16-byte tag; the five header bytes are
//                authenticated too, so a blob cannot be re-labelled

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"

namespace vrn::key_protection {

// 32 random bytes per user.
using MasterKey = std::string;
inline constexpr std::size_t kMasterKeySize = 32;

// Where the master key that sealed a blob lives.
inline constexpr char kFromKeyring = 'S';
inline constexpr char kFromFile = 'F';

// The Base64 text of a new blob holding `plain`.
Result<std::string> seal(const MasterKey& key, char source, const std::string& plain);

// The blob in a protected text, when the text has the program's form.
std::optional<std::string> sealedBlob(const std::string& protectedText);

// The source byte of a blob that sealedBlob() gave.
char sourceOf(const std::string& blob);

// The key in a blob that sealedBlob() gave; nothing when this master key did
// not seal it or the blob was changed.
std::optional<std::string> openSealed(const MasterKey& key, const std::string& blob);

}  // namespace vrn::key_protection
