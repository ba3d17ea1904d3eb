// Row copies, layout conversion and resampling.
#include "base/image/image_operations.h"

#include "image_test_files.h"
#include "support/test_fixture.h"

namespace {

class ImageOperationsTest : public VqTest {};

TEST_F(ImageOperationsTest, ConvertOnePixelAddsZeroAlpha) {
  const bytes source = {0x10, 0x20, 0x30};
  bytes destination(4, 0xAA);
  ConvertPixels(1, 1, &PIXEL_FORMAT_BGR24, 3, source.data(), &PIXEL_FORMAT_BGRA32, 4, destination.data());
  EXPECT_EQ(destination, (bytes{0x10, 0x20, 0x30, 0x00}));
}

TEST_F(ImageOperationsTest, ConvertWordStoresReachOnlyThePaddingBeforeTheLastPixel) {
  // Two 32-bit rows of width 5 (stride 20) into 24-bit rows of stride 16.
  bytes source(40);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i + 1);
  bytes destination(32, 0xAA);
  ConvertPixels(5, 2, &PIXEL_FORMAT_BGRA32, 20, source.data(), &PIXEL_FORMAT_BGR24, 16, destination.data());
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 5; ++x)
      for (size_t c = 0; c < 3; ++c)
        ASSERT_EQ(destination[y * 16 + x * 3 + c], source[y * 20 + x * 4 + c]) << x << "," << y;
  EXPECT_EQ(destination[15], 0x00);  // high byte of the first row's last word
  EXPECT_EQ(destination[31], 0xAA);  // the block's last pixel is stored byte-exact

  // Nothing happens for an empty block.
  ConvertPixels(0, 2, &PIXEL_FORMAT_BGRA32, 20, source.data(), &PIXEL_FORMAT_BGR24, 16, nullptr);
}

TEST_F(ImageOperationsTest, ConvertNarrowerChannels) {
  // A 5-6-5 word into 8 bits: top bits move up, missing low bits are zero.
  const pixel_format rgb565 = {2, {11, 5, 0, 0}, {5, 6, 5, 0}};
  const bytes source = {0xFF, 0xFF};
  bytes destination(4, 0xAA);
  ConvertPixels(1, 1, &rgb565, 2, source.data(), &PIXEL_FORMAT_BGRA32, 4, destination.data());
  EXPECT_EQ(destination, (bytes{0xF8, 0xFC, 0xF8, 0x00}));
  bytes back(2);
  ConvertPixels(1, 1, &PIXEL_FORMAT_BGRA32, 4, bytes{0xFF, 0x80, 0x08, 0xFF}.data(), &rgb565, 2, back.data());
  EXPECT_EQ(back[0] | (back[1] << 8), (0x08 >> 3 << 11) | (0x80 >> 2 << 5) | (0xFF >> 3));
}

TEST_F(ImageOperationsTest, CopyRowsBetweenStrides) {
  const bytes source = {1, 2, 3, 9, 4, 5, 6, 9};
  bytes destination(6, 0);
  CopyPixelRows(3, 2, 4, source.data(), 3, destination.data());
  EXPECT_EQ(destination, (bytes{1, 2, 3, 4, 5, 6}));
}

std::vector<uint32_t> Resample(int filter, uint32_t sw, uint32_t sh, const std::vector<uint32_t>& source, uint32_t dw,
                               uint32_t dh) {
  std::vector<uint32_t> out(static_cast<size_t>(dw) * dh, 0xDEADBEEF);
  ResamplePixels(filter, sw, sh, sw * 4, source.data(), dw, dh, dw * 4, out.data());
  return out;
}

TEST_F(ImageOperationsTest, ResampleWorkedExamples) {
  const std::vector<uint32_t> picture = {0x01020304, 0x11223344, 0x55667788, 0xFF00FF00,
                                         0x00FF00FF, 0x80808080, 0x10203040, 0x0A0B0C0D,
                                         0x7F7F7F7F, 0x00000000, 0xFFFFFFFF, 0x12345678};
  // Box filter between equal sizes: unchanged.
  EXPECT_EQ(Resample(PIXEL_FILTER_BOX, 4, 3, picture, 4, 3), picture);
  // One pixel stretched to four (s = 4): every filter keeps a flat colour flat.
  for (int filter : {PIXEL_FILTER_MITCHELL, PIXEL_FILTER_TRIANGLE, PIXEL_FILTER_BOX})
    EXPECT_EQ(Resample(filter, 1, 1, {0x40802010}, 4, 1), std::vector<uint32_t>(4, 0x40802010)) << filter;
  // The triangle filter interpolates between two pixels: 0 .. 90 in four steps of 30.
  EXPECT_EQ(Resample(PIXEL_FILTER_TRIANGLE, 2, 1, {0, 90}, 4, 1), (std::vector<uint32_t>{0, 30, 60, 90}));
  // Shrinking four to two with the box filter: three taps each, reflected at the edges
  // (20 10 20 and 30 40 30).
  EXPECT_EQ(Resample(PIXEL_FILTER_BOX, 4, 1, {10, 20, 30, 40}, 2, 1), (std::vector<uint32_t>{17, 33}));
  // Filter 3 leaves the destination alone.
  EXPECT_EQ(Resample(3, 4, 3, picture, 2, 2), std::vector<uint32_t>(4, 0xDEADBEEF));
}

}  // namespace
