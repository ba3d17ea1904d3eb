// The rest of the game reaches the lobby client only through these functions. Except for the
// escapes, ResetLobbyClient and AnswerInvitation they do nothing (or answer false) while there is
// no lobby client.
#pragma once

#include <cstdint>
#include <string>

namespace frontend {

extern uint32_t ChosenServerID;  // the lobby picked in the lobby chooser, 0 none

// Leave any state for the players list / the lobby chooser. `peer_told` set: the peer already
// knows, so no escape packet goes out. Both return true.
bool EscapeToLobby(bool peer_told);
bool EscapeToLobbyChooser(bool peer_told);

void ResetLobbyClient();
bool AnswerInvitation(bool accept);
void SendJournalToLobby(const uint8_t GameID[16], const void* Journal, uint32_t Length, const char Name[24]);
bool SendPlayIDToLobby(uint16_t PlayID, uint8_t GameID[16], bool Request);
bool ConfirmGameIDToLobby(uint16_t PlayID, const uint8_t GameID[16]);
void LobbyReturnToMatch();
bool IsLobbyNotInGame();
bool IsLobbyUpdateAvailable();
bool StartLobbyUpdating();
bool IsLobbyUpdateFailed();
bool IsLobbyUpdating();
// True once a downloaded update is ready; its path is copied only when it fits whole.
bool GetReadyUpdatePath(char* buffer, uint32_t size);

// Drains the lobby client's messages into the chat; notices of one frame share one box.
void HandleLobbyMessages();

// The download bar's text for an update state, and the received count it shows.
std::string LobbyUpdatingText(int update_state, uint64_t received, uint64_t total);
void DrawLobbyUpdating();

}  // namespace frontend
