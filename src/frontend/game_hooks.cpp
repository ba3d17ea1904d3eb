/*
 * Small adapters through which the shell and the match reach the lobby client, the chat lobby, the
 * network layer and the ping code. InstallMatchPings puts the ping handler in the match's hook
 * table, so it must run before match states pass pings on.
 */
#include "frontend/game_hooks.h"

#include "base/arithmetic_coder.h"
#include "frontend/chat_window.h"
#include "frontend/lobby_screens.h"
#include "frontend/ping.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "online/lobby_client.h"

namespace frontend {

void HandleMatchPingPacket(const uint8_t* data, uint32_t size) {
  if (!data || size == 0) return;
  arithmetic_decoder decoder(data, size);
  // HandlePingPacket gets the decoder already past these 8 bits.
  decoder.decode_bits(8);  // the type
  HandlePingPacket(decoder);
}

void InstallMatchPings() { FrontEnd.HandlePingPacket = &HandleMatchPingPacket; }

void SetLobbyIdle(bool idle) {
  if (lobby::client) lobby::client->SetIdle(idle);
}

bool ChatHasSession() { return ChatLobby->GetSessionID(); }
bool ChatInMatch() { return ChatLobby->GetMatchID(); }

std::string ChatCurrentRoomName() {
  chat_lobby::room_info room;
  if (!ChatLobby->GetRoomInfo(ChatLobby->GetCurrentRoomID(), &room)) return "";
  return room.name;
}

float LobbyListWidth() { return LobbyPanelWidth; }

bool ConnectionCounters(uint32_t counters[4]) {
  // Zeroed first, so the caller has defined counts when the call fails.
  counters[0] = counters[1] = counters[2] = counters[3] = 0;
  return network::GetConnectionNames(nullptr, 0, nullptr, 0, &counters[0], &counters[1], &counters[2],
                                     &counters[3]);
}

}  // namespace frontend
