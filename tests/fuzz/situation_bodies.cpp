// The situations' set-up and state bodies as the sniper's machine receives them. The first byte
// picks the body (0 state, 1 full set-up, 2 flags-only set-up, 3 character references) and the
// game type; the rest is the body. Every body must end; a rejected one leaves the flags as they
// were, and an accepted state reads back the same after writing it again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "situation/coding.h"
#include "situation/registry.h"

namespace {

std::vector<uint8_t> Flags() {
  std::vector<uint8_t> v;
  for (situations::situation* s : situations::AllSituations) {
    v.push_back(s->selected);
    v.push_back(s->enabled);
    v.push_back(s->achieved);
  }
  return v;
}

uint32_t FuzzGameType = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AssertsEnabled = 0;
  if (size < 1) return 0;
  situations::Services.GameType = [] { return FuzzGameType; };
  situations::Services.NetIDToObjectID = [](uint8_t net) -> uint32_t { return net; };
  FuzzGameType = (data[0] >> 4) % 4;
  const uint8_t* body = data + 1;
  const uint32_t length = uint32_t(size - 1);
  arithmetic_decoder d(body, length);
  const std::vector<uint8_t> before = Flags();
  switch (data[0] & 3) {
    case 0: {
      if (!situations::ReadState(d)) {
        if (Flags() != before) __builtin_trap();
        break;
      }
      const std::vector<uint8_t> read = Flags();
      arithmetic_encoder e;
      situations::WriteState(e);
      const uint8_t* out = nullptr;
      const uint32_t n = e.get_bytes(&out);
      arithmetic_decoder again(out, n);
      if (!situations::ReadState(again) || !again.on_last_byte() || Flags() != read) __builtin_trap();
      break;
    }
    case 1:
    case 2:
      if (!situations::ReadSetup(d, (data[0] & 3) == 2) && Flags() != before) __builtin_trap();
      break;
    default:
      for (int i = 0; i < 64 && !d.underflowed(); ++i)
        if (situations::ReadCharacterRef(d, "fuzz")) __builtin_trap();  // no characters exist here
      break;
  }
  return 0;
}
