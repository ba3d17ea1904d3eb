// The range decoder driven by a schema taken from the input: the first bytes choose the field
// kinds and limits (any limit, including 0 and those too large), the rest is the message. A
// message the decoder accepts must be exactly what the encoder writes for the decoded fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AssertsEnabled = 0;
  if (size < 1) return 0;
  const size_t fields = data[0] % 32;
  const size_t schema_bytes = 1 + fields * 5;
  if (size < schema_bytes) return 0;
  const uint8_t* message = data + schema_bytes;
  const uint32_t length = uint32_t(size - schema_bytes);

  arithmetic_decoder d(message, length);
  arithmetic_encoder e;
  uint8_t bytes[64];
  for (size_t i = 0; i < fields; ++i) {
    const uint8_t* f = data + 1 + i * 5;
    const uint32_t arg = uint32_t(f[1]) | uint32_t(f[2]) << 8 | uint32_t(f[3]) << 16 | uint32_t(f[4]) << 24;
    switch (f[0] % 3) {
      case 0: {
        const uint32_t v = d.decode(arg);
        if (!d.underflowed() && v >= arg) __builtin_trap();
        if (!d.underflowed()) e.encode(v, arg);
        break;
      }
      case 1: {
        const uint32_t v = d.decode_bits(arg % 40);
        if (!d.underflowed()) e.encode_bits(v, arg % 40);
        break;
      }
      default: {
        const uint32_t n = arg % sizeof bytes;
        d.decode_bytes(bytes, n);
        if (!d.underflowed()) e.encode_bytes(bytes, n);
        break;
      }
    }
  }
  if (!d.underflowed() && d.on_last_byte()) {
    const uint8_t* again = nullptr;
    const uint32_t again_length = e.get_bytes(&again);
    if (again_length != length || (length && memcmp(again, message, length) != 0)) __builtin_trap();
  }
  return 0;
}
