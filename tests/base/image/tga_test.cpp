// TGA reading, run-length packing, flips and the pixel operations.
#include "base/image/tga.h"

#include "base/image/image.h"
#include "image_test_files.h"
#include "support/test_fixture.h"

namespace {

class TgaTest : public VqTest {};

// An 18-byte header; pixel bytes follow.
bytes Header(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor = 0,
             uint8_t map_type = 0, uint16_t map_length = 0, uint8_t map_depth = 0) {
  // The id length is 0, so a colour map, or else the pixels, follows the header directly. Both
  // origins are 0 as well, and 16-bit fields are little-endian.
  bytes h = {0, map_type, type};
  PutLe(h, 0, 2);
  PutLe(h, map_length, 2);
  h.push_back(map_depth);
  PutLe(h, 0, 4);
  PutLe(h, width, 2);
  PutLe(h, height, 2);
  h.push_back(depth);
  h.push_back(descriptor);
  return h;
}

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes Cut(bytes b, size_t n) {
  b.resize(n);
  return b;
}

int ReadMemory(TgaImage* tga, const bytes& data) {
  return TgaRead(tga, nullptr, data.data(), static_cast<uint32_t>(data.size()));
}

TEST_F(TgaTest, ErrorTexts) {
  EXPECT_STREQ(TgaErrorText(0), "no error");
  EXPECT_STREQ(TgaErrorText(2), "premature end of file");
  EXPECT_STREQ(TgaErrorText(8), "non-color-mapped image with extraneous color map");
  EXPECT_STREQ(TgaErrorText(15), "RLE data is corrupt");
  EXPECT_STREQ(TgaErrorText(17), "image is mono");
  EXPECT_STREQ(TgaErrorText(18), "unknown error code");
  EXPECT_STREQ(TgaErrorText(-1), "unknown error code");
}

// Each case pins the exact code, so the order of the reader's checks matters too. A 65535 x 65535
// header without pixels must report the size cap, not the missing data, while 16384 x 16384 x 32
// bits, 1 GiB, gets as far as the data check and fails there.
TEST_F(TgaTest, ReaderRefusals) {
  struct Case {
    const char* what;
    bytes data;
    int code;
  };
  // Sizes are picked to miss by little: 2 x 2 pixels of 24 bits need 12 bytes and get 11, and a
  // map of 4 entries needs 12 and gets 5. Packet 0x82 is a run of 3 and 0x02 a literal of 3, both
  // too long for 2 pixels. One packet covers at most 128 pixels, so 129 cannot come from a single
  // one.
  const Case cases[] = {
      {"type 0 with nothing after", Header(0, 2, 2, 24), TGA_ERR_NO_IMAGE_DATA},
      {"2x2x24 with 11 pixel bytes", Header(2, 2, 2, 24) + bytes(11, 1), TGA_ERR_READ},
      {"empty", {}, TGA_ERR_READ},
      {"cut header", Cut(Header(2, 2, 2, 24), 12), TGA_ERR_READ},
      {"colour map type 2", Header(2, 1, 1, 24, 0, 2), TGA_ERR_COLOR_MAP_TYPE},
      {"type 4", Header(4, 1, 1, 24), TGA_ERR_IMAGE_TYPE},
      {"mapped without map", Header(1, 1, 1, 8), TGA_ERR_COLOR_MAP_MISSING},
      {"true colour with map", Header(2, 1, 1, 24, 0, 1, 1, 24), TGA_ERR_COLOR_MAP_EXTRANEOUS},
      {"map of length 0", Header(1, 1, 1, 8, 0, 1, 0, 24), TGA_ERR_COLOR_MAP_LENGTH},
      {"map depth 8", Header(1, 1, 1, 8, 0, 1, 1, 8), TGA_ERR_COLOR_MAP_DEPTH},
      {"zero width", Header(2, 0, 1, 24), TGA_ERR_ZERO_SIZE},
      {"depth 12", Header(2, 1, 1, 12), TGA_ERR_PIXEL_DEPTH},
      {"mapped 16-bit", Header(1, 1, 1, 16, 0, 1, 1, 24) + bytes(5, 0), TGA_ERR_PIXEL_DEPTH},
      {"past the size cap", Header(2, 65535, 65535, 32), TGA_ERR_NO_MEMORY},
      {"short colour map", Header(1, 1, 1, 8, 0, 1, 4, 24) + bytes(5, 0), TGA_ERR_READ},
      {"run past the last pixel", Header(10, 2, 1, 24) + bytes{0x82, 1, 2, 3}, TGA_ERR_RLE},
      {"raw packet past the last pixel", Header(10, 2, 1, 8) + bytes{0x02, 1, 2, 3}, TGA_ERR_RLE},
      {"packet cut in its pixel", Header(10, 2, 1, 24) + bytes{0x81, 1, 2}, TGA_ERR_READ},
      // The bytes left cannot describe the picture: refused before it is allocated.
      {"run-length header alone, 16384x16384x32", Header(10, 16384, 16384, 32), TGA_ERR_READ},
      {"one packet for 129 pixels", Header(10, 129, 1, 8) + bytes{0xFF, 1}, TGA_ERR_READ},
      {"raw 16384x16384x32 header alone", Header(2, 16384, 16384, 32), TGA_ERR_READ},
  };
  for (const Case& c : cases) {
    TgaImage tga;
    EXPECT_EQ(ReadMemory(&tga, c.data), c.code) << c.what;
    // A refused read must leave no buffer behind, whichever stage it failed at.
    EXPECT_TRUE(tga.image_data.empty() && tga.color_map_data.empty() && tga.image_id.empty()) << c.what;
  }
}

TEST_F(TgaTest, RunLengthReadingStopsCleanlyAtAPacketBoundary) {
  TgaImage tga;
  // One packet short of four pixels: accepted, the rest zero.
  ASSERT_EQ(ReadMemory(&tga, Header(10, 4, 1, 24) + bytes{0x81, 1, 2, 3}), TGA_NOERR);
  // 0x81 repeats its pixel 2 times, and the data ends there, between packets. Ending inside a
  // packet is an error instead, as the refusal cases show.
  EXPECT_EQ(tga.image_data, (bytes{1, 2, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0}));
  // One short packet may stand for up to 128 pixels.
  ASSERT_EQ(ReadMemory(&tga, Header(11, 128, 1, 8) + bytes{0x81, 4}), TGA_NOERR);
  // The packet fills just 2 of the 128 pixels, yet its 2 bytes are enough to pass the check made
  // before allocation.
  EXPECT_EQ(tga.image_data.size(), 128u);
  // Packets run on across row ends.
  ASSERT_EQ(ReadMemory(&tga, Header(10, 2, 2, 8) + bytes{0x82, 7, 0x00, 9}), TGA_NOERR);
  // 0x82 writes three 7s into rows of 2, so the run ends in the second row; 0x00 then supplies one
  // literal pixel.
  EXPECT_EQ(tga.image_data, (bytes{7, 7, 7, 9}));
}

// Writes each row, compares the packets byte for byte, then reads the file back. Exact bytes are
// checked because a different split into packets could decode to the same pixels.
TEST_F(TgaTest, RunLengthPackets) {
  struct Case {
    const char* what;
    uint8_t depth;
    bytes row;
    bytes packets;  // what follows the header, before the footer
  };
  const bytes A = {1, 2, 3};
  bytes row200;
  for (int i = 0; i < 200; ++i) row200.insert(row200.end(), A.begin(), A.end());
  // A header holds the pixel count less one, with the top bit set for a run: 200 pixels become
  // 0xFF for 128 and 0xC7 for 72. Two equal 1-byte pixels stay in the literal packet, since a run
  // would take 2 bytes and save nothing; two equal 2-byte pixels do become a run.
  const Case cases[] = {
      {"200 identical 24-bit pixels", 24, row200, {0xFF, 1, 2, 3, 0xC7, 1, 2, 3}},
      {"A A B of 1-byte pixels", 8, {5, 5, 6}, {0x02, 5, 5, 6}},
      {"A A A of 1-byte pixels", 8, {5, 5, 5}, {0x82, 5}},
      {"A A of 2-byte pixels then B", 16, {1, 1, 1, 1, 2, 2}, {0x81, 1, 1, 0x00, 2, 2}},
      {"raw then run", 8, {1, 2, 3, 3, 3, 3}, {0x01, 1, 2, 0x83, 3}},
  };
  for (const Case& c : cases) {
    TgaImage tga;
    tga.image_type = TGA_IMAGE_TYPE_BGR_RLE;
    tga.pixel_depth = c.depth;
    // Width counts pixels, not bytes: 600 bytes at 24 bits give 200.
    tga.width = static_cast<uint16_t>(c.row.size() / (c.depth / 8));
    tga.height = 1;
    tga.image_data = c.row;
    const std::string path = DataPath("rle.tga");
    ASSERT_EQ(TgaWriteFile(path.c_str(), &tga), TGA_NOERR) << c.what;
    const bytes file = AsBytes(ReadFile(path));
    // 18 bytes of header, the packets, and a 26-byte footer.
    ASSERT_EQ(file.size(), 18 + c.packets.size() + 26) << c.what;
    EXPECT_EQ(bytes(file.begin() + 18, file.end() - 26), c.packets) << c.what;
    // The signature takes the last 18 bytes of the footer; stopping one short of the end leaves
    // out its closing zero.
    EXPECT_EQ(std::string(file.end() - 18, file.end() - 1), "TRUEVISION-XFILE.") << c.what;
    TgaImage back;
    ASSERT_EQ(TgaReadFile(&back, path.c_str()), TGA_NOERR) << c.what;
    EXPECT_EQ(back.image_data, c.row) << c.what;
    // From a file too, a header without the packets describes no picture.
    ASSERT_TRUE(WriteFile(path, std::string(file.begin(), file.begin() + 18))) << c.what;
    // back still holds the picture from the read above, so this also shows that a failed read
    // clears the old pixels.
    EXPECT_EQ(TgaReadFile(&back, path.c_str()), TGA_ERR_READ) << c.what;
    EXPECT_TRUE(back.image_data.empty()) << c.what;
  }
}

// Each flip moves the pixels and toggles the descriptor bit that describes their order, so the
// picture seen does not change: its top-left pixel is 6 before and after every step.
TEST_F(TgaTest, FlipsToggleTheirBitAndUndoThemselves) {
  TgaImage tga;
  ASSERT_EQ(ReadMemory(&tga, Header(2, 3, 2, 8, TGA_RIGHT_TO_LEFT) + bytes{1, 2, 3, 4, 5, 6}), TGA_NOERR);
  ASSERT_EQ(TgaMirrorColumns(&tga), TGA_NOERR);
  EXPECT_EQ(tga.image_data, (bytes{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(tga.image_descriptor, 0);
  ASSERT_EQ(TgaMirrorColumns(&tga), TGA_NOERR);
  EXPECT_EQ(tga.image_data, (bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(tga.image_descriptor, TGA_RIGHT_TO_LEFT);
  ASSERT_EQ(TgaReverseRows(&tga), TGA_NOERR);
  EXPECT_EQ(tga.image_data, (bytes{4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(tga.image_descriptor, TGA_RIGHT_TO_LEFT | TGA_TOP_TO_BOTTOM);
  // (0, 0) is the top-left pixel: stored top row first, right to left.
  EXPECT_EQ(*TgaPixelAddress(&tga, 0, 0), 6);
  // Columns run from 0 to 2, and a position outside the picture gives null, so callers have to
  // test the pointer.
  EXPECT_EQ(TgaPixelAddress(&tga, 3, 0), nullptr);
}

// The file's first row is the top one and runs right to left, so its pixels 2, 1 must be read as
// 1, 2. The loader has to undo both orders, as an image carries no right-to-left flag in the
// checks here.
TEST_F(TgaTest, ImageLoaderFlipsToBottomUpAndTakesTrueColourOnly) {
  // A top-to-bottom, right-to-left 2x2 picture.
  const bytes file = Header(2, 2, 2, 24, TGA_TOP_TO_BOTTOM | TGA_RIGHT_TO_LEFT) +
                     bytes{2, 2, 2, 1, 1, 1, 4, 4, 4, 3, 3, 3};
  image img;
  ASSERT_TRUE(LoadImageFromMemoryByExtension("tga", file.data(), static_cast<uint32_t>(file.size()), img));
  EXPECT_EQ(img.Pixel(0, 0, 0, true), 1);
  EXPECT_EQ(img.Pixel(1, 0, 0, true), 2);
  EXPECT_EQ(img.Pixel(0, 1, 0, true), 3);
  EXPECT_EQ(img.Pixel(1, 1, 0, true), 4);

  const bytes words = Header(2, 1, 1, 16) + bytes{0x34, 0x12};
  // img still holds the 3-channel picture, which this load must replace. The 16-bit pixel is kept
  // as two raw bytes and not expanded to colours.
  ASSERT_TRUE(LoadImageFromMemoryByExtension("tga", words.data(), static_cast<uint32_t>(words.size()), img));
  EXPECT_EQ(img.channels, 2u);
  EXPECT_EQ(img.pixels, (bytes{0x34, 0x12}));

  const bytes grey = Header(3, 1, 1, 8) + bytes{9};
  EXPECT_FALSE(LoadImageFromMemoryByExtension("tga", grey.data(), static_cast<uint32_t>(grey.size()), img));
}

TEST_F(TgaTest, PixelPackingAndConversions) {
  uint8_t p[4] = {};
  EXPECT_EQ(TgaPackPixel(p, 8, 1, 2, 3, 4), TGA_ERR_PIXEL_DEPTH);
  // Arguments go blue, green, red, alpha. Each colour keeps its top 5 bits: 0xF8 gives 31, 0x08
  // gives 1 and 0x80 gives 16. With the alpha bit set, the word is 0xC03F, stored low byte first.
  ASSERT_EQ(TgaPackPixel(p, 16, 0xF8, 0x08, 0x80, 200), TGA_NOERR);
  EXPECT_EQ(p[0] | (p[1] << 8), 0x8000 | (0x10 << 10) | (0x01 << 5) | 0x1F);
  uint8_t b, g, r, a;
  ASSERT_EQ(TgaUnpackPixel(p, 16, &b, &g, &r, &a), TGA_NOERR);
  // These colours survive because their low 3 bits were zero. Alpha has a single bit, so 200 comes
  // back as 255.
  EXPECT_EQ((bytes{b, g, r, a}), (bytes{0xF8, 0x08, 0x80, 255}));

  // Colour-mapped 8-bit indices unmapped through a 24-bit map; an index past the map is refused.
  TgaImage mapped;
  ASSERT_EQ(ReadMemory(&mapped, Header(1, 2, 1, 8, 0, 1, 2, 24) + bytes{10, 20, 30, 40, 50, 60} + bytes{1, 0}),
            TGA_NOERR);
  ASSERT_EQ(TgaUnmapColors(&mapped), TGA_NOERR);
  // Index 1 picks the second map entry and index 0 the first, so the two colours come out in
  // reverse map order.
  EXPECT_EQ(mapped.image_data, (bytes{40, 50, 60, 10, 20, 30}));
  EXPECT_EQ(mapped.pixel_depth, 24);
  EXPECT_EQ(mapped.color_map_type, 0);
  ASSERT_EQ(ReadMemory(&mapped, Header(1, 1, 1, 8, 0, 1, 1, 24) + bytes{1, 2, 3} + bytes{7}), TGA_NOERR);
  EXPECT_EQ(TgaUnmapColors(&mapped), TGA_ERR_INDEX_RANGE);

  TgaImage colour;
  ASSERT_EQ(ReadMemory(&colour, Header(2, 2, 1, 24) + bytes{30, 60, 90, 0, 0, 255}), TGA_NOERR);
  // A copy is taken because the operations work in place and colour is needed again for the depth
  // conversion.
  TgaImage copy = colour;
  ASSERT_EQ(TgaDesaturateAverage(&copy), TGA_NOERR);
  // (30 + 60 + 90) / 3 = 60 and 255 / 3 = 85, one byte per pixel; a second pass is refused because
  // the image is now mono.
  EXPECT_EQ(copy.image_data, (bytes{60, 85}));
  EXPECT_EQ(TgaDesaturateAverage(&copy), TGA_ERR_MONO);
  copy = colour;
  ASSERT_EQ(TgaConvertDepth(&copy, 32), TGA_NOERR);
  // Widening from 24 to 32 bits fills the new alpha byte with 0, not 255.
  EXPECT_EQ(copy.image_data, (bytes{30, 60, 90, 0, 0, 0, 255, 0}));
  ASSERT_EQ(TgaSwapRedBlue(&copy), TGA_NOERR);
  EXPECT_EQ(copy.image_data, (bytes{90, 60, 30, 0, 255, 0, 0, 0}));
  ASSERT_EQ(TgaConvertDepth(&copy, 16), TGA_NOERR);
  EXPECT_EQ(copy.image_data.size(), 4u);
  EXPECT_EQ(TgaConvertDepth(&copy, 8), TGA_ERR_PIXEL_DEPTH);
}

// The writer turns RGB into BGR inside the caller's buffer and does not swap it back. A caller
// that needs the RGB order afterwards has to keep a copy.
TEST_F(TgaTest, RgbWritersSwapTheCallersBlock) {
  bytes pixels = {1, 2, 3, 4, 5, 6};
  const std::string path = DataPath("rgb.tga");
  ASSERT_EQ(TgaWriteRgbRle(path.c_str(), pixels.data(), 2, 1, 24), TGA_NOERR);
  EXPECT_EQ(pixels, (bytes{3, 2, 1, 6, 5, 4}));
  TgaImage back;
  ASSERT_EQ(TgaReadFile(&back, path.c_str()), TGA_NOERR);
  EXPECT_EQ(back.image_descriptor, TGA_TOP_TO_BOTTOM);
  EXPECT_EQ(back.image_data, pixels);
  EXPECT_EQ(TgaReadFile(&back, DataPath("missing.tga").c_str()), TGA_ERR_OPEN);
  EXPECT_EQ(TgaWriteMono(DataPath("no/dir.tga").c_str(), pixels.data(), 2, 1), TGA_ERR_OPEN);
}

}  // namespace
