#include "desktop/ico_file.h"

#include <cstdint>

namespace vrn {

namespace {

std::uint32_t readLe(std::span<const unsigned char> bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;

}  // namespace

Result<std::vector<IcoImage>> readIcoDirectory(std::span<const unsigned char> ico) {
  const Error damaged("the icon is damaged");
  if (ico.size() < kHeaderSize) return damaged;
  if (readLe(ico, 0, 2) != 0 || readLe(ico, 2, 2) != 1) return damaged;
  const std::size_t count = readLe(ico, 4, 2);
  if (count == 0 || ico.size() < kHeaderSize + count * kEntrySize) return damaged;

  std::vector<IcoImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + i * kEntrySize;
    IcoImage image;
    // A width or height byte of 0 stands for 256 pixels.
    image.width = ico[at] == 0 ? 256 : ico[at];
    image.height = ico[at + 1] == 0 ? 256 : ico[at + 1];
    image.bitCount = static_cast<int>(readLe(ico, at + 6, 2));
    image.size = readLe(ico, at + 8, 4);
    image.offset = readLe(ico, at + 12, 4);
    if (image.size == 0 || image.offset > ico.size() || image.size > ico.size() - image.offset) return damaged;
    images.push_back(image);
  }
  return images;
}

Result<IcoImage> bestIcoImage(std::span<const unsigned char> ico, int pixels) {
  auto directory = readIcoDirectory(ico);
  if (!directory.ok()) return directory.error();
  const auto better = [pixels](const IcoImage& a, const IcoImage& b) {
    const bool aFits = a.width >= pixels;
    const bool bFits = b.width >= pixels;
    if (aFits != bFits) return aFits;
    if (a.width != b.width) return aFits ? a.width < b.width : a.width > b.width;
    return a.bitCount > b.bitCount;
  };
  const std::vector<IcoImage>& images = directory.value();
  IcoImage best = images.front();
  for (const IcoImage& image : images) {
    if (better(image, best)) best = image;
  }
  return best;
}

}  // namespace vrn
