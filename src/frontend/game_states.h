// The front end's game states as the shell reaches them: the ticks of the menu, lobby, practice
// and modal states, and the modal, chat-line and escape services the frame calls. Only their
// least form so far: the menus tick without drawing, modals switch the state and log.
#pragma once

#include <cstdint>

namespace frontend {

// The ticks of the states 0 to 19 and 39 to 42 (NETTEST_PLAYING does nothing).
void Tick_MAIN_MENU(float dt);
void Tick_NOTHING(float dt);  // every other front-end state until its screen exists

void AskYesNo(const char* message, uintptr_t questioner, bool settings, bool echo, bool beep);
void ShowModalMessage(const char* message, const char* title, bool echo, bool beep);
// Adds a system line to the chat (and the log).
void PrintChatLine(const char* text, uint32_t beep, uint32_t extra);
void EscapeToLobbyChooser(bool quiet);
void EscapeToLobby(bool quiet);
void ResetChooser();
void ResetGameObjects();
bool IsChatAvailable();

}  // namespace frontend
