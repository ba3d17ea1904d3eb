// The JPEG and PNG paths of the image record, and the size rule every decoder shares.
#pragma once

#include <cstdint>

#include "base/image/image.h"

// Both sides non-zero and at most IMAGE_MAX_DIMENSION.
inline bool ImageSizeAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= IMAGE_MAX_DIMENSION && height <= IMAGE_MAX_DIMENSION;
}

bool DecodeJpeg(const uint8_t* data, uint32_t size, image& img);
bool EncodeJpeg(const char* filename, const image& img);
bool DecodePng(const uint8_t* data, uint32_t size, image& img);
bool EncodePng(const char* filename, const image& img);
