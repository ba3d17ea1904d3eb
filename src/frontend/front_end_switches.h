// Switches of the front end that the command line sets (bytes that start 0), and the visible
// sound-effect captions. The front end's screens read them.
#pragma once

#include <cstdint>

// Quit prompts and the lobby escape menu offer "Quit to Lobby Chooser" instead of "Quit to Main
// Menu"; also the lobby client's last flag.
extern uint8_t QuitToLobbyChooser;
// Read by the quit prompts, the lobby escape menu, the match menu and the lobby chooser.
extern uint8_t KeepQuitToMainMenu;
// Read by the match menu and the lobby screen.
extern uint8_t MatchMenuSwitch;
// The lobby screens send an invitation at once.
extern uint8_t InviteAtOnce;
// The main menu goes straight to the update check.
extern uint8_t StraightToUpdate;
// Captions for sound effects ("settings|visible_sfx").
extern uint8_t VisibleSfx;
