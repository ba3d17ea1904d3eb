// The front end's side of the game-state machine: the return globals of the shared screens, the
// in-play Escape overlay, the set-up of the two match roles, and the ticks and services the
// shell's frame reaches through the game services. The state values, GameMode and the chooser
// globals live in the shell (shell/dispatch.h), below everything that reads them.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/lobby_wrappers.h"

namespace frontend {

// Where the shared screens go back to (GameState values).
extern uint32_t SettingsReturnGameState;
extern uint32_t PracticeReturnGameState;
extern uint32_t LobbyEscapeReturnState;

// The main menu's tick, and the tick of the states that have nothing to do (NETTEST_PLAYING).
void Tick_MAIN_MENU(float dt);
void Tick_NOTHING(float dt);

void ResetChooser();
// Every object idle and hidden (animation cycle group 1 kept), world drawing off, the view reset.
void ResetGameObjects();
// Every character at a random open spot of the level (the origin without one), pose reset.
void ResetCharactersToStart(bool full);
// Every object drawable, world drawing on.
void ShowAllObjects();

// The in-play Escape overlay (OnTopMenu 1 the quit question, 2 the settings screen), drawn over a
// playing state every frame.
void TickOnTop(float dt);
// The escapes the overlay's "Yes" leads to, by playing state; the match menu's own escapes
// replace these when they exist.
using escape_fn = void (*)(bool peer_knows);
extern escape_fn EscapeToPracticeMenu;
extern escape_fn EscapeToMatchMenu;
extern escape_fn EscapeToMainMenu;

// The "Connection Problem" box's ticker: closes the box when the link returns, counts the retry
// time down in the message, and leaves for the lobby when the link is gone or the time is out.
int ConnectionRetryTicker(float dt, std::string& message);

// Enter the spy-side or sniper-side match set-up.
void SetupForSpy();
void SetupForSniper();

}  // namespace frontend
