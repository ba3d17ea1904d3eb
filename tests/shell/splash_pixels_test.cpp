// The splash picture as the window takes it: RGBA rows, top first, built by hand per layout.
#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "shell/splash.h"
#include "support/test_fixture.h"

namespace {

// Makes a 2 by 2 picture with interleaved samples. The stride counts the bytes of a stored row
// with its padding, so the bytes must number twice the stride: three channels at stride 8 are 6
// sample bytes and 2 of padding per row.
image Picture(uint32_t channels, bool top_down, uint32_t stride, std::vector<uint8_t> bytes) {
  image img;
  img.width = 2;
  img.height = 2;
  img.channels = channels;
  img.stride = stride;
  img.top_down = top_down;
  img.packed = true;
  img.pixels = std::move(bytes);
  return img;
}

// Grey spreads to three colours and missing alpha becomes 255. Bottom first, the second stored row
// comes out first: 5, 6 of the grey and alpha case opens the result as 5, 5, 5, 6.
TEST(SplashPixels, EveryLayoutGivesTopFirstRgba) {
  struct layout_case {
    const char* name;
    image picture;
    std::vector<uint8_t> rgba;
  } cases[] = {
      {"grey, top first", Picture(1, true, 2, {10, 20, 30, 40}),
       {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255}},
      {"grey and alpha, bottom first", Picture(2, false, 4, {1, 2, 3, 4, 5, 6, 7, 8}),
       {5, 5, 5, 6, 7, 7, 7, 8, 1, 1, 1, 2, 3, 3, 3, 4}},
      {"three channels, rows padded", Picture(3, true, 8, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}),
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
      {"four channels, bottom first",
       Picture(4, false, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       {9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const layout_case& c : cases) {
    EXPECT_EQ(SplashPixels(c.picture), c.rgba) << c.name;
    // One channel plane after another: the same picture through the general path.
    image planes = c.picture;
    planes.packed = false;
    // A row of one plane is two single bytes, so the padding goes.
    planes.stride = 2;
    // Sized before Pixel writes into it: 4 bytes a plane, 12 for three channels.
    planes.pixels.assign(size_t(2 * 2 * planes.channels), 0);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 2; ++x)
        for (uint32_t ch = 0; ch < planes.channels; ++ch) planes.Pixel(x, y, ch, true) = c.picture.Pixel(x, y, ch, true);
    EXPECT_EQ(SplashPixels(planes), c.rgba) << c.name << " (planes)";
  }
}

}  // namespace
