// The lobby screens: the lobby chooser, the room chooser, the lobby menu and the players list,
// with what they share (the lobby-state handler, the incoming invitation, the welcome block).
#pragma once

#include <cstdint>
#include <string>

#include "frontend/front_end_switches.h"
#include "online/lobby_client.h"

namespace frontend {

extern float LobbyPanelWidth;
extern float LobbyWelcomeHeight;

// The welcome block's lower edge (pixels from the bottom); 0 without a chosen server.
float DrawLobbyWelcome(float dt);
// Handles the lobby-client states that end or interrupt the list screens; true: the caller returns.
bool Tick_IN_LOBBY_State(float dt, uint32_t InvitedGameState, uintptr_t Questioner);

void Tick_CHOOSE_LOBBY(float dt);
void Tick_CHOOSE_ROOM(float dt);
void Tick_LOBBY_ESCAPE_MENU(float dt);
void Tick_IN_LOBBY(float dt);

// One row of the room list.
struct room_row {
  std::string text, description;
  bool full = false, member = false, enabled = false;
};
room_row RoomRow(lobby::LobbyClient::server& s, const lobby::LobbyClient::room& room, uint32_t own_id,
                 uint32_t member_limit, uint32_t current_room);

// The questioners of the three screens on which an invitation can arrive.
uintptr_t ChooseRoomQuestioner();
uintptr_t EscapeMenuQuestioner();
uintptr_t PlayersListQuestioner();

}  // namespace frontend
