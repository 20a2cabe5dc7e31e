// Version comparison of published and installed versions: any two texts,
// split at the first NUL, must compare as an order (never newer both ways,
// never newer than itself) without reading past either text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/version_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view a = input.substr(0, split);
  const std::string_view b = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (vrn::Newer(a, a) || vrn::Newer(b, b)) std::abort();
  if (vrn::Newer(a, b) && vrn::Newer(b, a)) std::abort();
  return 0;
}
