// Truevision TGA pictures: the in-memory record, the reader (file stream or memory block), the
// writer with run-length packing, the row and column flips the image loader uses, and a few
// whole-picture pixel operations. Every operation returns one of the TGA_* result codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

enum : uint8_t {
  TGA_IMAGE_TYPE_NONE = 0,
  TGA_IMAGE_TYPE_MAPPED = 1,
  TGA_IMAGE_TYPE_BGR = 2,
  TGA_IMAGE_TYPE_MONO = 3,
  TGA_IMAGE_TYPE_MAPPED_RLE = 9,
  TGA_IMAGE_TYPE_BGR_RLE = 10,
  TGA_IMAGE_TYPE_MONO_RLE = 11,
};

enum : int {
  TGA_NOERR = 0,
  TGA_ERR_OPEN = 1,
  TGA_ERR_READ = 2,
  TGA_ERR_WRITE = 3,
  TGA_ERR_COLOR_MAP_TYPE = 4,
  TGA_ERR_IMAGE_TYPE = 5,
  TGA_ERR_NO_IMAGE_DATA = 6,
  TGA_ERR_COLOR_MAP_MISSING = 7,
  TGA_ERR_COLOR_MAP_EXTRANEOUS = 8,
  TGA_ERR_COLOR_MAP_LENGTH = 9,
  TGA_ERR_COLOR_MAP_DEPTH = 10,
  TGA_ERR_ZERO_SIZE = 11,
  TGA_ERR_PIXEL_DEPTH = 12,
  TGA_ERR_NO_MEMORY = 13,
  TGA_ERR_NOT_COLOR_MAPPED = 14,
  TGA_ERR_RLE = 15,
  TGA_ERR_INDEX_RANGE = 16,
  TGA_ERR_MONO = 17,
};

// Image descriptor bits.
constexpr uint8_t TGA_RIGHT_TO_LEFT = 0x10;
constexpr uint8_t TGA_TOP_TO_BOTTOM = 0x20;

struct TgaImage {
  // The 18-byte file header, in file order.
  uint8_t id_length = 0;
  uint8_t color_map_type = 0;
  uint8_t image_type = 0;
  uint16_t color_map_origin = 0;
  uint16_t color_map_length = 0;
  uint8_t color_map_depth = 0;
  uint16_t origin_x = 0;
  uint16_t origin_y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pixel_depth = 0;
  uint8_t image_descriptor = 0;
  // Empty means none.
  std::vector<uint8_t> image_id;
  std::vector<uint8_t> color_map_data;  // (origin + length) entries; the file's start at origin
  std::vector<uint8_t> image_data;      // width x height pixels of pixel_depth / 8 bytes
};

// Reads from the stream when it is given, else from the memory block. On failure the record's
// blocks are empty.
int TgaRead(TgaImage* tga, FILE* stream, const uint8_t* data, uint32_t size);
int TgaReadFile(TgaImage* tga, const char* filename);
int TgaWrite(FILE* stream, const TgaImage* tga);
int TgaWriteFile(const char* filename, const TgaImage* tga);
void TgaRelease(TgaImage* tga);
const char* TgaErrorText(int code);

int TgaMirrorColumns(TgaImage* tga);
int TgaReverseRows(TgaImage* tga);

inline bool TgaIsRightToLeft(const TgaImage* tga) { return (tga->image_descriptor & TGA_RIGHT_TO_LEFT) != 0; }
inline bool TgaIsTopToBottom(const TgaImage* tga) { return (tga->image_descriptor & TGA_TOP_TO_BOTTOM) != 0; }
inline int TgaAlphaBits(const TgaImage* tga) { return tga->image_descriptor & 0x0F; }
inline bool TgaIsColorMapped(const TgaImage* tga) {
  return tga->image_type == TGA_IMAGE_TYPE_MAPPED || tga->image_type == TGA_IMAGE_TYPE_MAPPED_RLE;
}
inline bool TgaIsRle(const TgaImage* tga) {
  return tga->image_type == TGA_IMAGE_TYPE_MAPPED_RLE || tga->image_type == TGA_IMAGE_TYPE_BGR_RLE ||
         tga->image_type == TGA_IMAGE_TYPE_MONO_RLE;
}
inline bool TgaIsMono(const TgaImage* tga) {
  return tga->image_type == TGA_IMAGE_TYPE_MONO || tga->image_type == TGA_IMAGE_TYPE_MONO_RLE;
}

// (0, 0) is the top-left pixel whatever the storage order; null outside the picture.
uint8_t* TgaPixelAddress(TgaImage* tga, uint32_t x, uint32_t y);
int TgaUnpackPixel(const uint8_t* pixel, uint8_t depth, uint8_t* b, uint8_t* g, uint8_t* r, uint8_t* a);
int TgaPackPixel(uint8_t* pixel, uint8_t depth, uint8_t b, uint8_t g, uint8_t r, uint8_t a);
int TgaUnmapColors(TgaImage* tga);
int TgaDesaturate(TgaImage* tga, int cr, int cg, int cb, int divisor);
int TgaDesaturateRec601(TgaImage* tga);
int TgaDesaturateRec709(TgaImage* tga);
int TgaDesaturateBalanced(TgaImage* tga);
int TgaDesaturateAverage(TgaImage* tga);
int TgaConvertDepth(TgaImage* tga, uint8_t depth);
int TgaSwapRedBlue(TgaImage* tga);

// Bare pixel blocks, first row the top row. The two RGB writers swap red and blue in the
// caller's block in place and leave it so.
int TgaWriteMono(const char* filename, const uint8_t* pixels, uint16_t width, uint16_t height);
int TgaWriteMonoRle(const char* filename, const uint8_t* pixels, uint16_t width, uint16_t height);
int TgaWriteBgr(const char* filename, const uint8_t* pixels, uint16_t width, uint16_t height, uint8_t depth);
int TgaWriteBgrRle(const char* filename, const uint8_t* pixels, uint16_t width, uint16_t height, uint8_t depth);
int TgaWriteRgb(const char* filename, uint8_t* pixels, uint16_t width, uint16_t height, uint8_t depth);
int TgaWriteRgbRle(const char* filename, uint8_t* pixels, uint16_t width, uint16_t height, uint8_t depth);
