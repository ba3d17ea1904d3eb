// Match play as the shell reaches it: the ticks of the spy-server and sniper-client states and
// the game's sound table. Only their least form so far: no match can start, so the ticks do
// nothing. Round events are in round_events.h.
#pragma once

#include <cstdint>

#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/peer_link.h"

// The ticks of the states 20 to 37.
void Tick_MATCH_STATE(float dt);

