/*
 * Writes each byte as two digits, high half first, so byte 0x0A gives "0a".
 */
#include "base/sha256.h"

namespace vrn {

std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // Unsigned, since a negative char would index outside the table.
    const auto value = static_cast<unsigned char>(byte);
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0f];
  }
  return text;
}

}  // namespace vrn
