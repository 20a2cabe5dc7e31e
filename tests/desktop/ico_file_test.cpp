/*
 * Builds small .ico files byte by byte and checks how the reader lists their images, picks one for
 * a wanted size and turns it into pixels. icoWith makes a directory with filler images, enough for
 * listing and picking, and bitmapIco puts a real bitmap into such a file for the pixel tests. The
 * damaged files start as good ones with a byte changed or the end cut off, so each fails for one
 * known reason. The program's own icon is read as well.
 */
#include "desktop/ico_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/assets.h"

namespace vrn {
namespace {

// An .ico file whose directory lists images of these widths (0 = 256) and
// colour depths, each image 4 bytes of filler.
std::vector<unsigned char> icoWith(const std::vector<std::pair<int, int>>& images) {
  // The six header bytes are a reserved word, the type (1 for icons) and the image count, low byte
  // first.
  std::vector<unsigned char> bytes = {0, 0, 1, 0, static_cast<unsigned char>(images.size()), 0};
  // Image data starts behind the header and one 16-byte entry per image: for five images at 6 + 80
  // = 86.
  std::size_t offset = 6 + 16 * images.size();
  for (const auto& [width, bits] : images) {
    const auto w = static_cast<unsigned char>(width);
    // An entry holds width, height, colour count, a reserved byte, planes, bit depth, the data
    // size (4) and the data offset, each number low byte first.
    const std::vector<unsigned char> entry = {w,
                                              w,
                                              0,
                                              0,
                                              1,
                                              0,
                                              static_cast<unsigned char>(bits),
                                              0,
                                              4,
                                              0,
                                              0,
                                              0,
                                              static_cast<unsigned char>(offset),
                                              static_cast<unsigned char>(offset >> 8),
                                              0,
                                              0};
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    offset += 4;
  }
  // After the loop the offset is the end of the last image, so this adds the filler for all of
  // them at once: 86 + 5 * 4 = 106 bytes.
  bytes.resize(offset, 0xAB);
  return bytes;
}

TEST(IcoFile, ReadsTheProgramsOwnIcon) {
  auto images = readIcoDirectory(assets::vrn_icon_ico());
  ASSERT_TRUE(images.ok()) << images.error().message();
  std::vector<int> widths;
  for (const IcoImage& image : images.value()) {
    widths.push_back(image.width);
    EXPECT_EQ(image.bitCount, 32);
  }
  EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64}));
}

TEST(IcoFile, PicksTheSmallestImageThatIsLargeEnough) {
  // The 8-bit image of 32 px stands before the 32-bit one, so taking the first image that fits
  // would fail the cases for 20 and 32 px.
  const auto ico = icoWith({{16, 32}, {32, 8}, {32, 32}, {48, 32}, {0, 32}});
  struct Case {
    int wanted;
    int width;
    int bits;
  };
  // Between two sizes the larger one wins (20 gives 32); above the largest, 300 falls back to 256.
  for (const Case& c : {Case{16, 16, 32}, Case{20, 32, 32}, Case{32, 32, 32}, Case{40, 48, 32}, Case{256, 256, 32},
                        Case{300, 256, 32}, Case{8, 16, 32}}) {
    auto best = bestIcoImage(ico, c.wanted);
    ASSERT_TRUE(best.ok());
    EXPECT_EQ(best.value().width, c.width) << "for " << c.wanted << " px";
    EXPECT_EQ(best.value().bitCount, c.bits) << "for " << c.wanted << " px";
  }
}

TEST(IcoFile, RefusesDamagedFiles) {
  auto outside = icoWith({{16, 32}});
  // Byte 12 of the entry is the low byte of the offset: it goes from 22 to 255 in a file of 26
  // bytes.
  outside[6 + 12] = 0xFF;  // the image would start past the end
  auto truncated = icoWith({{16, 32}, {32, 32}});
  // The first entry ends at byte 22, so the cut falls inside the directory.
  truncated.resize(20);
  auto cursor = icoWith({{16, 32}});
  // Type 2 marks a cursor file, which has the same layout as an icon.
  cursor[2] = 2;
  const std::vector<std::vector<unsigned char>> damaged = {{}, {0, 0, 1, 0, 0, 0}, outside, truncated, cursor};
  for (const auto& bytes : damaged) {
    auto result = bestIcoImage(bytes, 16);
    ASSERT_FALSE(result.ok()) << bytes.size() << " bytes";
    EXPECT_EQ(result.error().message(), "the icon is damaged");
  }
}

// A one-image .ico holding a 2 x 2 bitmap of the given depth whose rows are
// stored bottom first, each pixel blue, green, red, alpha.
std::vector<unsigned char> bitmapIco(int bits, std::vector<unsigned char> bottomUpBgra) {
  // The header's height is 4 for a picture of 2 rows, because in an icon it counts the colour rows
  // and the mask rows together.
  std::vector<unsigned char> image = {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, static_cast<unsigned char>(bits), 0};
  image.resize(40, 0);
  image.insert(image.end(), bottomUpBgra.begin(), bottomUpBgra.end());
  image.resize(image.size() + 8, 0);  // the mask: two rows of four bytes
  std::vector<unsigned char> ico = icoWith({{2, bits}});
  // Cuts off the filler of icoWith and keeps the header and the entry, whose offset of 22 then
  // points at the bitmap appended below.
  ico.resize(6 + 16);
  const auto size = static_cast<unsigned char>(image.size());
  // With 16 bytes of pixels the size is 40 + 16 + 8 = 64, which fits the low byte.
  ico[6 + 8] = size;
  ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

TEST(IcoFile, PixelsComeTopRowFirstAlphaRedGreenBlue) {
  // Bottom row: one blue, one half-clear green; top row: red, white.
  const auto ico = bitmapIco(32, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 255});
  // The picture comes back in its own size of 2 x 2 although 24 px were asked for.
  auto pixels = icoPixels(ico, 24);
  ASSERT_TRUE(pixels.ok()) << pixels.error().message();
  EXPECT_EQ(pixels.value().width, 2);
  EXPECT_EQ(pixels.value().height, 2);
  EXPECT_EQ(pixels.value().argb, (std::vector<unsigned char>{255, 255, 0, 0, 255, 255, 255, 255,  //
                                                             255, 0, 0, 255, 128, 0, 255, 0}));

  auto own = icoPixels(assets::vrn_icon_ico(), 22);
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(own.value().width, 24);
  EXPECT_EQ(own.value().argb.size(), 24u * 24u * 4u);
}

TEST(IcoFile, PixelsOfAnImageItCannotReadAreAnError) {
  auto cut = bitmapIco(32, std::vector<unsigned char>(16, 1));
  // The 8 bytes behind the header hold one row of two pixels, while the picture has two rows.
  cut[6 + 8] = 40 + 8;  // the image ends before its rows do
  auto png = bitmapIco(32, std::vector<unsigned char>(16, 1));
  png[6 + 16] = 0x89;  // a PNG signature where the bitmap header would be
  const std::vector<std::vector<unsigned char>> unreadable = {
      bitmapIco(8, std::vector<unsigned char>(16, 1)), cut, png, {}};
  for (const auto& ico : unreadable) EXPECT_FALSE(icoPixels(ico, 16).ok()) << ico.size() << " bytes";
}

}  // namespace
}  // namespace vrn
