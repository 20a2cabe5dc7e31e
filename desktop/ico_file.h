#pragma once
// Reading the directory of an .ico file, so that each platform can hand its
// tray the one image that fits its icon size best.

#include <cstddef>
#include <span>
#include <vector>

#include "base/result.h"

namespace vrn {

struct IcoImage {
  std::size_t offset = 0;  // of the image's bytes (BMP header or PNG) in the file
  std::size_t size = 0;
  int width = 0;
  int height = 0;
  int bitCount = 0;
};

// Every image of the file; an error when the file is damaged or holds none.
Result<std::vector<IcoImage>> readIcoDirectory(std::span<const unsigned char> ico);

// The image for an icon of `pixels` square: the smallest that is at least as
// large (scaling down looks better than scaling up), else the largest; among
// equal sizes the one with the most colour bits.
Result<IcoImage> bestIcoImage(std::span<const unsigned char> ico, int pixels);

// An image as 32-bit pixels, row by row from the top, each pixel four bytes
// in the order alpha, red, green, blue: the form desktops that draw a tray
// icon from pixels rather than a file ask for.
struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;  // width * height * 4 bytes
};

// The image of the .ico chosen as bestIcoImage chooses it, as pixels. Only
// 32-bit images (which carry their own transparency) are read; a PNG image
// or one with a palette gives an error, as does a damaged file.
Result<ArgbImage> icoPixels(std::span<const unsigned char> ico, int pixels);

}  // namespace vrn
