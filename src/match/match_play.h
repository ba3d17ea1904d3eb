// Match play as the shell reaches it: the ticks of the spy-server and sniper-client states, the
// round events and the game's sound table. Only their least form so far: no match can start, so
// the ticks do nothing and round events are only logged when verbose.
#pragma once

#include <cstdint>

#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/peer_link.h"

// The ticks of the states 20 to 37.
void Tick_MATCH_STATE(float dt);

void PushRoundEvent(const char* code, uint32_t object_id, uint32_t secondary_id, uint32_t flags, uint32_t value);
void InitializeRoundEvents();
