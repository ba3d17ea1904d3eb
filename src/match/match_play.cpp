#include "match/match_play.h"

#include "base/assert.h"
#include "base/log.h"
#include "match/network.h"

void Tick_MATCH_STATE(float) {}

namespace network {

uint32_t QuantizeUnitFloat(float d) {
  ASSERT(((d) >= 0) && ((d) <= 1));
  if (!(d >= 0)) d = 0;
  if (d > 1) d = 1;
  return uint32_t(d * 1023 + 0.5f);
}

void LoadSounds() {}
void InitializePackets() {}
void ResetState() {}
int GetConnectionState() { return 0; }

}  // namespace network

void network_Tick(float) {}
