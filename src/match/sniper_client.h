// The sniper's machine through a match: six game states that follow the spy's set-up (32), let the
// player accept it (33), wait for the lobby's game id (34), replay the party 0.75 s behind the
// spy's machine while sending the scope ten times a second and taking the one shot (35), wait for
// the result and the spy's round events (36) and show the results (37).
//
// Every tick drains the peer link. Packets of another play are dropped without a word; a packet
// that does not decode cleanly is counted as a protocol error and dropped, its contents never used.
// A level packet whose content digest differs from ours ends the set-up: the two machines would
// otherwise map net ids and animations onto different things.
//
// What the states need of the front end (screens, choosers, escapes, the lobby's game id, the
// countdown beeps, sound captions) they reach through SniperClientServices, filled by the program's
// entry; left empty, nothing is drawn and the escapes only change the state.
#pragma once

#include <cstdint>

namespace character {
struct character_data;
}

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

// Shared with the spy's side of a match and the front end (sniper_client_shared.cpp).
extern uint32_t LastGameResult;
extern uint32_t SpyID;
extern bool Overtime;
extern bool OvertimeQueried;
// The lobby's game id of the current play.
extern uint8_t CurrentGameID[16];
// A question whether to join the peer's new game in the other role waits for its answer, and the
// packet type (25 or 26) that raised it.
extern uint8_t DeferredGameStartPending;
extern uint32_t DeferredGameStartType;

// The sniper's tallies: spy shot, civilian shot, missions won by the spy, spy out of time.
extern uint32_t SniperSessionResultCounts[4];
extern uint32_t PairingOwnSniperWins;
extern uint32_t PairingPeerSpyWins;

struct sniper_client_services {
  // 0 nothing to do, else the tick ends (1 asking, 2 answered yes and escaped, 3 answered no).
  uint32_t (*PromptQuitToMatchMenu)() = nullptr;
  // True when the answer to the deferred-start question owned by asker has come and was yes.
  bool (*HandleDeferredGameStartPrompt)(uintptr_t asker) = nullptr;
  // peer_asked: this escape answers the peer's own.
  void (*EscapeToMainMenu)(bool peer_asked) = nullptr;
  void (*EscapeToLobby)(bool peer_asked) = nullptr;
  void (*EscapeToLobbyChooser)(bool peer_asked) = nullptr;
  void (*EscapeToMatchMenu)(bool peer_asked) = nullptr;
  void (*HandlePingPacket)(const uint8_t* data, uint32_t size) = nullptr;
  // True when the lobby has issued the play's game id (copied out).
  bool (*SendPlayIDToLobby)(uint16_t play_id, uint8_t game_id[16], bool request) = nullptr;
  void (*ResetGameInput)() = nullptr;
  void (*SetupForSpy)() = nullptr;
  void (*ShowAllObjects)() = nullptr;
  // Advances the match clock; true in the frame the time runs out.
  bool (*TickCountdownBeep)(float dt) = nullptr;
  void (*TickCommonResults)(float dt, const char* text) = nullptr;
  // The set-up screens: the headline, the spy's progress, the status lines and the game settings;
  // accept draws the "Accept Game Settings?" chooser too.
  void (*DrawSetupScreen)(const char* status, bool accept) = nullptr;
  void (*DrawWaitingForResults)() = nullptr;
  // The fire input (mouse or pad) is down this frame.
  bool (*FireDown)() = nullptr;
  void (*UpdateObjects)(float dt) = nullptr;
  void (*PlaySound)(const char* file) = nullptr;
};
extern sniper_client_services SniperClientServices;

// The six ticks and their dispatch by GameState (32 to 37).
void Tick_SNIPER_CLIENT_SYNCING(float dt);
void Tick_SNIPER_CLIENT_ACCEPTING(float dt);
void Tick_SNIPER_CLIENT_WAITING_FOR_GAME_ID(float dt);
void Tick_SNIPER_CLIENT_PLAYING(float dt);
void Tick_SNIPER_CLIENT_WAITING_FOR_RESULTS(float dt);
void Tick_SNIPER_CLIENT_RESULTS(float dt);
void Tick_SNIPER_CLIENT_STATE(float dt);

void SniperClientStartPlaying();
// Takes the shot at the character now; the playing tick calls it on the fire input.
void SniperClientTakeShot(character::character_data* target);
// True when a shot at match time t would reach the spy's machine too late to count at once.
bool IsShotDeferred(float t);
// The results screen's text of a LastGameResult.
const char* SniperResultText(uint32_t result);

void SniperClientRenderUI();
