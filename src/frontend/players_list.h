// The players list's order and row texts: one order for the list and for /stats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "online/lobby_client.h"

namespace frontend {

extern uint32_t LobbySortColumn;   // 0 name, 1 status, 2 spy wins, 3 sniper wins
extern uint8_t LobbySortReversed;
extern uint32_t InviteeClientID;

uint32_t SpyWins(const lobby::LobbyClient::client& p);
uint32_t SniperWins(const lobby::LobbyClient::client& p);

struct CompareLobbyClients {
  lobby::LobbyClient::server* s;
  bool operator()(const lobby::LobbyClient::client* a, const lobby::LobbyClient::client* b) const;
};

// Stable: equal players keep their order.
void SortLobbyPlayers(std::vector<lobby::LobbyClient::client*>& players, lobby::LobbyClient::server* s);
// Sorts client ids of the active server in the list's order.
void SortLobbyClientIDs(uint32_t* ClientIDs, uint32_t Count);
// Steps through the eight orders (column, reversed).
void CycleLobbySort(bool forward);
void FormatLobbyTime(char* buffer, int size, uint64_t seconds);
extern uint8_t LobbyHelpPending;

void Tick_IN_LOBBY(float dt);
// The lobby's list panels: 700 pixels wide (650 with the small lobby fonts), never more than half
// the window, so the chat beside them keeps the rest; kept in LobbyPanelWidth for the chat.
float LobbyListPanelWidth();

// The invite question, with its idle note when the player is idle; `now` and `time_delta` in
// seconds as the lobby counts them.
std::string InviteQuestion(const lobby::LobbyClient::client& p, uint64_t now, int64_t time_delta);

// Grey shading of players playing each other, in pairs, for the list in status order.
// `grey[i]` is set for the rows of every other pair, starting with the first.
std::vector<bool> PairShading(const std::vector<const lobby::LobbyClient::client*>& players);

}  // namespace frontend
