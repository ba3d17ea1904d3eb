// The image record, its accessor, and the load and save dispatch by file extension.
#include "base/image/image.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/image/bmp.h"
#include "base/image/image_codecs.h"
#include "base/image/psd.h"
#include "base/image/tga.h"
#include "platform/durable_file.h"

image::image(uint32_t width, uint32_t height, uint32_t channels, bool packed) { Init(width, height, channels, packed); }

// Both layouts take width * height * channels bytes and differ only in stride. A 4 by 2 picture
// with 3 channels needs 24 bytes: packed rows are 12 bytes apart, while planar rows are 4 apart in
// three planes of 8. The fields are set before the resize, so if that throws they no longer
// describe the pixels.
void image::Init(uint32_t w, uint32_t h, uint32_t c, bool p) {
  width = w;
  height = h;
  channels = c;
  packed = p;
  stride = p ? w * c : w;
  top_down = true;
  pixels.resize(static_cast<size_t>(w) * h * c);
}

namespace {

// Where an out-of-range access lands: reported, harmless, and never shared between threads.
thread_local uint8_t scratch_byte;

// The byte offset of a pixel, or -1 (after the report) when it lies outside the record.
int64_t PixelOffset(const image& img, uint32_t x, uint32_t y, uint32_t channel, bool top_down) {
  ASSERT(img.width <= img.stride);
  // Widened to 64 bits before multiplying so that large dimensions cannot wrap.
  const uint64_t plane = uint64_t{img.height} * img.stride;
  if (img.packed)
    ASSERT(img.pixels.size() == (img.height * img.stride));
  else
    ASSERT(img.pixels.size() == (plane * img.channels));
  if (!((x < img.width) && (y < img.height) && (channel < img.channels))) {
    ASSERT((x < img.width) && (y < img.height) && (channel < img.channels));
    return -1;
  }
  // The row is flipped only when the caller counts from the other end than the storage does: with
  // height 10, row 0 becomes row 9.
  const uint64_t row = (top_down == img.top_down) ? y : img.height - 1u - y;
  // In a packed record with stride 40 and 4 channels, row 3, x 2, channel 1 is 120 + 8 + 1 = 129.
  // In a planar one the channel picks a whole plane instead.
  const uint64_t offset = img.packed ? row * img.stride + uint64_t{x} * img.channels + channel
                                     : row * img.stride + x + channel * plane;
  // The fields are public and may disagree with the vector, so the real size has the last word.
  if (offset >= img.pixels.size()) return -1;
  return static_cast<int64_t>(offset);
}

// Accepts only B,G,R types, plain or run-length coded, with whole bytes per pixel. The record is
// left untouched until every check has passed.
bool LoadTga(const uint8_t* data, uint32_t size, image& img) {
  TgaImage tga;
  if (TgaRead(&tga, nullptr, data, size) != TGA_NOERR) return false;
  if (tga.image_data.empty() || (tga.pixel_depth % 8) != 0 ||
      (tga.image_type != TGA_IMAGE_TYPE_BGR && tga.image_type != TGA_IMAGE_TYPE_BGR_RLE))
    return false;
  // Columns and rows are put into left-to-right, bottom-up order first, because the record can
  // express the row order but not mirrored columns.
  if (TgaIsRightToLeft(&tga)) TgaMirrorColumns(&tga);
  if (TgaIsTopToBottom(&tga)) TgaReverseRows(&tga);
  // TGA stores B,G,R(,A), bottom row first, as we do: the block becomes the pixels unchanged.
  img.width = tga.width;
  img.height = tga.height;
  img.channels = tga.pixel_depth / 8u;
  img.stride = img.width * img.channels;
  img.packed = true;
  img.top_down = false;
  // Swapping hands over the pixel block without a copy; the record's former pixels go away with
  // the local tga.
  img.pixels.swap(tga.image_data);
  return true;
}

bool LoadBmp(const uint8_t* data, uint32_t size, image& img) {
  Bitmap32* bitmap = LoadBitmapFromMemory(data, size, -1);
  if (!bitmap) return false;
  // There are four channels whatever the file's depth, because the reader expands 8 and 24 bits to
  // B,G,R,A. Init sets top_down to true, so the flag must be changed after it.
  img.Init(static_cast<uint32_t>(bitmap->Width), static_cast<uint32_t>(bitmap->Height), 4, true);
  img.top_down = false;
  // Both are bottom row first with rows of width * 4 bytes.
  memcpy(img.pixels.data(), bitmap->Pixels, img.pixels.size());
  FreeBitmap(bitmap);
  return true;
}

bool SaveTga(const char* filename, const image& img) {
  // TGA stores width and height in 16 bits, and a larger value would be cut by the casts below.
  if (img.width > 0xffff || img.height > 0xffff) return false;
  TgaImage tga;
  tga.image_type = TGA_IMAGE_TYPE_BGR;
  tga.width = static_cast<uint16_t>(img.width);
  tga.height = static_cast<uint16_t>(img.height);
  tga.pixel_depth = static_cast<uint8_t>(img.channels * 8);
  // The descriptor records the row order, so rows can be written as stored without flipping.
  tga.image_descriptor = img.top_down ? TGA_TOP_TO_BOTTOM : 0;
  const size_t row = size_t{img.width} * img.channels;
  tga.image_data.resize(row * img.height);
  // Copies row by row because the record's stride may be larger than its pixels, while the TGA
  // block has no gaps.
  for (size_t y = 0; y < img.height; ++y)
    memcpy(tga.image_data.data() + y * row, img.pixels.data() + y * img.stride, row);
  return TgaWriteFile(filename, &tga) == TGA_NOERR;
}

bool SaveBmp(const char* filename, const image& img) {
  ASSERT(!img.top_down);
  // The view's fields are signed 32-bit numbers, so larger values would turn negative.
  if (img.width > 0x7fffffff || img.height > 0x7fffffff || img.stride > 0x7fffffff) return false;
  Bitmap32 view;
  view.Width = static_cast<int32_t>(img.width);
  view.Height = static_cast<int32_t>(img.height);
  view.Stride = static_cast<int32_t>(img.stride);
  // The view has no const pixel pointer, but SaveBitmap only reads through it.
  view.Pixels = const_cast<uint8_t*>(img.pixels.data());
  return SaveBitmap(&view, filename, img.channels == 3);
}

}  // namespace

// The reference allows writing, so a bad access needs a real byte to land on: the calling thread's
// scratch byte.
uint8_t& image::Pixel(uint32_t x, uint32_t y, uint32_t channel, bool rows_top_down) {
  const int64_t offset = PixelOffset(*this, x, y, channel, rows_top_down);
  return offset < 0 ? scratch_byte : pixels[static_cast<size_t>(offset)];
}

const uint8_t& image::Pixel(uint32_t x, uint32_t y, uint32_t channel, bool rows_top_down) const {
  const int64_t offset = PixelOffset(*this, x, y, channel, rows_top_down);
  if (offset < 0) {
    // Cleared on each bad read, so a value left there by an earlier stray write through the other
    // overload is not read back.
    scratch_byte = 0;
    return scratch_byte;
  }
  return pixels[static_cast<size_t>(offset)];
}

bool LoadImageFromMemoryByExtension(const char* extension, const uint8_t* data, uint32_t size, image& img) {
  ASSERT(extension && (strlen(extension) == 3) && data && size);
  // Repeats the asserted conditions so that bad arguments are refused even if the assertion lets
  // execution continue.
  if (!extension || strlen(extension) != 3 || !data || size == 0) return false;
  try {
    if (strcasecmp(extension, "jpg") == 0) return DecodeJpeg(data, size, img);
    if (strcasecmp(extension, "psd") == 0) return LoadPsdImage(data, size, img);
    if (strcasecmp(extension, "tga") == 0) return LoadTga(data, size, img);
    if (strcasecmp(extension, "bmp") == 0) return LoadBmp(data, size, img);
    if (strcasecmp(extension, "png") == 0) return DecodePng(data, size, img);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return false;
}

bool LoadImageByExtension(const char* filename, image& img) {
  ASSERT(filename);
  if (!filename) return false;
  const size_t length = strlen(filename);
  // The shortest accepted name has five characters, such as "a.tga". The last three are taken as
  // the extension, and the dot itself is not checked.
  if (length <= 4) return false;
  uint32_t size = 0;
  uint8_t* data = LoadFile(filename, &size);
  if (!data) {
    fprintf(stderr, "LoadImageByExtension: couldn't load \"%s\"\n", filename);
    return false;
  }
  // An empty file is refused by the decoder, not reported as a failed check.
  const bool ok = size > 0 && LoadImageFromMemoryByExtension(filename + length - 3, data, size, img);
  // The file's bytes are needed only while decoding, so they are released whether or not it
  // succeeded.
  ReleaseFile(data);
  return ok;
}

bool SaveImageByExtension(const char* filename, const image& img) {
  ASSERT(filename);
  bool ok = false;
  const size_t length = filename ? strlen(filename) : 0;
  if (length > 4) {
    // Unlike loading, this includes the dot: "shot.tga" has length 8, so the extension starts at
    // 4.
    const char* extension = filename + length - 4;
    const bool tga = strcasecmp(extension, ".tga") == 0, bmp = strcasecmp(extension, ".bmp") == 0;
    const bool jpg = strcasecmp(extension, ".jpg") == 0, png = strcasecmp(extension, ".png") == 0;
    if (tga || bmp || jpg || png) {
      ASSERT((img.channels == 3) || (img.channels == 4));
      ASSERT(img.packed);
      // A record the encoders cannot read whole is refused rather than read past.
      const bool sound = (img.channels == 3 || img.channels == 4) && img.packed && img.width > 0 && img.height > 0 &&
                         img.stride >= uint64_t{img.width} * img.channels &&
                         img.pixels.size() >= uint64_t{img.height} * img.stride;
      try {
        if (!sound)
          ok = false;
        else if (tga)
          ok = SaveTga(filename, img);
        else if (bmp)
          ok = SaveBmp(filename, img);
        else
          // Written beside the name and renamed once whole: a game killed while it saves a
          // screenshot leaves no torn picture under the name.
          ok = platform::WriteFileDurably(
              filename, [&](FILE* file) { return jpg ? EncodeJpeg(file, img) : EncodePng(file, img); }, 0666);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
    }
  }
  // An unknown extension, an unusable record and a failed write all end here with the same
  // message.
  if (!ok) fprintf(stderr, "SaveImageByExtension: couldn't save \"%s\"\n", filename ? filename : "");
  return ok;
}

// Scales the three colour bytes by alpha in place and leaves alpha as it is. Calling it twice
// would darken the colours twice, and records that are planar or lack four channels are left
// unchanged.
void PremultiplyAlpha(image& img) {
  if (img.channels != 4 || !img.packed) return;
  for (size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
    const float a = static_cast<float>(img.pixels[i + 3] / 255.0);
    // The cast truncates: colour 200 with alpha 128 gives about 100.39, stored as 100.
    for (size_t c = 0; c < 3; ++c) img.pixels[i + c] = static_cast<uint8_t>(img.pixels[i + c] * a);
  }
}
