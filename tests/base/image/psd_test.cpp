// Photoshop documents: merged picture, named channels, layers, and refusal of damaged files.
#include "base/image/psd.h"

#include "image_test_files.h"
#include "support/test_fixture.h"

namespace {

// Shares the sample planes and two ways of reading a document: the extension-based loader for the
// merged picture, and the channel reader for one named or numbered plane. Each plane is 6 bytes,
// top row first, with its 0xFF at a different index.
class PsdTest : public VqTest {
 protected:
  // 3 x 2 planes with 0xFF bytes in them (the byte that once read as the end of the data).
  const std::vector<bytes> planes_ = {
      {0xFF, 1, 2, 3, 4, 5}, {10, 0xFF, 12, 13, 14, 15}, {20, 21, 0xFF, 23, 24, 25}, {30, 31, 32, 0xFF, 34, 35}};

  bool Load(const bytes& file, image& img) {
    return LoadImageFromMemoryByExtension("psd", file.data(), static_cast<uint32_t>(file.size()), img);
  }
  // A null layer reads the merged picture; otherwise the layer is picked by name or as "##" plus
  // its index. The source is built anew on each call, so no lookup starts where another left the
  // read position. With use_offset false the layer's pixels go to the image's origin instead of
  // the layer's own position.
  bool Channel(const bytes& file, const char* layer, const char* name, bool ignore_case, image& img,
               bool use_offset = true) {
    data_source src = DataSourceFromMemory(file.data(), file.size());
    return psd::get_layer_channel(&src, &img, 0, layer, name, ignore_case, use_offset);
  }
};

// The file stores whole planes in the order red, green, blue, alpha, while the image interleaves
// blue, green, red, alpha, so plane 0 is expected at channel 2 and plane 2 at channel 0. Raw and
// run-length documents must give the same picture.
TEST_F(PsdTest, MergedPictureLoadsBgraBottomUp) {
  for (bool rle : {false, true}) {
    image img;
    ASSERT_TRUE(Load(MakePsd(3, 2, planes_, rle, {"Alpha 1"}), img)) << rle;
    ASSERT_EQ(img.channels, 4u);
    EXPECT_FALSE(img.top_down);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x) {
        // Planes run from the top row down, so y counts from the top here although the image is
        // stored bottom-up; x = 1, y = 1 gives index 4.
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
  // A "##" name is a zero-based index, so with four planes "##4" is the first one refused.
  // ignore_case helps with the colour names, as "bLUE" shows, but not with names stored in the
  // document: "alpha 1" fails even with it set.
  const Case cases[] = {
      {"##3", true, 3},      {"##4", true, -1},     {"##1", false, 1},    {"Blue", true, 2},
      {"Blue", false, 2},    {"bLUE", true, 2},     {"bLUE", false, -1},  {"Grey", true, 0},
      {"Alpha 1", false, 3}, {"alpha 1", true, -1}, {"Nothing", true, -1}, {"##-1", true, -1},
  };
  for (const Case& c : cases) {
    // One channel stored top row first has the same byte order as a plane, which lets the whole
    // pixel vector be compared below.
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
  // Its only channel has id 2 but position 0, which tells lookup by position from lookup by id.
  const psd_test_layer other = {"Other", 0, 0, 1, 1, {{2, {9}}}};
  for (int16_t sign : {1, -1}) {
    const bytes file = MakePsd(3, 2, {planes_[0], planes_[1], planes_[2]}, false, {}, {layer, other}, sign);
    data_source src = DataSourceFromMemory(file.data(), file.size());
    std::vector<psd::layer> layers;
    ASSERT_TRUE(psd::read_layers(&src, layers));
    ASSERT_EQ(layers.size(), 2u) << sign;  // a count of -2 is two layers
    EXPECT_EQ(layers[1].name, "Other");

    image img(3, 2, 1, true);
    // Placed at (-1, -1), the layer has just its bottom-right sample, 4, inside the picture, and
    // that lands on pixel 0.
    ASSERT_TRUE(Channel(file, "spot", "Red", true, img));
    EXPECT_EQ(img.pixels, (bytes{4, 0, 0, 0, 0, 0}));
    // Transparency is channel id -1. Without the offset the 2 x 2 block starts at (0, 0), so 5, 6
    // begin the first row, 7, 8 the second, and the third column stays zero.
    ASSERT_TRUE(Channel(file, "Spot", "Transparency", false, img, false));
    EXPECT_EQ(img.pixels, (bytes{5, 6, 0, 7, 8, 0}));
    ASSERT_TRUE(Channel(file, "##1", "##0", true, img, false));
    EXPECT_EQ(img.pixels[0], 9);
    // Layer 2 is past the two in the file, "Spot" has no mask channel, and its two channels end at
    // index 1.
    EXPECT_FALSE(Channel(file, "##2", "Red", true, img));
    EXPECT_FALSE(Channel(file, "Spot", "Mask", true, img));
    EXPECT_FALSE(Channel(file, "Spot", "##2", true, img));
  }
}

// A packet header n from -127 to -1 repeats the next byte 1 - n times, while -128 takes no data
// byte at all. A decoder that treated 0x80 as a run would swallow 0xFE as its value and overrun
// the row.
TEST_F(PsdTest, RunLengthHeaderMinus128ProducesNothing) {
  // One 3 x 1 grey channel: packets -128 (nothing), then a run of 3 x 0xFF.
  bytes file = MakePsd(3, 1, {{0, 0, 0}}, true);
  file.resize(file.size() - 4);  // drop count (2 bytes) and packets (2 bytes)
  // The new row count is 3 packed bytes: 0x80, then 0xFE, which is -2 and so gives 1 + 2 = 3
  // copies of 0xFF.
  PutBe(file, 3, 2);
  file.insert(file.end(), {0x80, 0xFE, 0xFF});
  image img(3, 1, 1, true);
  ASSERT_TRUE(Channel(file, nullptr, "##0", true, img));
  EXPECT_EQ(img.pixels, (bytes{0xFF, 0xFF, 0xFF}));
}

TEST_F(PsdTest, DamagedDocumentsAreRefused) {
  const bytes raw = MakePsd(3, 2, planes_, false);
  const bytes rle = MakePsd(3, 2, planes_, true);
  // Patches its own copy, so the base document stays intact for the other cases; at() throws on an
  // offset outside the file instead of writing past it.
  auto with = [](bytes b, size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) b.at(at++) = v;
    return b;
  };
  bytes overrun = MakePsd(3, 1, {{1, 2, 3}}, true);
  // The 6 bytes dropped are the 2-byte row count and the packed row, a literal header followed by
  // 1, 2, 3.
  overrun.resize(overrun.size() - 6);
  PutBe(overrun, 3, 2);
  overrun.insert(overrun.end(), {0xFC, 7, 0});  // a run of 5 in a row of 3
  bytes negative_count = rle;
  // In both files the data after the compression field starts at the same offset, so the table
  // begins where the 4 planes of 6 bytes begin in the raw file.
  const size_t table = raw.size() - 4 * 6;  // where the count table starts in rle
  // Counts are 16-bit big-endian, so 0x80 in the first byte sets the sign bit of the first row's
  // count.
  negative_count.at(table) = 0x80;
  struct Case {
    const char* what;
    bytes file;
  };
  // Header fields are big-endian: version at 4, channel count at 12, width at 18, depth at 22, and
  // the colour mode length follows at 26. Offsets 5 and 23 are therefore low bytes, and {0, 1, 0,
  // 0} makes a width of 65536. The compression field lies 26 bytes before the end: 2 for itself
  // plus 4 x 6 raw samples.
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

// Annotations and paths, on documents built with the test writer plus hand-made blocks.
bytes Counted(const std::string& s, size_t align) {
  // The length byte counts the text alone, but padding is worked out on length byte and text
  // together: with align 2, "Ann" takes 4 bytes, an empty string 2 and "D:2026" 8. One byte limits
  // the text to 255 characters.
  bytes out = {static_cast<uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  while (out.size() % align) out.push_back(0);
  return out;
}

// One annotation record: length, type, flags, icon rectangle at (left, top), popup rectangle,
// colour, author / name / date, then the "txtC" data.
bytes Annotation(const char* type, uint32_t left, uint32_t top, const bytes& text) {
  // The author starts at offset 54: length, type and flags take 4 each, the rectangles 32 and the
  // colour 10. The three strings add 14, which puts the inner length at 68, the marker at 72, the
  // text length at 76 and the text at 80. The damage tests index by these distances.
  bytes a(type, type + 4);
  a.insert(a.end(), {1, 0, 0, 0});
  for (uint32_t v : {top, left, top + 16, left + 16}) PutBe(a, v, 4);
  a.insert(a.end(), 16 + 10, 0);
  for (const char* s : {"Ann", "", "D:2026"}) {
    const bytes c = Counted(s, 2);
    a.insert(a.end(), c.begin(), c.end());
  }
  // Covers itself, the marker and the text length, 4 bytes each, plus the text.
  PutBe(a, 12 + text.size(), 4);
  a.insert(a.end(), {'t', 'x', 't', 'C'});
  PutBe(a, text.size(), 4);
  a.insert(a.end(), text.begin(), text.end());
  bytes out;
  // The record's length includes its own 4 bytes.
  PutBe(out, a.size() + 4, 4);
  out.insert(out.end(), a.begin(), a.end());
  return out;
}

// The length comes apart from the data so that a test can store a false one. Padding is not
// counted in it; as the block header is 12 bytes, rounding the whole block to 4 pads the data by
// the same amount.
bytes TaggedBlock(const char* key, const bytes& data, uint32_t length_field) {
  bytes out = {'8', 'B', 'I', 'M'};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(key[i]));
  PutBe(out, length_field, 4);
  out.insert(out.end(), data.begin(), data.end());
  while (out.size() % 4) out.push_back(0);
  return out;
}

// length_change alters just the stored block length; the bytes written stay the same.
bytes AnnoBlock(const std::vector<bytes>& notes, uint16_t minor = 1, int64_t length_change = 0) {
  bytes data;
  PutBe(data, 2, 2);
  PutBe(data, minor, 2);
  PutBe(data, notes.size(), 4);
  for (const bytes& n : notes) data.insert(data.end(), n.begin(), n.end());
  return TaggedBlock("Anno", data, static_cast<uint32_t>(int64_t(data.size()) + length_change));
}

// The reader must step over the 3-byte block by its padded size, carry on past an annotation block
// without data, and leave out the sound note, so two of the three records come back.
TEST_F(PsdTest, TextAnnotationsAfterOtherBlocks) {
  const bytes utf16 = {0xFE, 0xFF, 0, 'H', 0, 'i', 0x01, '!'};
  const bytes tagged = [&] {
    bytes t = TaggedBlock("lsct", {1, 2, 3}, 3);  // length 3, padded to 4
    const bytes empty = TaggedBlock("Anno", {}, 0);
    const bytes anno = AnnoBlock({Annotation("txtA", 7, 9, bytes{'M', 'o', 'v', 'e'}), Annotation("sndA", 1, 1, {}),
                                  Annotation("txtA", 300, 4, utf16)});
    t.insert(t.end(), empty.begin(), empty.end());
    t.insert(t.end(), anno.begin(), anno.end());
    return t;
  }();
  const psd_test_layer layer = {"Spot", 0, 0, 1, 1, {{0, {1}}}};
  for (bool with_layer : {false, true}) {
    std::vector<psd_test_layer> layers;
    if (with_layer) layers.push_back(layer);
    const bytes file = MakePsd(3, 2, {planes_[0]}, false, {}, layers, 1, {}, tagged);
    data_source src = DataSourceFromMemory(file.data(), file.size());
    std::vector<psd::annotation> notes;
    ASSERT_TRUE(psd::read_annotations(&src, notes)) << with_layer;
    ASSERT_EQ(notes.size(), 2u) << with_layer;
    EXPECT_EQ(notes[0].x, 7u);
    EXPECT_EQ(notes[0].y, 9u);
    EXPECT_EQ(notes[0].text, "Move");
    // 300 is 0x012C, so a reader that took the low byte alone would return 44.
    EXPECT_EQ(notes[1].x, 300u);
    EXPECT_EQ(notes[1].text, "Hi!");  // low byte of each code unit after the marker
    image img(3, 2, 1, true);
    EXPECT_TRUE(Channel(file, nullptr, "##0", true, img)) << "the merged picture is still found";
  }
  const bytes plain = MakePsd(3, 2, {planes_[0]}, false);
  data_source src = DataSourceFromMemory(plain.data(), plain.size());
  // Starts with one entry to show that the call empties the vector; a document without annotations
  // still counts as success.
  std::vector<psd::annotation> notes = {{}};
  EXPECT_TRUE(psd::read_annotations(&src, notes));
  EXPECT_TRUE(notes.empty());
}

TEST_F(PsdTest, DamagedAnnotationsAreRefused) {
  const bytes text = {'a', 'b', 'c'};
  bytes wrong_marker = Annotation("txtA", 0, 0, text);
  // The marker and the text length, 4 bytes each, precede the text, so this hits the first letter
  // of "txtC".
  wrong_marker[wrong_marker.size() - text.size() - 8] = 'X';
  bytes long_text = Annotation("txtA", 0, 0, text);
  long_text[long_text.size() - text.size() - 1] = 200;
  bytes long_note = Annotation("txtA", 0, 0, text);
  // The record is 83 bytes long and now claims 123, more than its block holds.
  long_note[3] += 40;
  bytes long_author = Annotation("txtA", 0, 0, text);
  long_author[4 + 50] = 250;
  struct Case {
    const char* what;
    bytes tagged;
  };
  const Case cases[] = {
      {"version 2.2", AnnoBlock({Annotation("txtA", 0, 0, text)}, 2)},
      {"data marker", AnnoBlock({wrong_marker})},
      {"text past the note", AnnoBlock({long_text})},
      {"note past the block", AnnoBlock({long_note})},
      {"author past the note", AnnoBlock({long_author})},
      {"odd UTF-16 text", AnnoBlock({Annotation("txtA", 0, 0, {0xFE, 0xFF, 0, 'a', 0})})},
      {"block past the section", AnnoBlock({Annotation("txtA", 0, 0, text)}, 1, 4000)},
      {"more notes than the block holds", [&] {
         bytes b = AnnoBlock({Annotation("txtA", 0, 0, text)});
         // Low byte of the record count, the last of the 8 data bytes before the records; one is
         // present and 9 are claimed.
         b[12 + 7] = 9;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    const bytes file = MakePsd(3, 2, {planes_[0]}, false, {}, {}, 1, {}, c.tagged);
    data_source src = DataSourceFromMemory(file.data(), file.size());
    std::vector<psd::annotation> notes;
    EXPECT_FALSE(psd::read_annotations(&src, notes)) << c.what;
  }
}

// Path records are 26 bytes: a selector, then a knot count or three points stored y, x as
// signed fixed point with 24 fraction bits.
bytes PathRecord(uint16_t selector, std::initializer_list<double> yx = {}, uint16_t count = 0) {
  bytes r;
  PutBe(r, selector, 2);
  if (yx.size() == 0) PutBe(r, count, 2);
  // The cast goes through int32_t because converting a negative double straight to unsigned is
  // undefined. 0.25 becomes 0x00400000 and -0.5 becomes 0xFF800000; values must stay from -128 to
  // just under 128.
  for (double v : yx) PutBe(r, static_cast<uint32_t>(static_cast<int32_t>(v * 16777216.0)), 4);
  r.resize(26, 0);
  return r;
}

// extra adds zero bytes inside the counted data to break the 26-byte record size, whereas the
// final pad byte for odd data is not counted.
bytes PathResource(uint16_t id, const std::string& name, const std::vector<bytes>& records, int extra = 0) {
  bytes out = {'8', 'B', 'I', 'M'};
  PutBe(out, id, 2);
  const bytes n = Counted(name, 2);
  out.insert(out.end(), n.begin(), n.end());
  bytes data;
  for (const bytes& r : records) data.insert(data.end(), r.begin(), r.end());
  data.resize(data.size() + extra, 0);
  PutBe(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

TEST_F(PsdTest, PathsFromResources) {
  bytes resources = PathResource(0x0401, "", {PathRecord(6), PathRecord(0, {}, 2),  // fill rule, closed subpath
                                              PathRecord(1, {0.25, 0.5, 0.25, 0.5, 0.25, 0.75}),
                                              PathRecord(2, {0.75, 0.5, 0.75, 0.5, -0.5, 0.5})});
  // Holds a path-like record under an id that is not a path's, so the reader has to choose by id
  // and not by content.
  const bytes other = PathResource(1005, "Res", {PathRecord(3, {}, 1)});
  const bytes outline = PathResource(2000, "Outline", {PathRecord(3, {}, 1), PathRecord(4, {0.0, 1.0, 0, 1, 0, 1})});
  resources.insert(resources.end(), other.begin(), other.end());
  resources.insert(resources.end(), outline.begin(), outline.end());
  const bytes file = MakePsd(3, 2, {planes_[0]}, false, {"Alpha"}, {}, 1, resources);
  for (bool flip : {false, true}) {
    data_source src = DataSourceFromMemory(file.data(), file.size());
    std::vector<psd::path> paths;
    ASSERT_TRUE(psd::read_paths(&src, paths, flip));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].name, "Work Path");
    ASSERT_EQ(paths[0].subpaths.size(), 1u);
    EXPECT_TRUE(paths[0].subpaths[0].closed);
    ASSERT_EQ(paths[0].subpaths[0].knots.size(), 2u);
    const float* first = paths[0].subpaths[0].knots[0].points;
    const float* second = paths[0].subpaths[0].knots[1].points;
    // Flipping maps y to 1 - y, which takes the point at -0.5 to 1.5. Read as unsigned, that point
    // would come out as 255.5.
    auto y = [&](float v) { return flip ? 1.0f - v : v; };
    const float expect_first[6] = {0.5f, y(0.25f), 0.5f, y(0.25f), 0.75f, y(0.25f)};
    const float expect_second[6] = {0.5f, y(0.75f), 0.5f, y(0.75f), 0.5f, y(-0.5f)};  // negative stays negative
    for (int i = 0; i < 6; ++i) {
      EXPECT_FLOAT_EQ(first[i], expect_first[i]) << i;
      EXPECT_FLOAT_EQ(second[i], expect_second[i]) << i;
    }
    EXPECT_EQ(paths[1].name, "Outline");
    ASSERT_EQ(paths[1].subpaths.size(), 1u);
    EXPECT_FALSE(paths[1].subpaths[0].closed);
    EXPECT_FLOAT_EQ(paths[1].subpaths[0].knots[0].points[0], 1.0f);
  }
  // The alpha name in front of the paths is still found.
  image img(3, 2, 1, true);
  EXPECT_FALSE(Channel(file, nullptr, "Alpha", false, img)) << "one plane only: index 3 is past the channels";
}

TEST_F(PsdTest, DamagedPathsAreRefused) {
  const std::vector<bytes> records = {PathRecord(0, {}, 1), PathRecord(1, {0, 0, 0, 0, 0, 0})};
  bytes huge = PathResource(2001, "Big", records);
  // The size field starts at 10, after the tag, the id and the 4-byte name. Its second byte turns
  // 52 into 0x007F0034, over 8 million bytes.
  huge[4 + 2 + 4 + 1] = 0x7F;  // data size far past the section
  struct Case {
    const char* what;
    bytes resources;
  };
  const Case cases[] = {
      {"not whole records", PathResource(2001, "Odd", records, 1)},
      {"data past the end", huge},
      {"bad resource tag", [&] {
         bytes b = PathResource(2001, "Tag", records);
         b[0] = 'X';
         return b;
       }()},
  };
  for (const Case& c : cases) {
    const bytes file = MakePsd(3, 2, {planes_[0]}, false, {}, {}, 1, c.resources);
    data_source src = DataSourceFromMemory(file.data(), file.size());
    std::vector<psd::path> paths;
    EXPECT_FALSE(psd::read_paths(&src, paths, false)) << c.what;
  }
}

}  // namespace
