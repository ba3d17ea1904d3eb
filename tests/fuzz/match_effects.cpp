// The effects packet from the peer: checked, queued and executed against a small cast.
#include <cstddef>
#include <cstdint>

#include "match/effects_packet.h"
#include "match_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  match_fuzz::Reset(size >= 4 ? uint16_t(data[2] | data[3] << 8) : 1);
  if (network::Sounds.empty()) network::LoadSounds();
  network::QueueEffectsPacket(data, uint32_t(size));
  network::UpdateEffectsState(0, true);
  network::ExecuteEffectsPacket(data, uint32_t(size));
  return 0;
}
