// The commands packet from the peer: queued, replayed and executed against a small cast.
#include <cstddef>
#include <cstdint>

#include "base/arithmetic_coder.h"
#include "match/commands_packet.h"
#include "match_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Take the play id the input names, so that its commands run.
  arithmetic_decoder d(data, uint32_t(size));
  d.decode_bits(8);
  match_fuzz::Reset(uint16_t(d.decode_bits(16)));
  network::QueueCommandsPacket(data, uint32_t(size));
  network::UpdateCommandsState(0, true);
  network::ExecuteCommandsPacket(data, uint32_t(size));
  return 0;
}
