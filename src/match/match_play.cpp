#include "match/match_play.h"

#include "base/assert.h"
#include "base/log.h"
#include "match/network.h"

void Tick_MATCH_STATE(float) {}

void PushRoundEvent(const char* code, uint32_t object_id, uint32_t secondary_id, uint32_t, uint32_t value) {
  if (VerboseNetwork) LogPrintf(0, "Round event %s %u %u %u\n", code, object_id, secondary_id, value);
}

void InitializeRoundEvents() {}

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
