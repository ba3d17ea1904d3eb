// The match menu between games, the role choice (be_spy 25, be_sniper 26), the escapes every
// screen uses to leave for the main menu, the practice menu or the match menu (with the one-byte
// packets that tell the peer), the quit questions asked on Escape, the deferred game start and the
// "Connection Problem" box's ticker.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/invitations.h"

namespace frontend {

constexpr uint8_t PACKET_ESCAPE_TO_MAIN_MENU = 21;
constexpr uint8_t PACKET_ESCAPE_TO_LOBBY = 22;
constexpr uint8_t PACKET_ESCAPE_TO_LOBBY_CHOOSER = 23;
constexpr uint8_t PACKET_ESCAPE_TO_MATCH_MENU = 24;
constexpr uint8_t PACKET_BE_SPY = 25;
constexpr uint8_t PACKET_BE_SNIPER = 26;

// The running tally of the match: as spy mission wins, timeouts, shot by the sniper, the sniper
// shot a civilian; as sniper shot the spy, shot a civilian, the spy won by missions, timeouts.
struct match_tally {
  uint32_t SpyMissionWins = 0, SpyTimeouts = 0, SpyShotBySniper = 0, SpyCivilianShot = 0;
  uint32_t SniperShotSpy = 0, SniperShotCivilian = 0, SniperSpyMissionWins = 0, SniperSpyTimeouts = 0;
};
extern match_tally MatchTally;
// Set once the current round's result is in the tally; a new round's set-up clears it.
extern uint8_t MatchTallyCounted;
// Counts a round's result (the match's LastGameResult, 1 to 8) into the tally.
void CountRoundInTally(match_tally& t, uint32_t result);
// The same into MatchTally, once per round.
void CountMatchResultOnce(uint32_t result);
// The three tally lines; false (nothing to draw) before the first game.
bool MatchTallyLines(const match_tally& t, std::string lines[3]);

// The match's own deferred-start flags: the match sets them when the peer asks for a new game.
extern uint8_t& DeferredGameStartPending;
extern uint32_t& DeferredGameStartType;
extern uint8_t PracticeMode;

void Tick_MATCH_MENU(float dt);
// The packet handling and the picks of the menu, apart from its drawing.
void MatchMenuReceive();
void MatchMenuPick(uint32_t row);
// The rows: 6 while an update is announced, else 5; "Quit" for the last one in quit mode.
uint32_t MatchMenuRows(const char* labels[6], const char* descriptions[6], uint8_t flags[6]);
bool MatchMenuQuitMode();

bool EscapeToMainMenuFromMatch(bool peer_told);
// After the peer's link went for good: follows the escape it sent just before, if any (main menu,
// lobby or lobby chooser), as its receiver would have; true when it did.
bool FollowPeerFarewell();
bool EscapeToPracticeMenuFromMatch(bool peer_told);
bool EscapeToMatchMenuFromMatch(bool peer_told);

int AskQuitQuestion(const char* question, uintptr_t questioner, bool (*escape)(bool));
int PromptQuitToMainMenu();
int PromptQuitToMatchMenu();
int PromptQuitToPracticeMenu();
int PromptQuitToLobbyChooser();
int PromptQuitToLobby();

bool HandleDeferredGameStartPrompt(uintptr_t questioner);
// The "Connection Problem" box's countdown runs on the shell's ConnectionRetrySeconds.
int MatchConnectionRetryTicker(float dt, std::string& message);

// Sends a one-byte escape packet reliably; false (reported and logged) when it did not go out.
bool SendEscapePacket(uint8_t type);

}  // namespace frontend
