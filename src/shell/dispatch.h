// The game states and the tick phase of the frame: lobby messages, the update offer, the
// characters' animation, the in-play menu on Escape, the tick of the current game state (with the
// connection check of the states that need a peer), the level update and action cycling.
//
// The state values and the plain globals around them (mode, on-top menu, chooser, Escape) live
// here, below every subsystem that reads or writes them; the ticks themselves belong to the front
// end and match play and are reached through GameStateTicks.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/frame_services.h"

enum game_state : uint32_t {
  MAIN_MENU, SETTINGS_MENU, PROMPT_USERNAME_MENU, LOGIN, ENTER_USERNAME, ENTER_PASSWORD, CHOOSE_LOBBY,
  CHOOSE_ROOM, LOBBY_ESCAPE_MENU, IN_LOBBY, INVITING, INVITED, HELLO, MATCH_MENU, PRACTICE_CHOOSE_TYPE,
  PRACTICE_CHOOSE_LEVEL, PRACTICE_SPY, PRACTICE_SNIPER, PRACTICE_PREVIEW, PRACTICE_RESULTS,
  SPY_SERVER_CHOOSE_LEVEL, SPY_SERVER_CHOOSE_GAME_TYPE, SPY_SERVER_CHOOSE_SELECTED_MISSIONS,
  SPY_SERVER_CHOOSE_ENABLED_MISSIONS, SPY_SERVER_CHOOSE_SPY, SPY_SERVER_PICK_MISSION_DATA, SPY_SERVER_SYNCING,
  SPY_SERVER_WAITING_FOR_GAME_ID, SPY_SERVER_PLAYING, SPY_SERVER_SNIPED, SPY_SERVER_WAITING_FOR_RESULTS,
  SPY_SERVER_RESULTS, SNIPER_CLIENT_SYNCING, SNIPER_CLIENT_ACCEPTING, SNIPER_CLIENT_WAITING_FOR_GAME_ID,
  SNIPER_CLIENT_PLAYING, SNIPER_CLIENT_WAITING_FOR_RESULTS, SNIPER_CLIENT_RESULTS, NO_GAME_STATE_38,
  MODAL_MESSAGE, MODAL_YESNO, MODAL_SETTINGS, NETTEST_PLAYING
};
static_assert(NETTEST_PLAYING + 1 == NUM_GAME_STATES);

constexpr uint32_t MODE_NONE = 0, MODE_NETTEST = 1, MODE_SNIPER = 2, MODE_SPY = 3, MODE_MODAL = 4;
constexpr uint32_t CHOOSER_NONE = 0, CHOOSER_LIST = 1, CHOOSER_CHARACTER = 2, CHOOSER_LEVEL = 3;

extern uint32_t GameState;
extern uint32_t GameMode;
extern uint32_t OnTopMenu;  // 0 closed, 1 quit question, 2 settings
extern uint32_t ChooserType;
extern uint32_t ChooserIndex;
extern uint32_t ChooserFirstVisible;
extern int32_t ChooserStep;
extern uint8_t ChooserChosen;
extern int32_t ChooserHoverRow;
extern float ChooserRepeatTimer;
extern uint8_t EscapePressed[2];
extern uint8_t IsPractice;

// The last closed yes/no question: who asked (an address or id; 0 none) and the answer (1 yes, 2 no).
extern uintptr_t PoppedYesNoQuestioner;
extern uint32_t PoppedYesNoAnswer;

extern uint8_t UpdatePromptShown;
extern uint32_t PingsRemaining;
extern float PingTimer;
extern uint32_t PingSequence;
extern float ConnectionRetrySeconds;
extern float PeerTimeoutSeconds;  // 20 s; 120 s towards a peer being debugged

// Every live character of this frame, gathered by the tick phase and reused by the drawing.
extern std::vector<character_data*> FrameCharacters;

struct game_state_info {
  const char* name;
  bool needs_connection;  // runs the connection check before its tick
};
// By state value; values above 42 count as the unknown state 38.
const game_state_info& GameStateInfo(uint32_t state);

bool IsPlaying();
bool IsSpyPlaying();
bool IsSniperPlaying();

// The connection check of the states that need the peer: true when the state's tick may run
// (the ping step has then run too).
bool RunConnectionCheck(float elapsed);
// Runs the current state's tick (after the check where one is needed).
void DispatchGameState(float elapsed, float dt);
// The test mode's trace of the state about to tick, once a frame; null when off.
extern void (*GameStateTrace)(uint32_t state);
// The whole tick phase of one frame.
void TickPhase(float elapsed, float dt);
