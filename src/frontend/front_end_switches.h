// Switches of the front end that the command line sets (all off unless given), and the visible
// sound-effect captions. The front end's screens read them.
#pragma once

#include <cstdint>

namespace frontend {

// The main menu acts as if its first row was picked every frame, without drawing: it checks for,
// downloads and installs an update, or goes online.
extern bool AutoPlay;
// Lobbies found on the local network are offered in a "Choose Lobby" list (the lobby client is
// built with LAN discovery); the quit prompts and the lobby menu then offer "Quit to Lobby
// Chooser".
extern bool LobbyChooserEnabled;
// The first lobby found is taken without a list; the prompts keep "Quit to Main Menu".
extern bool LobbyChooserHidden;
// The players list invites the first other player at once.
extern bool AutoInvite;
// An incoming invitation is accepted without a question.
extern bool AutoAcceptInvites;
// Debug texts on screen: the character chooser names the shown model's file and its hash. Off;
// no option sets it.
extern uint8_t DebugOverlay;

}  // namespace frontend

// Captions for sound effects ("settings|visible_sfx").
extern uint8_t VisibleSfx;
