// Match play as the shell reaches it: the ticks of the spy-server and sniper-client states and
// the game's sound table. Only their least form so far: no match can start, so the ticks do
// nothing. Round events are in round_events.h.
#pragma once

#include <cstdint>

// The ticks of the states 20 to 37.
void Tick_MATCH_STATE(float dt);

namespace network {
// (uint32)(d * 1023 + 0.5), a 10-bit field; d must lie in [0, 1].
uint32_t QuantizeUnitFloat(float d);
void LoadSounds();
void InitializePackets();
void ResetState();
// 0: no lobby client yet.
int GetConnectionState();
}  // namespace network

void network_Tick(float elapsed);
