/*
 * Picks the image in an .ico file that best suits a wanted size and decodes it to ARGB rows, top
 * row first. icoPixels asks bestIcoImage, which asks readIcoDirectory; an error from either is
 * passed up. The directory step checks each entry's range against the file's length, and the later
 * slicing relies on that.
 */
#include "desktop/ico_file.h"

#include <cstdint>

namespace vrn {

namespace {

// Starts at the highest byte and shifts down to the lowest: 40, 0, 0, 0 gives 40. It checks no
// bounds, so callers test the length first; width may be at most 4.
std::uint32_t readLe(std::span<const unsigned char> bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kBitmapHeaderSize = 40;

}  // namespace

Result<std::vector<IcoImage>> readIcoDirectory(std::span<const unsigned char> ico) {
  const Error damaged("the icon is damaged");
  if (ico.size() < kHeaderSize) return damaged;
  // The first field is reserved as 0, and type 1 means icon; a cursor file has 2 and is refused.
  if (readLe(ico, 0, 2) != 0 || readLe(ico, 2, 2) != 1) return damaged;
  const std::size_t count = readLe(ico, 4, 2);
  // Two entries, for example, need 6 + 2 * 16 = 38 bytes.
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
    // The offset is tested first, so the subtraction cannot wrap below zero. One bad entry rejects
    // the whole icon.
    if (image.size == 0 || image.offset > ico.size() || image.size > ico.size() - image.offset) return damaged;
    images.push_back(image);
  }
  return images;
}

Result<IcoImage> bestIcoImage(std::span<const unsigned char> ico, int pixels) {
  auto directory = readIcoDirectory(ico);
  if (!directory.ok()) return directory.error();
  // The smallest image at least as wide as asked wins, else the widest: of 16, 32 and 48, a
  // request for 24 takes 32 and one for 64 takes 48. Equal widths go by colour depth, and a full
  // tie keeps the earlier entry.
  const auto better = [pixels](const IcoImage& a, const IcoImage& b) {
    const bool aFits = a.width >= pixels;
    const bool bFits = b.width >= pixels;
    if (aFits != bFits) return aFits;
    if (a.width != b.width) return aFits ? a.width < b.width : a.width > b.width;
    return a.bitCount > b.bitCount;
  };
  const std::vector<IcoImage>& images = directory.value();
  // There is a first image, since the directory refuses a count of 0.
  IcoImage best = images.front();
  for (const IcoImage& image : images) {
    if (better(image, best)) best = image;
  }
  return best;
}

Result<ArgbImage> icoPixels(std::span<const unsigned char> ico, int pixels) {
  auto best = bestIcoImage(ico, pixels);
  if (!best.ok()) return best.error();
  const IcoImage& image = best.value();
  const std::span<const unsigned char> bytes = ico.subspan(image.offset, image.size);
  // A bitmap inside an .ico is stored upside down, blue first, twice as
  // high as the icon: the colour rows, then a mask that 32-bit images
  // need not read, since their own alpha says the same.
  if (bytes.size() < kBitmapHeaderSize || readLe(bytes, 0, 4) != kBitmapHeaderSize) {
    // An image stored as PNG ends here too, as its first four bytes do not read as 40.
    return Error("the icon's image is not a bitmap");
  }
  // The size comes from the bitmap's own header, not from the directory entry. A stored height of
  // 64 means 32 rows of colour.
  const auto width = static_cast<int>(readLe(bytes, 4, 4));
  const auto height = static_cast<int>(readLe(bytes, 8, 4)) / 2;
  if (readLe(bytes, 14, 2) != 32 || readLe(bytes, 16, 4) != 0) return Error("the icon's image is not 32-bit");
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // The limits on width and height come before the product, which therefore stays at 256 * 4 * 256
  // bytes or less. Only the colour rows must be present, not the mask.
  if (width <= 0 || width > 256 || height <= 0 || height > 256 ||
      bytes.size() < kBitmapHeaderSize + row * static_cast<std::size_t>(height)) {
    return Error("the icon is damaged");
  }
  ArgbImage out{width, height, std::vector<unsigned char>(row * static_cast<std::size_t>(height))};
  for (int y = 0; y < height; ++y) {
    // Row 0 of the output comes from the last stored row: with a height of 32, y = 0 reads row 31.
    const std::size_t from = kBitmapHeaderSize + row * static_cast<std::size_t>(height - 1 - y);
    unsigned char* to = out.argb.data() + row * static_cast<std::size_t>(y);
    for (std::size_t x = 0; x < row; x += 4) {
      const unsigned char* bgra = &bytes[from + x];
      to[x] = bgra[3];
      to[x + 1] = bgra[2];
      to[x + 2] = bgra[1];
      to[x + 3] = bgra[0];
    }
  }
  return out;
}

}  // namespace vrn
