// Character snapshots from the peer: one input is several datagrams (each preceded by its length
// byte), parsed into the history and replayed.
#include <cstddef>
#include <cstdint>

#include "match/character_state.h"
#include "match_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  match_fuzz::Reset(size >= 5 ? uint16_t(data[3] | data[4] << 8) : 1);
  size_t at = 0;
  while (at < size) {
    const size_t n = data[at++];
    const size_t take = n < size - at ? n : size - at;
    network::ParseCharacterStatePacket(data + at, uint32_t(take));
    at += take;
    network::UpdateCharacterState(0, false);
  }
  network::UpdateCharacterState(0, true);
  return 0;
}
