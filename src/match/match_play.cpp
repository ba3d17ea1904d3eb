#include "match/match_play.h"

#include "base/log.h"
#include "match/network.h"

void Tick_MATCH_STATE(float) {}

void PushRoundEvent(const char* code, uint32_t object_id, uint32_t secondary_id, uint32_t, uint32_t value) {
  if (VerboseNetwork) LogPrintf(0, "Round event %s %u %u %u\n", code, object_id, secondary_id, value);
}

void InitializeRoundEvents() {}
