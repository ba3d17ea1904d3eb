// The chat line editor: key presses become a command line with completion. The command word is
// completed over the command trie, the parameter over a trie of the current user or room names,
// and the rest is the message; Enter on a complete line runs the command. The five parameter
// lists are rebuilt whenever the lobby's player or room list changes, and a half-typed line whose
// parameter vanished is checked again and moved back to a stage that is valid.
//
// The line itself is the shell's text entry (TypingString and its cursor); the stages, message and
// whisper partners are the shell's ChatState, the cursors and tries ChatCompletion.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/chat_trie.h"

namespace frontend {

extern std::vector<chat_alias> ChatOtherUsernames, ChatAllUsernames, ChatOtherRooms, ChatMemberRooms, ChatAllRooms;

void BeginTyping();
bool HandleTypingKey(int key, bool shift);
// After the slash key's "/": the command word's first candidate is chosen, not merely typed.
void OfferCommands();
// The hint for the current stage, also kept in ChatCompletion.Hint; null when there is none.
const char* BuildHint();

void BeginChatUsernames();
void AddChatUsername(uint32_t client_id, const char* username);
void FinishChatUsernames();
void BeginChatRooms(uint32_t room_count);
void AddChatRoom(uint32_t room_id, const char* roomname, bool member);
void FinishChatRooms();
bool CompareChatAlias(const chat_alias& a, const chat_alias& b);

// Once a frame: rebuilds the user and room lists when the lobby client's lists changed.
void RefreshChatLists();

// Copies the cursors' progress into the shell's ChatState, which draws the edit line.
void SyncShellChatState();

}  // namespace frontend
