// The static net-id table of the level packet, as the sniper's machine reads it.
#include <cstddef>
#include <cstdint>

#include "base/arithmetic_coder.h"
#include "match/game_packets.h"
#include "match_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  match_fuzz::Reset(1);
  network::ResetState();
  arithmetic_decoder d(data, uint32_t(size));
  const bool ok = network::UnpackStatic(d);
  // A table is taken whole or not at all, and never maps an id twice.
  if (!ok && !network::ByteToObjectID.empty()) __builtin_trap();
  if (network::ByteToObjectID.size() != network::ObjectIDToByte.size()) __builtin_trap();
  return 0;
}
