// The sniper's machine through a match: six game states that follow the spy's set-up (32), let the
// player accept it (33), wait for the lobby's game id (34), replay the party 0.75 s behind the
// spy's machine while sending the scope ten times a second and taking the one shot (35), wait for
// the result and the spy's round events (36) and show the results (37).
//
// Every tick drains the peer link. Packets of another play are dropped without a word; a packet
// that does not decode cleanly is counted as a protocol error and dropped, its contents never used.
// A level packet whose content digest differs from ours ends the set-up: the two machines would
// otherwise map net ids and animations onto different things. The settings are offered for
// acceptance only when this play's level, game type, missions and cast have all been taken and
// agree (the level's own round length, missions that fit the game type, a cast that flags no
// mission the missions did not); anything else ends the set-up with a word. A result this machine
// cannot read, or one the spy's round events name otherwise, is not counted, and the spy's machine
// is told so (the escape to the match menu in place of the marks and round events) so that it does
// not count the round either. The spy's machine leaving the match while our shot is unanswered (it
// refused the shot) is said as such: the shot was not taken and the match is over. The waits on
// the spy's machine (the snapshot after the cast, the first one of the round, its round events
// after the result) are bounded.
//
// A click in a frame whose mouse motion also turns the scope fires in the next frame, at whoever
// the turn brought under the crosshair: a flick snaps onto a guest and fires at once.
//
// The play clock follows the spy's (game_packets.h), and the match clock runs on it, as the spy's
// does on its own.
//
// What the states need of the front end (screens, choosers, escapes, the lobby's game id, the
// countdown beeps, sound captions) they reach through the front end's table of match_play.h.
#pragma once

#include <cstdint>

#include "match/match_play.h"

// LastGameResult values written by the sniper's machine.
enum sniper_result : uint32_t {
  SNIPER_SHOT_SPY = 1,
  SPY_RAN_OUT_OF_TIME = 2,
  SNIPER_SHOT_CIVILIAN = 3,
  SPY_ACCOMPLISHED_MISSIONS = 4,
};

extern bool ClientWaitingForRoundEvents;
extern bool ClientWaitingForResult;
// Match time at which the spy's missions will be won; the largest finite float when none is due.
extern float MissionWinDeadline;
extern double LastCameraSendTime;
extern uint32_t PeerGameState;

// What the states need beyond the front end's table (match_play.h), filled by the program's
// entry; left empty, the trigger is never pulled.
struct sniper_client_services {
  // The fire input (mouse or pad) is down this frame.
  bool (*FireDown)() = nullptr;
};
extern sniper_client_services SniperClientServices;

// The six ticks and their dispatch by GameState (32 to 37).
void Tick_SNIPER_CLIENT_SYNCING(float dt);
void Tick_SNIPER_CLIENT_ACCEPTING(float dt);
void Tick_SNIPER_CLIENT_WAITING_FOR_GAME_ID(float dt);
void Tick_SNIPER_CLIENT_PLAYING(float dt);
void Tick_SNIPER_CLIENT_WAITING_FOR_RESULTS(float dt);
void Tick_SNIPER_CLIENT_RESULTS(float dt);

void SniperClientStartPlaying();
// Takes the shot at the character now; the playing tick calls it on the fire input.
void SniperClientTakeShot(character::character_data* target);
// True when a shot at match time t would reach the spy's machine too late to count at once.
bool IsShotDeferred(float t);
// The results screen's text of a LastGameResult.
const char* SniperResultText(uint32_t result);

void SniperClientRenderUI();

// --- overlays (sniper_client_overlays.cpp) ---

// The chosen game settings, centred lines going down from y (pixels from the bottom): the level
// with its map under it, the game type and the missions, those offered but not chosen struck
// through; final shows them as the round will be played.
void DisplaySelectedGameInfo(float x, float y, bool final);
// Where the last DisplaySelectedGameInfo drew, in window pixels with y up.
struct panel_extent {
  bool empty = true;
  float left = 0, right = 0, bottom = 0, top = 0;
};
extern panel_extent SelectedGameInfoExtent;
// The widest a chooser at the window's right edge may be so that it stays clear of the panel in a
// window `width` pixels wide; 0 when there is no room for one beside it.
float ChooserWidthBesidePanel(const panel_extent& panel, int width);
// The playing sniper's overlay of the markers switch: the headline, the active game type and the
// selected missions below it, in the top-left corner.
void DrawSniperModeOverlay();
