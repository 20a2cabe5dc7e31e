/*
 * Both directions copy the bytes unchanged between char and char8_t, which std::filesystem reads
 * and writes as UTF-8.
 */
#include "base/paths.h"

namespace vrn {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vrn
