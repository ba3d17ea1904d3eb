// The front end's answers behind the shell's game services and the match's front-end table: the
// lobby's idle flag, the chat's room label and lobby layout width, the hello screen's counters,
// and pings answered during the match's own states.
#pragma once

#include <cstdint>
#include <string>

namespace frontend {

// A whole ping packet (its type byte first) that a match state received.
void HandleMatchPingPacket(const uint8_t* data, uint32_t size);
// Fills the match's front-end hooks kept here.
void InstallMatchPings();

// Tells the lobby whether the player is idle; nothing without a lobby client.
void SetLobbyIdle(bool idle);

// The chat's room label: a lobby session, a match, the current room's name ("" when unknown).
bool ChatHasSession();
bool ChatInMatch();
std::string ChatCurrentRoomName();
// The lobby list panel's width, which the lobby-layout chat leaves free.
float LobbyListWidth();

// Both players' win counts (ours as spy and sniper, the peer's as spy and sniper); false and
// zeros when no peer is known.
bool ConnectionCounters(uint32_t counters[4]);

}  // namespace frontend
