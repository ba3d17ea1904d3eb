// Photoshop documents: merged picture, named channels, layers, and refusal of damaged files.
#include "base/image/psd.h"

#include "image_test_files.h"
#include "support/test_fixture.h"

namespace {

class PsdTest : public VqTest {
 protected:
  // 3 x 2 planes with 0xFF bytes in them (the byte that once read as the end of the data).
  const std::vector<bytes> planes_ = {
      {0xFF, 1, 2, 3, 4, 5}, {10, 0xFF, 12, 13, 14, 15}, {20, 21, 0xFF, 23, 24, 25}, {30, 31, 32, 0xFF, 34, 35}};

  bool Load(const bytes& file, image& img) {
    return LoadImageFromMemoryByExtension("psd", file.data(), static_cast<uint32_t>(file.size()), img);
  }
  bool Channel(const bytes& file, const char* layer, const char* name, bool ignore_case, image& img,
               bool use_offset = true) {
    data_source src = DataSourceFromMemory(file.data(), file.size());
    return psd::get_layer_channel(&src, &img, 0, layer, name, ignore_case, use_offset);
  }
};

TEST_F(PsdTest, MergedPictureLoadsBgraBottomUp) {
  for (bool rle : {false, true}) {
    image img;
    ASSERT_TRUE(Load(MakePsd(3, 2, planes_, rle, {"Alpha 1"}), img)) << rle;
    ASSERT_EQ(img.channels, 4u);
    EXPECT_FALSE(img.top_down);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x) {
        const size_t i = y * 3 + x;
        EXPECT_EQ(img.Pixel(x, y, 2, true), planes_[0][i]) << rle;  // red
        EXPECT_EQ(img.Pixel(x, y, 1, true), planes_[1][i]) << rle;
        EXPECT_EQ(img.Pixel(x, y, 0, true), planes_[2][i]) << rle;  // blue
        EXPECT_EQ(img.Pixel(x, y, 3, true), planes_[3][i]) << rle;  // alpha keeps its index
      }
  }
}

TEST_F(PsdTest, ChannelsByNameAndNumber) {
  const bytes file = MakePsd(3, 2, planes_, false, {"Alpha 1"});
  struct Case {
    const char* name;
    bool ignore_case;
    int plane;  // -1: refused
  };
  const Case cases[] = {
      {"##3", true, 3},      {"##4", true, -1},     {"##1", false, 1},    {"Blue", true, 2},
      {"Blue", false, 2},    {"bLUE", true, 2},     {"bLUE", false, -1},  {"Grey", true, 0},
      {"Alpha 1", false, 3}, {"alpha 1", true, -1}, {"Nothing", true, -1}, {"##-1", true, -1},
  };
  for (const Case& c : cases) {
    image img(3, 2, 1, true);
    const bool ok = Channel(file, nullptr, c.name, c.ignore_case, img);
    ASSERT_EQ(ok, c.plane >= 0) << c.name;
    if (ok) {
      EXPECT_EQ(img.pixels, planes_[c.plane]) << c.name;
    }
  }
}

TEST_F(PsdTest, LayersAreClippedAtTheTopLeft) {
  // A 2 x 2 layer reaching one pixel left of and above a 3 x 2 picture.
  const psd_test_layer layer = {"Spot", -1, -1, 1, 1, {{0, {1, 2, 3, 4}}, {-1, {5, 6, 7, 8}}}};
  const psd_test_layer other = {"Other", 0, 0, 1, 1, {{2, {9}}}};
  for (int16_t sign : {1, -1}) {
    const bytes file = MakePsd(3, 2, {planes_[0], planes_[1], planes_[2]}, false, {}, {layer, other}, sign);
    data_source src = DataSourceFromMemory(file.data(), file.size());
    std::vector<psd::layer> layers;
    ASSERT_TRUE(psd::read_layers(&src, layers));
    ASSERT_EQ(layers.size(), 2u) << sign;  // a count of -2 is two layers
    EXPECT_EQ(layers[1].name, "Other");

    image img(3, 2, 1, true);
    ASSERT_TRUE(Channel(file, "spot", "Red", true, img));
    EXPECT_EQ(img.pixels, (bytes{4, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(Channel(file, "Spot", "Transparency", false, img, false));
    EXPECT_EQ(img.pixels, (bytes{5, 6, 0, 7, 8, 0}));
    ASSERT_TRUE(Channel(file, "##1", "##0", true, img, false));
    EXPECT_EQ(img.pixels[0], 9);
    EXPECT_FALSE(Channel(file, "##2", "Red", true, img));
    EXPECT_FALSE(Channel(file, "Spot", "Mask", true, img));
    EXPECT_FALSE(Channel(file, "Spot", "##2", true, img));
  }
}

TEST_F(PsdTest, RunLengthHeaderMinus128ProducesNothing) {
  // One 3 x 1 grey channel: packets -128 (nothing), then a run of 3 x 0xFF.
  bytes file = MakePsd(3, 1, {{0, 0, 0}}, true);
  file.resize(file.size() - 4);  // drop count (2 bytes) and packets (2 bytes)
  PutBe(file, 3, 2);
  file.insert(file.end(), {0x80, 0xFE, 0xFF});
  image img(3, 1, 1, true);
  ASSERT_TRUE(Channel(file, nullptr, "##0", true, img));
  EXPECT_EQ(img.pixels, (bytes{0xFF, 0xFF, 0xFF}));
}

TEST_F(PsdTest, DamagedDocumentsAreRefused) {
  const bytes raw = MakePsd(3, 2, planes_, false);
  const bytes rle = MakePsd(3, 2, planes_, true);
  auto with = [](bytes b, size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) b.at(at++) = v;
    return b;
  };
  bytes overrun = MakePsd(3, 1, {{1, 2, 3}}, true);
  overrun.resize(overrun.size() - 6);
  PutBe(overrun, 3, 2);
  overrun.insert(overrun.end(), {0xFC, 7, 0});  // a run of 5 in a row of 3
  bytes negative_count = rle;
  const size_t table = raw.size() - 4 * 6;  // where the count table starts in rle
  negative_count.at(table) = 0x80;
  struct Case {
    const char* what;
    bytes file;
  };
  const Case cases[] = {
      {"empty", {}},
      {"cut header", bytes(raw.begin(), raw.begin() + 20)},
      {"cut before the merged data", bytes(raw.begin(), raw.begin() + 40)},
      {"cut raw data", bytes(raw.begin(), raw.end() - 1)},
      {"cut packed data", bytes(rle.begin(), rle.end() - 1)},
      {"bad signature", with(raw, 0, {'8', 'B', 'P', 'X'})},
      {"version 2", with(raw, 5, {2})},
      {"16 bits per channel", with(raw, 23, {16})},
      {"no channels", with(raw, 12, {0, 0})},
      {"wider than the cap", with(raw, 18, {0, 1, 0, 0})},
      {"colour mode data past the end", with(raw, 26, {0x7F, 0, 0, 0})},
      {"compression 2", with(raw, raw.size() - 26, {0, 2})},
      {"run past the row", overrun},
      {"negative row count", negative_count},
  };
  for (const Case& c : cases) {
    image img;
    EXPECT_FALSE(Load(c.file, img)) << c.what;
  }
}

}  // namespace
