// BMP reading and writing. Both sources (a stream or a memory block) go through one reader so
// they behave alike. A file is refused (null) unless its header is sound, its size is within
// IMAGE_MAX_DIMENSION, its depth is 8, 24 or 32 bits and every pixel row and colour-table entry
// it needs is present; an 8-bit index past the table reads as opaque black.
#include "base/image/bmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/image/image_codecs.h"
#include "base/image/image_operations.h"
#include "platform/durable_file.h"

namespace {

constexpr uint32_t kHeaderBytes = 54;  // file header 14 + information header 40

// Reads from the stream when it is set, otherwise from the memory block that start, size and
// position describe. It owns neither, so closing the file or freeing the block is left to the
// caller.
struct bmp_input {
  FILE* stream;
  const uint8_t* start;
  size_t size;
  size_t position;

  bool Read(void* destination, size_t n) {
    if (stream) return n == 0 || fread(destination, 1, n, stream) == n;
    // Comparing n with what remains, after position is known to be within size, avoids a sum that
    // could wrap around.
    if (!start || position > size || size - position < n) return false;
    memcpy(destination, start + position, n);
    position += n;
    return true;
  }
  bool Seek(uint64_t offset) {
    // The limit keeps the cast valid where long has only 32 bits.
    if (stream) return offset <= 0x7fffffff && fseek(stream, static_cast<long>(offset), SEEK_SET) == 0;
    if (!start || offset > size) return false;
    position = static_cast<size_t>(offset);
    return true;
  }
  uint64_t Tell() const { return stream ? static_cast<uint64_t>(ftell(stream)) : position; }
  // Measures a stream by seeking to its end, then puts the position back. A failure gives 0, which
  // makes ReadBitmap refuse the file because no pixel row fits in it.
  uint64_t Size() const {
    if (!stream) return size;
    const long here = ftell(stream);
    if (here < 0 || fseek(stream, 0, SEEK_END) != 0) return 0;
    const long end = ftell(stream);
    fseek(stream, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
  }
};

// BMP numbers are little-endian, and building them from bytes works on any host: 36 00 00 00 in
// hex gives 54. The top byte is widened to unsigned first, so the shift cannot run into an int's
// sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Checks the header, then that the file is long enough, and only then allocates and reads the
// pixels, the colour table and finally the result. Rows keep the file's order, and each failure
// returns null.
Bitmap32* ReadBitmap(bmp_input* in, const char* name, int transparent_index) {
  uint8_t header[kHeaderBytes];
  if (!in->Read(header, sizeof(header))) {
    fprintf(stderr, "Unable to read BMP header from \"%s\".\n", name);
    return nullptr;
  }
  const uint32_t pixel_offset = U32(header + 10);
  const int32_t width = static_cast<int32_t>(U32(header + 18));
  const int32_t height = static_cast<int32_t>(U32(header + 22));
  const uint16_t bits = U16(header + 28);
  const uint32_t colors_used = U32(header + 46);
  // A top-down bitmap (negative height) is refused here, as are sizes past the shared cap.
  if (width <= 0 || height <= 0) return nullptr;
  if (!ImageSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height)) || (bits != 8 && bits != 24 && bits != 32)) {
    fprintf(stderr, "Unable to read BMP header from \"%s\".\n", name);
    return nullptr;
  }
  // Noted now because the seek to the pixels moves away from the colour table, which is read later
  // from right behind the header.
  const uint64_t color_table_position = in->Tell();

  // Each row in the file is padded to a multiple of 4 bytes. A width of 5 at 24 bits needs 15
  // bytes: 15 + 3 = 18, rounded down to 16.
  const uint64_t row_bytes = (static_cast<uint64_t>(bits / 8) * width + 3) & ~uint64_t{3};
  const uint64_t source_bytes = row_bytes * height;
  const uint64_t total = in->Size();
  // Testing the offset first keeps the subtraction from wrapping. Doing this before the buffers
  // are sized means a tiny file that claims huge dimensions is refused without a large allocation.
  if (pixel_offset > total || total - pixel_offset < source_bytes) {
    fprintf(stderr, "Unable to read BMP header from \"%s\".\n", name);
    return nullptr;
  }
  std::vector<uint8_t> source(source_bytes);
  if (!in->Seek(pixel_offset) || !in->Read(source.data(), source.size())) {
    fprintf(stderr, "Unable to read BMP header from \"%s\".\n", name);
    return nullptr;
  }

  std::vector<uint8_t> table;
  if (bits == 8) {
    // A count of 0 stands for the full table of 256, and an 8-bit index can never reach past 256
    // entries.
    const uint32_t entries = (colors_used == 0 || colors_used > 256) ? 256 : colors_used;
    table.resize(entries * 4);
    if (!in->Seek(color_table_position) || !in->Read(table.data(), table.size())) {
      fprintf(stderr, "Unable to read BMP header from \"%s\".\n", name);
      return nullptr;
    }
  }

  const size_t stride = static_cast<size_t>(width) * 4;
  // The record and its pixels share one block, so a single free releases both and Pixels must
  // never be freed by itself.
  auto* bitmap = static_cast<Bitmap32*>(malloc(sizeof(Bitmap32) + stride * height));
  if (!bitmap) {
    fprintf(stderr, "Unable to allocate memory for bitmap \"%s\".\n", name);
    return nullptr;
  }
  bitmap->Width = width;
  bitmap->Height = height;
  bitmap->Stride = static_cast<int32_t>(stride);
  bitmap->Pixels = reinterpret_cast<uint8_t*>(bitmap + 1);

  const uint32_t entries = static_cast<uint32_t>(table.size() / 4);
  switch (bits) {
    case 8:
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = source.data() + row_bytes * y;
        uint8_t* d = bitmap->Pixels + stride * y;
        for (int32_t x = 0; x < width; ++x, d += 4) {
          const uint32_t index = s[x];
          // Tested before the table lookup, so the transparent index works even when it lies past
          // the end of the table.
          if (static_cast<int>(index) == transparent_index) {
            d[0] = d[1] = d[2] = d[3] = 0;
          } else if (index < entries) {
            d[0] = table[index * 4], d[1] = table[index * 4 + 1], d[2] = table[index * 4 + 2], d[3] = 255;
          } else {
            d[0] = d[1] = d[2] = 0, d[3] = 255;
          }
        }
      }
      break;
    case 24:
      ConvertPixels(width, height, &PIXEL_FORMAT_BGR24, static_cast<uint32_t>(row_bytes), source.data(),
                    &PIXEL_FORMAT_BGRA32, static_cast<uint32_t>(stride), bitmap->Pixels);
      // The 24-bit source carries no alpha, so the fourth byte of each pixel is set to opaque.
      for (size_t i = 3; i < stride * height; i += 4) bitmap->Pixels[i] = 255;
      break;
    default:
      // Pixels of 32 bits are copied as they are, including the file's own alpha byte. Rows of
      // 4-byte pixels need no padding, so both strides are equal.
      CopyPixelRows(static_cast<uint32_t>(stride), height, static_cast<uint32_t>(row_bytes), source.data(),
                    static_cast<uint32_t>(stride), bitmap->Pixels);
      break;
  }
  return bitmap;
}

}  // namespace

// The data is only read during the call. The returned bitmap belongs to the caller, who releases
// it with FreeBitmap.
Bitmap32* LoadBitmapFromMemory(const uint8_t* data, uint32_t size, int transparent_index) {
  if (!data) return nullptr;
  bmp_input in{nullptr, data, size, 0};
  return ReadBitmap(&in, "<memory>", transparent_index);
}

Bitmap32* LoadBitmapFromFile(const char* filename, int transparent_index) {
  FILE* f = filename ? fopen(filename, "rb") : nullptr;
  if (!f) {
    fprintf(stderr, "Unable to open BMP file \"%s\".\n", filename ? filename : "");
    return nullptr;
  }
  bmp_input in{f, nullptr, 0, 0};
  Bitmap32* bitmap = ReadBitmap(&in, filename, transparent_index);
  fclose(f);
  return bitmap;
}

void FreeBitmap(Bitmap32* bitmap) { free(bitmap); }

// Writes rows in the order they are stored, so the source must be bottom row first for an upright
// picture. With source_is_24_bit the B,G,R bytes are copied directly; otherwise 4-byte pixels are
// converted and their alpha is dropped.
bool SaveBitmap(const Bitmap32* bitmap, const char* filename, bool source_is_24_bit) {
  if (!bitmap || !filename || bitmap->Width <= 0 || bitmap->Height <= 0 || !bitmap->Pixels) return false;
  const uint64_t row_bytes = (static_cast<uint64_t>(bitmap->Width) * 3 + 3) & ~uint64_t{3};
  const uint64_t image_bytes = row_bytes * bitmap->Height;
  // The file's size fields have 32 bits, so pixels and header together must fit in them.
  if (image_bytes + 58 > 0xffffffffu) return false;
  // Starts zeroed so that the padding bytes after each copied row have a defined value.
  std::vector<uint8_t> bits(image_bytes, 0);
  if (source_is_24_bit) {
    for (int32_t y = 0; y < bitmap->Height; ++y)
      memcpy(bits.data() + row_bytes * y, bitmap->Pixels + static_cast<size_t>(bitmap->Stride) * y,
             static_cast<size_t>(bitmap->Width) * 3);
  } else {
    ConvertPixels(bitmap->Width, bitmap->Height, &PIXEL_FORMAT_BGRA32, bitmap->Stride, bitmap->Pixels,
                  &PIXEL_FORMAT_BGR24, static_cast<uint32_t>(row_bytes), bits.data());
  }

  // File header 14 bytes, information header 40 and 4 filler bytes: the pixels start at 58.
  uint8_t header[58] = {'B', 'M'};
  // Fields not set here stay 0 from the initialiser, which marks the data as uncompressed. A 2 by
  // 2 picture has rows of 8 bytes, 16 bytes of pixels and a total size of 74.
  PutU32(header + 2, static_cast<uint32_t>(image_bytes + 58));
  PutU32(header + 10, 58);
  PutU32(header + 14, 40);
  PutU32(header + 18, static_cast<uint32_t>(bitmap->Width));
  PutU32(header + 22, static_cast<uint32_t>(bitmap->Height));
  PutU16(header + 26, 1);
  PutU16(header + 28, 24);
  PutU32(header + 34, static_cast<uint32_t>(image_bytes));

  // Whole or not at all under the name, however the process ends meanwhile.
  return platform::WriteFileDurably(
      filename,
      [&](FILE* f) {
        // A short write returns false, so the save is reported as failed.
        return fwrite(header, 1, sizeof(header), f) == sizeof(header) &&
               fwrite(bits.data(), 1, bits.size(), f) == bits.size();
      },
      0666);
}
