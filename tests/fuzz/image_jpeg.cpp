// Feeds arbitrary bytes to the JPEG decoder through the image loader: it must refuse or
// decode, never crash, read out of bounds or end the process.
#include <cstddef>
#include <cstdint>

#include "base/image/image.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  if (size == 0 || size > (1u << 20)) return 0;
  image img;
  LoadImageFromMemoryByExtension("jpg", data, static_cast<uint32_t>(size), img);
  return 0;
}
