#include "match/match_play.h"

#include "base/log.h"
#include "match/network.h"

void Tick_MATCH_STATE(float) {}

