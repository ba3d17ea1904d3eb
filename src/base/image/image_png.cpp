// PNG through libpng. libpng reports errors by jumping back to the point its caller set; that
// point is set inside the two wrappers below, whose frames hold only plain pointers, and rows
// are decoded straight into the image (which belongs to the caller), so no C++ object is live
// across a jump.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "base/image/image_codecs.h"
#include "base/log.h"

namespace {

struct png_memory_reader {
  const uint8_t* cursor;  // null until the first read
  const uint8_t* data;
  size_t size;
};

void ReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* reader = static_cast<png_memory_reader*>(png_get_io_ptr(png));
  if (!reader) png_error(png, "read_data could not get io_ptr");
  if (!reader->cursor) reader->cursor = reader->data;
  if (static_cast<size_t>(reader->data + reader->size - reader->cursor) < n) png_error(png, "read_data underflow");
  memcpy(out, reader->cursor, n);
  reader->cursor += n;
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  LogPrintf(0, "PNG: %s\n", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The decoder takes a chunk's length on trust and sets aside (and clears) that much before it
// reads: a few bytes claiming a gigabyte chunk cost a gigabyte. Every chunk up to the end marker
// must lie inside the file.
bool ChunksFitTheFile(const uint8_t* data, uint32_t size) {
  size_t at = 8;
  while (at + 8 <= size) {
    const uint32_t length = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
    if (uint64_t{length} + 12 > size - at) return false;
    if (memcmp(data + at + 4, "IEND", 4) == 0) return true;
    at += size_t{length} + 12;
  }
  return at == size;
}

}  // namespace

bool DecodePng(const uint8_t* data, uint32_t size, image& img) {
  if (!data || size == 0) return false;
  if (!ChunksFitTheFile(data, size)) {
    LogPrintf(0, "PNG: a chunk runs past the end of the file\n");
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  png_memory_reader reader = {nullptr, data, size};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, IMAGE_MAX_DIMENSION, IMAGE_MAX_DIMENSION);
  png_set_read_fn(png, &reader, ReadData);
  png_set_sig_bytes(png, 0);
  png_read_info(png, info);
  // Deflate expands at most about 1032 to 1: a header promising more than the file could ever
  // hold is refused before the picture is allocated.
  const uint64_t raw_bytes = uint64_t{png_get_image_height(png, info)} * (png_get_rowbytes(png, info) + 1);
  if (raw_bytes > uint64_t{size} * 1032 + 4096) png_error(png, "picture larger than its data");
  // Palettes and low-depth grey become 8-bit samples, transparency an alpha channel, 16-bit
  // samples are reduced to 8, colour comes out B,G,R(,A).
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  const uint32_t channels = png_get_channels(png, info);
  if (!ImageSizeAllowed(width, height) || channels < 1 || channels > 4 ||
      png_get_rowbytes(png, info) != static_cast<size_t>(width) * channels)
    png_error(png, "unsupported picture layout");
  if (!InitDecodedImage(img, width, height, channels)) png_error(png, "out of memory");
  uint8_t* const bottom = img.pixels.data();
  const size_t stride = img.stride;
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < height; ++y) png_read_row(png, bottom + (height - 1 - y) * stride, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool EncodePng(FILE* file, const image& img) {
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, img.width, img.height, 8, img.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(png);
  png_write_info(png, info);
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint32_t stored = img.top_down ? y : img.height - 1 - y;
    png_write_row(png, img.pixels.data() + static_cast<size_t>(stored) * img.stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return ferror(file) == 0;
}
