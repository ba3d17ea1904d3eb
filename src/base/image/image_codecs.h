// The JPEG and PNG paths of the image record, and the size rule every decoder shares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>

#include "base/image/image.h"

// Both sides non-zero and at most IMAGE_MAX_DIMENSION.
inline bool ImageSizeAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= IMAGE_MAX_DIMENSION && height <= IMAGE_MAX_DIMENSION;
}

// Sizes a packed, bottom-up record for a decoder; false when the memory cannot be had, so the
// libjpeg and libpng wrappers can clean up their own state rather than unwind through it.
inline bool InitDecodedImage(image& img, uint32_t width, uint32_t height, uint32_t channels) {
  try {
    img.Init(width, height, channels, true);
  } catch (const std::bad_alloc&) {
    return false;
  }
  img.top_down = false;
  return true;
}

// The encoders write into an open file; the caller names, flushes and closes it.
bool DecodeJpeg(const uint8_t* data, uint32_t size, image& img);
bool EncodeJpeg(FILE* file, const image& img);
bool DecodePng(const uint8_t* data, uint32_t size, image& img);
bool EncodePng(FILE* file, const image& img);
