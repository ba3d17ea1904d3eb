// BMP reading into 32-bit bitmaps and 24-bit writing.
#include "base/image/bmp.h"

#include "image_test_files.h"
#include "support/test_fixture.h"

namespace {

// Hand-built BMP files go through the 32-bit loader and come back as plain pixel bytes to compare;
// saved bitmaps are checked byte by byte or loaded again. Bmp writes the header from its arguments
// without matching them against the table and rows, so a case can declare one thing and supply
// another. Load copies the pixels out and frees the loader's bitmap, which leaves its callers
// nothing to release.
class BmpTest : public VqTest {};

// 54 header bytes, then the colour table, then the pixel rows.
bytes Bmp(int32_t width, int32_t height, uint16_t bits, const bytes& table, const bytes& rows,
          uint32_t colors_used = 0, const char* type = "BM") {
  bytes b = {static_cast<uint8_t>(type[0]), static_cast<uint8_t>(type[1])};
  PutLe(b, 54 + table.size() + rows.size(), 4);
  PutLe(b, 0, 4);
  // The pixel offset lands at byte 10, after the type, the file size and four zero bytes; Refusals
  // overwrites it there.
  PutLe(b, 54 + table.size(), 4);
  PutLe(b, 40, 4);
  PutLe(b, static_cast<uint32_t>(width), 4);
  // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF.
  PutLe(b, static_cast<uint32_t>(height), 4);
  PutLe(b, 1, 2);
  PutLe(b, bits, 2);
  b.insert(b.end(), 16, 0);  // compression, image size, resolutions
  PutLe(b, colors_used, 4);
  PutLe(b, 0, 4);
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

struct bitmap_result {
  bool loaded = false;
  int32_t width = 0, height = 0, stride = 0;
  bytes pixels;
};

bitmap_result Load(const bytes& file, int transparent = -1) {
  bitmap_result r;
  Bitmap32* bm = LoadBitmapFromMemory(file.data(), static_cast<uint32_t>(file.size()), transparent);
  // A refused file leaves loaded false and the pixels empty, as the failing table case expects.
  if (!bm) return r;
  r.loaded = true;
  r.width = bm->Width, r.height = bm->Height, r.stride = bm->Stride;
  r.pixels.assign(bm->Pixels, bm->Pixels + bm->Stride * bm->Height);
  FreeBitmap(bm);
  return r;
}

TEST_F(BmpTest, TwentyFourBitRowsArePaddedAndGainAlpha) {
  // 3 x 2: source rows of 9 pixel bytes and 3 pad bytes.
  const bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  const bitmap_result r = Load(Bmp(3, 2, 24, {}, rows, 0, "XX"));  // the type field is not tested
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(r.stride, 12);
  EXPECT_EQ(r.pixels, (bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 11, 12, 13, 255, 14, 15, 16, 255, 17, 18, 19,
                             255}));
}

TEST_F(BmpTest, EightBitColourTable) {
  // Entries are blue, green, red and a reserved byte, so index 1 gives 40, 50, 60 with alpha 255.
  const bytes table2 = {10, 20, 30, 0, 40, 50, 60, 0};
  const bytes row = {1, 0, 5, 0};  // 3 indices and a pad byte; 5 lies past a 2-entry table
  struct Case {
    const char* what;
    bytes file;
    int transparent;
    bool loaded;
    bytes pixels;
  };
  bytes table256 = table2;
  // 256 entries of 4 bytes; the added ones are zero, so index 5 gives opaque black here too.
  table256.resize(1024, 0);
  // In the last case a count of 0 calls for 1024 bytes of table, but only 12 bytes follow the
  // header.
  const Case cases[] = {
      {"colours used 2 reads 8 bytes of table", Bmp(3, 1, 8, table2, row, 2), -1, true,
       {40, 50, 60, 255, 10, 20, 30, 255, 0, 0, 0, 255}},
      {"colours used 0 reads 256 entries", Bmp(3, 1, 8, table256, row, 0), -1, true,
       {40, 50, 60, 255, 10, 20, 30, 255, 0, 0, 0, 255}},
      {"the transparent index", Bmp(3, 1, 8, table2, row, 2), 1, true, {0, 0, 0, 0, 10, 20, 30, 255, 0, 0, 0, 255}},
      {"colours used 0 with a short table", Bmp(3, 1, 8, table2, row, 0), -1, false, {}},
  };
  for (const Case& c : cases) {
    const bitmap_result r = Load(c.file, c.transparent);
    ASSERT_EQ(r.loaded, c.loaded) << c.what;
    EXPECT_EQ(r.pixels, c.pixels) << c.what;
  }
}

TEST_F(BmpTest, ThirtyTwoBitKeepsTheFourthByte) {
  const bitmap_result r = Load(Bmp(1, 1, 32, {}, {1, 2, 3, 77}));
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(r.pixels, (bytes{1, 2, 3, 77}));
}

TEST_F(BmpTest, Refusals) {
  const bytes good = Bmp(2, 2, 24, {}, bytes(16, 1));
  struct Case {
    const char* what;
    bytes file;
  };
  bytes bad_offset = good;
  // The offset becomes 240 instead of 54, in a file of 54 + 2 * 8 = 70 bytes.
  bad_offset[10] = 0xF0;  // pixel data past the end
  // The oversized picture comes with its full table and row, so missing data cannot be what
  // refuses it.
  const Case cases[] = {
      {"cut header", bytes(good.begin(), good.begin() + 40)},
      {"cut pixel data", bytes(good.begin(), good.end() - 1)},
      {"pixel offset past the end", bad_offset},
      {"top-down (negative height)", Bmp(2, -2, 24, {}, bytes(16, 1))},
      {"zero width", Bmp(0, 2, 24, {}, {})},
      {"16 bits per pixel", Bmp(1, 1, 16, {}, bytes(4, 1))},
      {"past the size cap", Bmp(20000, 1, 8, bytes(1024, 0), bytes(20000, 0))},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_FALSE(Load(c.file).loaded) << c.what;
  EXPECT_EQ(LoadBitmapFromMemory(nullptr, 10, -1), nullptr);
  EXPECT_EQ(LoadBitmapFromFile(DataPath("missing.bmp").c_str(), -1), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open BMP file \""), std::string::npos);
}

TEST_F(BmpTest, SavingFiveByOnePadsTheRow) {
  const bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // The view borrows the vector's bytes, so it must not go to FreeBitmap; its stride is the
  // unpadded 5 * 3 = 15.
  Bitmap32 view{5, 1, 15, const_cast<uint8_t*>(pixels.data())};
  const std::string path = DataPath("five.bmp");
  ASSERT_TRUE(SaveBitmap(&view, path.c_str(), true));
  const bytes file = AsBytes(ReadFile(path));
  // 58 bytes precede the pixels and the 15-byte row grows to 16, which makes 74.
  ASSERT_EQ(file.size(), 74u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[10], 58);
  bytes expected = pixels;
  expected.push_back(0);
  EXPECT_EQ(bytes(file.begin() + 58, file.end()), expected);

  // From 32-bit pixels the alpha is dropped and the file reads back.
  const bytes wide = {1, 2, 3, 9, 4, 5, 6, 9};
  Bitmap32 wide_view{1, 2, 4, const_cast<uint8_t*>(wide.data())};
  ASSERT_TRUE(SaveBitmap(&wide_view, path.c_str(), false));
  Bitmap32* back = LoadBitmapFromFile(path.c_str(), -1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(bytes(back->Pixels, back->Pixels + 8), (bytes{1, 2, 3, 255, 4, 5, 6, 255}));
  FreeBitmap(back);
}

}  // namespace
