// Raw pixel-row operations: copying rows between strides, converting between channel layouts
// described by bit positions, and resizing 32-bit pixel blocks with a reconstruction filter.
#pragma once

#include <cstdint>

// A pixel layout: channel order red, green, blue, alpha; shift is the channel's lowest bit in the
// pixel read as a little-endian 32-bit word, bits its width (0: no such channel).
struct pixel_format {
  int32_t bytes_per_pixel;
  int32_t shift[4];
  int32_t bits[4];
};

// Both store bytes as B, G, R(, A).
extern const pixel_format PIXEL_FORMAT_BGR24;
extern const pixel_format PIXEL_FORMAT_BGRA32;

enum : int {
  PIXEL_FILTER_MITCHELL = 0,  // Mitchell-Netravali, B = C = 1/3
  PIXEL_FILTER_TRIANGLE = 1,
  PIXEL_FILTER_BOX = 2,
};

void CopyPixelRows(uint32_t row_bytes, uint32_t rows, uint32_t source_stride, const uint8_t* source,
                   uint32_t destination_stride, uint8_t* destination);

// Every pixel but the block's last is moved as a whole 32-bit word, so a 3-byte destination gets
// one byte past each pixel written (overwritten by the next pixel, or row padding); the block's
// last pixel is moved byte-exact, so neither buffer is touched beyond it.
void ConvertPixels(uint32_t width, uint32_t height, const pixel_format* source_format, uint32_t source_stride,
                   const uint8_t* source, const pixel_format* destination_format, uint32_t destination_stride,
                   uint8_t* destination);

// Resizes 32-bit pixels (four 8-bit channels treated alike); strides in bytes.
void ResamplePixels(int filter, uint32_t source_width, uint32_t source_height, uint32_t source_stride,
                    const uint32_t* source, uint32_t destination_width, uint32_t destination_height,
                    uint32_t destination_stride, uint32_t* destination);
