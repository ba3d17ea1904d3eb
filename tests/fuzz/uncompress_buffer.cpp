// A received compressed buffer: it must be refused or unpacked within the size limit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/assert.h"
#include "base/compressed_buffer.h"
#include "base/log.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  AssertsEnabled = 0;
  std::vector<uint8_t> out;
  if (UncompressBuffer(out, data, uint32_t(size)) && out.size() > UNCOMPRESSED_SIZE_LIMIT) __builtin_trap();
  return 0;
}
