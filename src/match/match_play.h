// Match play as the shell reaches it: the ticks of the spy-server states (20 to 31, spy_server.h)
// and the sniper-client states (32 to 37), the globals a round shares between the two roles and
// the front end, and what match play needs of the front end.
//
// The front end sits above match play, so its choosers, questions, escapes, headline and results
// screen reach the match states through `FrontEnd`, a table the front end fills at start-up. Left
// empty, a chooser never chooses, a question is never answered, an escape only logs and the
// lobby knows no game id; the match clock still runs (TickCountdownBeep advances it).
#pragma once

#include <cstdint>

#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/peer_link.h"

struct level;
namespace character {
struct character_data;
}

// --- the round, shared by both roles ---

extern uint32_t SpyID;           // object id of the spy's character, 0 none
extern uint32_t LastGameResult;  // 1-4 the sniper's results, 5-8 the spy's
extern uint8_t Overtime;
extern uint8_t OvertimeQueried;
extern uint8_t CurrentGameID[16];  // the lobby's id of the current play
extern uint8_t DeferredGameStartPending;
extern uint32_t DeferredGameStartType;  // TYPE_BE_SPY or TYPE_BE_SNIPER

// The tallies of the session (missions accomplished, out of time, spy shot, civilian shot) and of
// the current pairing of players, which the results screen and the headline show.
extern uint32_t SessionResultCounts[4];
extern uint32_t PairingSpyWins, PairingSniperWins;
// The sniper's side: spy shot, civilian shot, missions won by the spy, spy out of time.
extern uint32_t SniperSessionResultCounts[4];
extern uint32_t PairingOwnSniperWins, PairingPeerSpyWins;

// --- the front end, as match play reaches it ---

struct match_front_end {
  // One frame of the level chooser; the level once the player picked one.
  level* (*ChooseLevel)(float dt, const char* title) = nullptr;
  // Prepares the character chooser; false when there is nobody to offer.
  bool (*SetupChooseCharacters)() = nullptr;
  // One frame of the character chooser; the character once picked.
  character::character_data* (*ChooseCharacter)(float dt, const char* title) = nullptr;
  // The character under the character chooser, or null.
  character::character_data* (*ChooserCurrentCharacter)() = nullptr;
  // One frame of the list chooser: it moves ChooserIndex and sets ChooserChosen (shell globals).
  // A max_width above 0 narrows the chooser (to sit beside what the screen shows).
  void (*ListChooser)(float dt, const char* title, uint32_t num_rows, const char* const* rows,
                      const char* description, uint32_t flags, const uint8_t* row_flags, float max_width) = nullptr;
  // The Escape handling of the set-up and results states: 0 nothing to do, else the tick ends.
  uint32_t (*PromptQuitToMatchMenu)() = nullptr;
  void (*DrawHeadline)(const char* prefix, const char* middle) = nullptr;
  // A line of large text centred across the window, its baseline at y pixels from the bottom.
  void (*DrawTitleText)(const char* text, float y, const float rgba[4]) = nullptr;
  // The escapes; the argument is true when this answers the peer's own escape.
  void (*EscapeToMainMenu)(bool) = nullptr;
  void (*EscapeToLobby)(bool) = nullptr;
  void (*EscapeToLobbyChooser)(bool) = nullptr;
  void (*EscapeToMatchMenu)(bool) = nullptr;
  void (*ResetGameInput)() = nullptr;
  void (*SetupForSpy)() = nullptr;
  void (*SetupForSniper)() = nullptr;
  void (*ShowModalMessage)(const char* message, const char* title) = nullptr;
  void (*AskYesNo)(const char* question, uintptr_t asker) = nullptr;
  // True when the answer to the asker's deferred-start question came and the game moved on.
  bool (*HandleDeferredGameStartPrompt)(uintptr_t asker) = nullptr;
  void (*HandlePingPacket)(const uint8_t* data, uint32_t size) = nullptr;
  bool (*SendPlayIDToLobby)(uint16_t play_id, uint8_t game_id[16], bool request) = nullptr;
  bool (*ConfirmGameIDToLobby)(uint16_t play_id, const uint8_t game_id[16]) = nullptr;
  // Advances the match clock by dt with its beeps, the duration start_duration at the step's start
  // and CurrentMatchDuration at its end; true in the frame the time runs out.
  bool (*TickCountdownBeep)(float dt, float start_duration) = nullptr;
  void (*CommonResults)(float dt, const char* text) = nullptr;
  void (*SetVisibleSfxText)(const char* text, float seconds) = nullptr;
  bool (*VisibleSfx)() = nullptr;
  void (*ShowAllObjects)() = nullptr;
  void (*ResetCharactersToStart)() = nullptr;
  // The volume of the spy's own shot sound ("settings|endgame_sound_effects_damping").
  float (*EndgameSoundEffectsDamping)() = nullptr;
  // The marker on the floor where the spy would walk to (green) or cannot (red), turned to facing.
  void (*DrawWalkableMarker)(character::character_data* spy, const vector_3& position, float facing) = nullptr;
};
extern match_front_end FrontEnd;

// The front end's calls with their neutral answers.
namespace match_ui {
level* ChooseLevel(float dt, const char* title);
bool SetupChooseCharacters();
character::character_data* ChooseCharacter(float dt, const char* title);
character::character_data* ChooserCurrentCharacter();
void ListChooser(float dt, const char* title, uint32_t n, const char* const* rows, const char* description,
                 uint32_t flags, const uint8_t* row_flags, float max_width = 0);
uint32_t PromptQuitToMatchMenu();
void DrawHeadline(const char* prefix, const char* middle);
void DrawTitleText(const char* text, float y, const float rgba[4]);
void EscapeToMainMenu(bool answer);
void EscapeToLobby(bool answer);
void EscapeToLobbyChooser(bool answer);
void EscapeToMatchMenu(bool answer);
void ResetGameInput();
void SetupForSniper();
void SetupForSpy();
void ShowModalMessage(const char* message, const char* title);
void AskYesNo(const char* question, uintptr_t asker);
bool HandleDeferredGameStartPrompt(uintptr_t asker);
void HandlePingPacket(const uint8_t* data, uint32_t size);
bool SendPlayIDToLobby(uint16_t play_id, uint8_t game_id[16], bool request);
bool ConfirmGameIDToLobby(uint16_t play_id, const uint8_t game_id[16]);
bool TickCountdownBeep(float dt, float start_duration);
void CommonResults(float dt, const char* text);
void SetVisibleSfxText(const char* text, float seconds);
bool VisibleSfx();
void ShowAllObjects();
void ResetCharactersToStart();
float EndgameSoundEffectsDamping();
void DrawWalkableMarker(character::character_data* spy, const vector_3& position, float facing);
}  // namespace match_ui

// The round's clock, for the playing states of both roles and of practice: the match clock moves
// by step with its beeps, the added time easing in over the same step first, so that the duration
// and the end of the time are judged as they stand at the new time however long the step was. The
// time left at the step's start is judged on the duration as it stood then, as the step before
// left it: the beeps sound once for each whole second crossed, and it is true in the one frame the
// time runs out.
bool TickMatchClock(float step);

// The match clock as TickCountdownBeep runs it without a front end: advances MatchTime by dt
// unless the frame is paused; true in the frame in which the remaining time, from start_duration
// at the step's start, reaches 0.
bool AdvanceMatchClock(float dt, float start_duration);

// Fills the hooks of the layers below with match play's answers: the spy's id and net ids for
// the level, the roster and the situations, the world's table of the codec, and the world's
// per-frame update for the scheduler. Once at start-up (tests call it in their set-up).
void InstallMatchHooks();

// The panel of the chosen game settings (sniper_client.cpp), which the spy's waiting texts show
// too; null draws nothing.
extern void (*SelectedGameInfoPanel)(float x, float y, bool final);

// The ticks of the states 20 to 37: 20 to 31 run the spy-server ticks, 32 to 37 the sniper side.
void Tick_MATCH_STATE(float dt);
// The sniper-client states 32 to 37 (sniper_client.cpp).
void Tick_SNIPER_CLIENT_STATE(float dt);
