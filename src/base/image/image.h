// The picture record every codec fills: packed B,G,R(,A) rows, stored bottom row first by every
// loader. The texture uploader, the screenshot writer and the cursor builder rely on that layout.
//
// Loading picks a decoder by a three-letter extension (jpg, psd, tga, bmp, png), saving an encoder
// by a four-character one (.tga, .bmp, .jpg, .png). Every file is outside input: a header that
// fails a check, a size past IMAGE_MAX_DIMENSION or data that ends early makes the load return
// false; nothing in a file can end the process or reach memory outside its buffers.
#pragma once

#include <cstdint>
#include <vector>

// Largest width or height any decoder accepts; 16384 x 16384 x 4 bytes is already 1 GiB.
constexpr uint32_t IMAGE_MAX_DIMENSION = 16384;

struct image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;    // bytes from one row to the next within a channel plane
  uint32_t channels = 0;  // 1, 2, 3 or 4
  bool top_down = true;   // true: stored row 0 is the top row
  bool packed = true;     // true: interleaved channels; false: one plane per channel
  std::vector<uint8_t> pixels;

  image() = default;
  image(uint32_t width, uint32_t height, uint32_t channels, bool packed);
  void Init(uint32_t width, uint32_t height, uint32_t channels, bool packed);

  // One byte; y counts rows top first when top_down is true, whatever the storage order.
  // An access outside the record is reported and lands on a scratch byte, never outside pixels.
  uint8_t& Pixel(uint32_t x, uint32_t y, uint32_t channel, bool top_down);
  const uint8_t& Pixel(uint32_t x, uint32_t y, uint32_t channel, bool top_down) const;
};

bool LoadImageFromMemoryByExtension(const char* extension, const uint8_t* data, uint32_t size, image& img);
bool LoadImageByExtension(const char* filename, image& img);
bool SaveImageByExtension(const char* filename, const image& img);
void PremultiplyAlpha(image& img);
