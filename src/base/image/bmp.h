// Windows bitmaps: read (8, 24 and 32 bits per pixel) into a 32-bit B,G,R,A bitmap, written as
// uncompressed 24-bit files.
#pragma once

#include <cstdint>

// One allocation: this header followed by the pixels. Rows are in the file's order (bottom row
// first for an ordinary bitmap). The saver also takes a view whose pixels are 3 or 4 bytes wide
// and whose Stride is the viewed picture's.
struct Bitmap32 {
  int32_t Width;
  int32_t Height;
  int32_t Stride;  // Width * 4 for a loaded bitmap
  uint8_t* Pixels;
};

// A pixel of an 8-bit file whose index equals transparent_index comes out 0, 0, 0, 0; -1 matches none.
Bitmap32* LoadBitmapFromMemory(const uint8_t* data, uint32_t size, int transparent_index);
Bitmap32* LoadBitmapFromFile(const char* filename, int transparent_index);
void FreeBitmap(Bitmap32* bitmap);
bool SaveBitmap(const Bitmap32* bitmap, const char* filename, bool source_is_24_bit);
