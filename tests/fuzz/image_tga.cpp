// Feeds arbitrary bytes to the TGA reader, the image loader's TGA path and the pixel operations
// on whatever decodes: each must refuse or work, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "base/image/image.h"
#include "base/image/tga.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  if (size == 0 || size > (1u << 20)) return 0;
  image img;
  LoadImageFromMemoryByExtension("tga", data, static_cast<uint32_t>(size), img);
  TgaImage tga;
  if (TgaRead(&tga, nullptr, data, static_cast<uint32_t>(size)) != TGA_NOERR) return 0;
  TgaImage copy = tga;
  TgaMirrorColumns(&copy);
  TgaReverseRows(&copy);
  TgaConvertDepth(&copy, 32);
  copy = tga;
  TgaDesaturateRec709(&copy);
  return 0;
}
