// The image record, the load and save dispatch, and the PNG and JPEG paths.
#include "base/image/image.h"

#include <cstdlib>
#include <sys/resource.h>

#include "image_test_files.h"
#include "support/test_fixture.h"

namespace {

// Pictures are saved, loaded back and compared, or fed to the decoders from memory when the input
// is hand-built or damaged. RoundTrip goes through real files and checks that the reloaded record
// is packed and bottom-up, so its callers can also look at raw bytes by position. Most comparisons
// use Pixel with a last argument of true, which counts rows from the top whatever the storage
// order. Colour is stored blue first, so a PNG row given as R, G, B comes back reversed.
class ImageTest : public VqTest {
 protected:
  bytes Read(const std::string& path) { return AsBytes(ReadFile(path)); }
  bool LoadMemory(const char* extension, const bytes& data, image& img) {
    return LoadImageFromMemoryByExtension(extension, data.data(), static_cast<uint32_t>(data.size()), img);
  }
  // Saves and reloads through the real files; the reloaded record must be packed and bottom-up.
  image RoundTrip(const std::string& name, const image& in) {
    const std::string path = DataPath(name);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void; after a failed save
    // the load still runs and reports its own failure.
    EXPECT_TRUE(SaveImageByExtension(path.c_str(), in)) << name;
    image out;
    EXPECT_TRUE(LoadImageByExtension(path.c_str(), out)) << name;
    EXPECT_TRUE(out.packed);
    EXPECT_FALSE(out.top_down);
    return out;
  }
};

TEST_F(ImageTest, RecordConstructionAndAccessorRowOrder) {
  image img(3, 2, 4, true);
  EXPECT_EQ(img.stride, 12u);
  EXPECT_TRUE(img.top_down);
  EXPECT_EQ(img.pixels, bytes(24, 0));
  img.top_down = false;
  // Row 0 from the top is stored row 1 of 2, so channel 1 of its first pixel is byte 12 + 1.
  img.Pixel(0, 0, 1, true) = 11;   // top row of a bottom-up record: the last stored row
  img.Pixel(2, 0, 3, false) = 22;  // first stored row
  EXPECT_EQ(img.pixels[12 + 1], 11);
  EXPECT_EQ(img.pixels[8 + 3], 22);

  // A planar stride covers one channel of a row, 3 bytes here, and a plane takes 2 * 3 = 6. The
  // record starts top-down, so row 1 is the second stored row.
  image planar(3, 2, 2, false);
  EXPECT_EQ(planar.stride, 3u);
  planar.Pixel(1, 1, 1, true) = 5;  // plane 1 starts at height x stride
  EXPECT_EQ(planar.pixels[6 + 3 + 1], 5);
}

TEST_F(ImageTest, OutOfRangeAccessNeverTouchesThePixels) {
  image img(2, 2, 3, true);
  const bytes before = img.pixels;
  // Each write is one past a single limit. Computed plainly, column 2 would hit byte 6 (the next
  // row) and channel 3 byte 3 (the next pixel), both inside the 12-byte buffer, so a check on the
  // buffer size alone would miss them.
  img.Pixel(2, 0, 0, true) = 9;
  img.Pixel(0, 2, 0, true) = 9;
  img.Pixel(0, 0, 3, true) = 9;
  EXPECT_EQ(img.pixels, before);
}

TEST_F(ImageTest, PremultiplyAlpha) {
  image rgba(1, 1, 4, true);
  // 200 * 128 / 255 is a little over 100, and the other colours halve likewise; alpha itself stays
  // 128.
  rgba.pixels = {200, 100, 50, 128};
  PremultiplyAlpha(rgba);
  EXPECT_EQ(rgba.pixels, (bytes{100, 50, 25, 128}));
  // One and three channels carry no alpha, so these records must come through unchanged.
  for (uint32_t channels : {1u, 3u}) {
    image other = Pattern(2, 2, channels);
    const bytes before = other.pixels;
    PremultiplyAlpha(other);
    EXPECT_EQ(other.pixels, before) << channels;
  }
}

TEST_F(ImageTest, LoadNameRules) {
  const bytes png = MakePng(1, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}});
  // The last three letters choose the format in either case, and the character before them need
  // not be a dot.
  for (const char* name : {"a.png", "a.PNG", "a_png"}) ASSERT_TRUE(WriteFile(DataPath(name), AsString(png)));
  for (const char* name : {"a.png", "a.PNG", "a_png"}) {
    image img;
    EXPECT_TRUE(LoadImageByExtension(DataPath(name).c_str(), img)) << name;
    EXPECT_EQ(img.pixels, (bytes{3, 2, 1})) << name;
  }
  image img;
  // A bare extension is refused without a message, unlike the missing file below. Reading the
  // captured text ends the capture, so each check starts its own.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadImageByExtension(".png", img));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadImageByExtension(DataPath("missing.png").c_str(), img));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("LoadImageByExtension: couldn't load \""), std::string::npos);
  // The extension decides, not the content: valid PNG bytes under another name are refused.
  EXPECT_FALSE(LoadMemory("gif", png, img));
  EXPECT_FALSE(LoadMemory("pn", png, img));
}

TEST_F(ImageTest, SaveNameRules) {
  const image img = Pattern(2, 2, 3);
  EXPECT_TRUE(SaveImageByExtension(DataPath("shot.PNG").c_str(), img));
  // A PNG file starts with the byte 0x89 and then the letters PNG.
  EXPECT_EQ(Read(DataPath("shot.PNG")).at(1), 'P');
  // Only the three-letter jpg spelling is accepted, so jpeg fails just as an unsupported format
  // does.
  for (const std::string& name : {DataPath("shot.jpeg"), std::string(".png"), DataPath("shot.gif")}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SaveImageByExtension(name.c_str(), img)) << name;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SaveImageByExtension: couldn't save"), std::string::npos);
  }
  // A record the encoders cannot read whole is refused rather than read past.
  image grey = Pattern(2, 2, 1);
  image short_pixels = Pattern(4, 4, 4);
  // A 4 x 4 picture of 4 channels needs 64 bytes; this record is left with 10.
  short_pixels.pixels.resize(10);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SaveImageByExtension(DataPath("grey.jpg").c_str(), grey));
  EXPECT_FALSE(SaveImageByExtension(DataPath("short.png").c_str(), short_pixels));
  EXPECT_FALSE(SaveImageByExtension(DataPath("nodir/x.png").c_str(), Pattern(1, 1, 3)));
  testing::internal::GetCapturedStderr();
}

TEST_F(ImageTest, LosslessRoundTrips) {
  struct Case {
    const char* name;
    uint32_t channels;
    bool top_down;
  };
  // JPEG is absent because it is lossy, and BMP because it changes the alpha; both have tests of
  // their own. Five pixels of 3 channels make 15-byte rows, which are no multiple of four.
  for (const Case& c : {Case{"a.png", 3, false}, Case{"b.png", 4, false}, Case{"c.png", 4, true},
                        Case{"d.tga", 3, false}, Case{"e.tga", 4, true}}) {
    const image in = Pattern(5, 3, c.channels, c.top_down);
    const image out = RoundTrip(c.name, in);
    ASSERT_EQ(out.channels, c.channels) << c.name;
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 5; ++x)
        for (uint32_t ch = 0; ch < c.channels; ++ch)
          ASSERT_EQ(out.Pixel(x, y, ch, true), in.Pixel(x, y, ch, true)) << c.name << " " << x << "," << y;
  }
}

TEST_F(ImageTest, PaddedRowsAreSavedWithoutTheirPadding) {
  image padded = Pattern(5, 3, 3);
  padded.stride = 5 * 3 + 3;
  // Growing the vector puts 0xEE only after the 45 packed bytes, so the loop below rewrites every
  // row at the new stride of 18. Row values stay within 0 to 94 and cannot be mistaken for
  // padding.
  padded.pixels.resize(3 * padded.stride, 0xEE);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t i = 0; i < 15; ++i) padded.pixels[y * padded.stride + i] = static_cast<uint8_t>(y * 40 + i);
  for (const char* name : {"padded.png", "padded.tga", "padded.bmp"}) {
    const image out = RoundTrip(name, padded);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 5; ++x)
        for (uint32_t c = 0; c < 3; ++c)
          ASSERT_EQ(out.Pixel(x, y, c, true), padded.Pixel(x, y, c, true)) << name << " " << x << "," << y;
  }
}

TEST_F(ImageTest, BmpRoundTripGainsOpaqueAlpha) {
  // The file holds 24-bit pixels, so the pattern's own alpha is lost in the four-channel case and
  // reads back as 255.
  for (uint32_t channels : {3u, 4u}) {
    const image in = Pattern(5, 3, channels);
    const image out = RoundTrip("p.bmp", in);
    ASSERT_EQ(out.channels, 4u);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 5; ++x) {
        for (uint32_t ch = 0; ch < 3; ++ch) ASSERT_EQ(out.Pixel(x, y, ch, true), in.Pixel(x, y, ch, true));
        ASSERT_EQ(out.Pixel(x, y, 3, true), 255);
      }
  }
}

TEST_F(ImageTest, TgaDescriptorFollowsRowOrder) {
  const image bottom_up = Pattern(4, 3, 3, false);
  image top_down = bottom_up;
  top_down.top_down = true;
  // Copying through Pixel stores the same picture in the opposite row order; changing the flag
  // alone would have turned it upside down.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      for (uint32_t c = 0; c < 3; ++c) top_down.Pixel(x, y, c, true) = bottom_up.Pixel(x, y, c, true);
  const image a = RoundTrip("up.tga", bottom_up);
  // Byte 17 of a TGA header is the image descriptor, whose bit 0x20 says that the top row comes
  // first.
  EXPECT_EQ(Read(DataPath("up.tga")).at(17), 0x00);
  const image b = RoundTrip("down.tga", top_down);
  EXPECT_EQ(Read(DataPath("down.tga")).at(17), 0x20);
  EXPECT_EQ(a.pixels, bottom_up.pixels);
  EXPECT_EQ(b.pixels, bottom_up.pixels);
}

TEST_F(ImageTest, JpegComesOutBgrWithTheTopRowStoredLast) {
  // Top half red, bottom half blue, with alpha that the JPEG drops. The large picture is far
  // more than its small file is trusted to describe, so its rows are taken as they decode.
  for (const uint32_t side : {16u, 2400u}) {
    image in(side, side, 4, true);
    in.top_down = false;
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) {
        const bool top = y < side / 2;
        in.Pixel(x, y, 0, true) = top ? 0 : 255;
        in.Pixel(x, y, 1, true) = 0;
        in.Pixel(x, y, 2, true) = top ? 255 : 0;
        in.Pixel(x, y, 3, true) = 7;
      }
    const image out = RoundTrip("c.jpg", in);
    ASSERT_EQ(out.channels, 3u);
    ASSERT_EQ(out.width, side);
    ASSERT_EQ(out.height, side);
    EXPECT_EQ(out.pixels.size(), size_t(side) * side * 3);
    if (side > 16) {
      // The large picture has 2400 * 2400 * 3 = 17,280,000 bytes, so its file must stay under
      // 270,000 for the case to keep its purpose.
      EXPECT_GT(size_t(side) * side * 3, size_t(64) * Read(DataPath("c.jpg")).size()) << "the file is too large";
    }
    // The outermost rows lie far from the colour edge, and the limits of 40 and 215 leave room for
    // JPEG loss.
    const uint8_t* last_stored = &out.pixels[size_t(side - 1) * out.stride];
    EXPECT_LT(last_stored[0], 40) << side;  // top row: red, so blue is low...
    EXPECT_GT(last_stored[2], 215) << side;  // ...and red high
    EXPECT_GT(out.pixels[0], 215) << side;   // bottom row: blue
    EXPECT_LT(out.pixels[2], 40) << side;
  }

  image grey;
  ASSERT_TRUE(LoadMemory("jpg", MakeGreyJpeg(8, 8, 90), grey));
  EXPECT_EQ(grey.channels, 1u);
  for (uint8_t v : grey.pixels) EXPECT_NEAR(v, 90, 2);
}

TEST_F(ImageTest, PngChannelCountsAfterExpansion) {
  struct Case {
    const char* what;
    int color_type, depth;
    bytes row, palette, trns;
    uint32_t channels;
    bytes pixels;
  };
  // Index 1 picks the second palette entry and its transparency value: 40, 50, 60 with 128 becomes
  // 60, 50, 40, 128. In the 2-bit row 0xC0 holds the samples 3 and 0, which scale to 255 and 0.
  // 16-bit samples keep their high byte, so 1, 0 becomes 1.
  const Case cases[] = {
      {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {10, 20, 30, 40, 50, 60}, {0, 128}, 4,
       {60, 50, 40, 128, 30, 20, 10, 0}},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {10, 20, 30, 40, 50, 60}, {}, 3, {60, 50, 40, 30, 20, 10}},
      {"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {9, 200, 8, 100}, {}, {}, 2, {9, 200, 8, 100}},
      {"2-bit grey", PNG_COLOR_TYPE_GRAY, 2, {0xC0}, {}, {}, 1, {255, 0}},
      {"16-bit colour", PNG_COLOR_TYPE_RGB, 16, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}, {}, {}, 3, {3, 2, 1, 6, 5, 4}},
  };
  for (const Case& c : cases) {
    image img;
    ASSERT_TRUE(LoadMemory("png", MakePng(2, 1, c.color_type, c.depth, {c.row}, c.palette, c.trns), img)) << c.what;
    EXPECT_EQ(img.channels, c.channels) << c.what;
    EXPECT_EQ(img.pixels, c.pixels) << c.what;
  }
}

// A bad file is refused with false; a corrupt JPEG no longer ends the process.
TEST_F(ImageTest, CorruptPngAndJpegAreRefused) {
  const image in = Pattern(32, 32, 3);
  ASSERT_TRUE(SaveImageByExtension(DataPath("p.png").c_str(), in));
  ASSERT_TRUE(SaveImageByExtension(DataPath("j.jpg").c_str(), in));
  const bytes png = Read(DataPath("p.png")), jpg = Read(DataPath("j.jpg"));
  struct Case {
    const char* what;
    const char* extension;
    bytes data;
  };
  // The closing PNG chunk is 12 bytes long (length, type and checksum), so cutting 12 removes just
  // that, while cutting 30 also reaches into the pixel data. Twenty bytes end right after the
  // width.
  std::vector<Case> cases = {
      {"png signature only", "png", bytes(png.begin(), png.begin() + 8)},
      {"png cut in the header", "png", bytes(png.begin(), png.begin() + 20)},
      {"png cut in the data", "png", bytes(png.begin(), png.end() - 30)},
      {"png without its end", "png", bytes(png.begin(), png.end() - 12)},
      {"jpeg markers only", "jpg", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"jpeg cut in the header", "jpg", bytes(jpg.begin(), jpg.begin() + 100)},
      {"jpeg cut in the scan", "jpg", bytes(jpg.begin(), jpg.end() - 100)},
      {"not a jpeg", "jpg", bytes(300, 0x55)},
  };
  bytes flipped = png;
  flipped[png.size() / 2] ^= 0xFF;  // breaks the data's checksum
  cases.push_back({"png with a bad checksum", "png", flipped});
  bytes huge = png;
  // The width is big-endian and follows 8 signature bytes, the chunk's length and its type, hence
  // byte 16.
  huge[16] = 0x7F;  // width 2^31 - ...: far past the cap
  cases.push_back({"png too wide", "png", huge});
  bytes wide_jpg = jpg;
  // FF C0 marks a baseline frame header: two marker bytes, two of length, one of precision, then
  // height at offset 5 and width at offset 7. The bound keeps offset 8 inside the file.
  for (size_t i = 0; i + 8 < wide_jpg.size(); ++i)
    if (wide_jpg[i] == 0xFF && wide_jpg[i + 1] == 0xC0) {
      wide_jpg[i + 7] = 0xFF;  // width 0xFF?? far past the cap
      wide_jpg[i + 8] = 0xFF;
      break;
    }
  cases.push_back({"jpeg too wide", "jpg", wide_jpg});
  for (const Case& c : cases) {
    image img;
    EXPECT_FALSE(LoadMemory(c.extension, c.data, img)) << c.what;
  }
}

// A small JPEG whose frame claims 16384 x 16384 (800 MB of pixels) fails in its scan without
// having taken that memory, and the record it was loaded into keeps nothing.
TEST_F(ImageTest, JpegClaimingAHugePictureFailsWithinBoundedMemory) {
  ASSERT_TRUE(SaveImageByExtension(DataPath("j.jpg").c_str(), Pattern(32, 32, 3)));
  bytes jpg = Read(DataPath("j.jpg"));
  size_t frame = 0;
  // The scan stops at the first match. Zero can stand for not found because a JPEG starts with FF
  // D8, never with a frame header.
  for (size_t i = 0; i + 8 < jpg.size() && !frame; ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) frame = i;
  ASSERT_NE(frame, 0u);
  for (size_t at : {frame + 5, frame + 7}) {  // height, then width, big-endian
    // 0x4000 is 16384; both sizes are replaced while the scan data still describes 32 x 32 pixels.
    jpg[at] = 0x40;
    jpg[at + 1] = 0x00;
  }
  // ru_maxrss is the peak of the whole process and never falls, so the difference shows only
  // growth beyond what earlier work had already reached. Linux counts it in kB, which makes the
  // limit 64 MB.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  image img(4, 4, 3, true);  // a record that held a picture before
  EXPECT_FALSE(LoadMemory("jpg", jpg, img));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64l * 1024) << "kB more at the peak";
  // Capacity and not size: a vector that was merely cleared would have size 0 and still hold its
  // memory.
  EXPECT_EQ(img.pixels.capacity(), 0u);
  EXPECT_EQ(img.width * img.height, 0u);
}

// A PNG whose second chunk claims a gigabyte of data (the file is 42 bytes) is refused without
// the decoder having set that much aside.
TEST_F(ImageTest, PngChunkClaimingAGigabyteFailsWithinBoundedMemory) {
  bytes png = MakePng(1, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}});
  // 8 signature bytes and a header chunk of 4 + 4 + 13 + 4 bytes make 33.
  png.resize(33);  // signature and header chunk
  // The length 0x3D000006 announces 1,023,410,182 bytes for an sPLT chunk, but a single data byte
  // follows the type.
  for (int b : {0x3D, 0x00, 0x00, 0x06, int('s'), int('P'), int('L'), int('T'), int('E')}) png.push_back(uint8_t(b));
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  image img;
  EXPECT_FALSE(LoadMemory("png", png, img));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64l * 1024) << "kB more at the peak";
}

}  // namespace
