// Feeds arbitrary bytes to the BMP reader, with and without a transparent index: it must
// refuse or decode, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "base/image/bmp.h"
#include "base/image/image.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  if (size == 0 || size > (1u << 20)) return 0;
  image img;
  LoadImageFromMemoryByExtension("bmp", data, static_cast<uint32_t>(size), img);
  FreeBitmap(LoadBitmapFromMemory(data, static_cast<uint32_t>(size), data[0]));
  return 0;
}
