#pragma once
// Standard Base64 (RFC 4648, section 4) with padding. Decoding is strict:
// one text decodes to one byte string and one byte string has exactly one
// text, so a protected key cannot be altered by re-spelling its Base64.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vrn {

std::string base64Encode(std::string_view bytes);

// Rejects characters outside the alphabet (white space included), a length
// that is not a multiple of four, misplaced or excess padding, and unused
// bits that are not zero.
Result<std::string> base64Decode(std::string_view text);

}  // namespace vrn
