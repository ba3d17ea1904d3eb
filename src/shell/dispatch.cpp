/*
 * Runs the per-frame game logic. TickPhase handles lobby messages, the update offer and animation
 * before it dispatches the current state, then updates the level and cycles actions. A state that
 * needs a peer ticks only if RunConnectionCheck returns true. Work outside the shell goes through
 * GameServices or the GameStateTicks table, and the stages communicate through the plain globals
 * defined here.
 */
#include "shell/dispatch.h"

#include <GL/glew.h>

#include "base/assert.h"
#include "base/gamepad.h"
#include "base/log.h"
#include "base/profiler.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/input_state.h"
#include "shell/shared_routines.h"

uint32_t GameState = MAIN_MENU;
uint32_t GameMode = MODE_NONE;
uint32_t OnTopMenu = 0;
uint32_t ChooserType = CHOOSER_NONE;
uint32_t ChooserIndex = 0;
uint32_t ChooserFirstVisible = 0;
int32_t ChooserStep = 0;
uint8_t ChooserChosen = 0;
int32_t ChooserHoverRow = -1;
float ChooserRepeatTimer = 0;
uint8_t EscapePressed[2] = {0, 0};
uint8_t IsPractice = 0;
uintptr_t PoppedYesNoQuestioner = 0;
uint32_t PoppedYesNoAnswer = 0;
uint8_t UpdatePromptShown = 0;
uint32_t PingsRemaining = 0;
float PingTimer = 0;
uint32_t PingSequence = 0;
float ConnectionRetrySeconds = 20.0f;  // the peer time-out
float PeerTimeoutSeconds = 20.0f;
std::vector<character_data*> FrameCharacters;

game_state_tick GameStateTicks[NUM_GAME_STATES] = {};

namespace {

// Indexed directly by state value, so the rows must keep the order of the game_state enum. The
// null name at 38 marks the unknown state.
constexpr game_state_info Infos[NUM_GAME_STATES] = {
    {"MAIN_MENU", false},
    {"SETTINGS_MENU", false},
    {"PROMPT_USERNAME_MENU", false},
    {"LOGIN", false},
    {"ENTER_USERNAME", false},
    {"ENTER_PASSWORD", false},
    {"CHOOSE_LOBBY", false},
    {"CHOOSE_ROOM", false},
    {"LOBBY_ESCAPE_MENU", false},
    {"IN_LOBBY", false},
    {"INVITING", false},
    {"INVITED", false},
    {"HELLO", true},
    {"MATCH_MENU", true},
    {"PRACTICE_CHOOSE_TYPE", false},
    {"PRACTICE_CHOOSE_LEVEL", false},
    {"PRACTICE_SPY", false},
    {"PRACTICE_SNIPER", false},
    {"PRACTICE_PREVIEW", false},
    {"PRACTICE_RESULTS", false},
    {"SPY_SERVER_CHOOSE_LEVEL", true},
    {"SPY_SERVER_CHOOSE_GAME_TYPE", true},
    {"SPY_SERVER_CHOOSE_SELECTED_MISSIONS", true},
    {"SPY_SERVER_CHOOSE_ENABLED_MISSIONS", true},
    {"SPY_SERVER_CHOOSE_SPY", true},
    {"SPY_SERVER_PICK_MISSION_DATA", true},
    {"SPY_SERVER_SYNCING", true},
    {"SPY_SERVER_WAITING_FOR_GAME_ID", true},
    {"SPY_SERVER_PLAYING", true},
    {"SPY_SERVER_SNIPED", true},
    {"SPY_SERVER_WAITING_FOR_RESULTS", true},
    {"SPY_SERVER_RESULTS", true},
    {"SNIPER_CLIENT_SYNCING", true},
    {"SNIPER_CLIENT_ACCEPTING", true},
    {"SNIPER_CLIENT_WAITING_FOR_GAME_ID", true},
    {"SNIPER_CLIENT_PLAYING", true},
    {"SNIPER_CLIENT_WAITING_FOR_RESULTS", true},
    {"SNIPER_CLIENT_RESULTS", true},
    {nullptr, true},
    {"MODAL_MESSAGE", false},
    {"MODAL_YESNO", false},
    {"MODAL_SETTINGS", false},
    {"NETTEST_PLAYING", false},
};

// The flag's address serves as a unique questioner id that matches an answer to this prompt; the
// flag is not read through it.
uintptr_t UpdateQuestioner() { return reinterpret_cast<uintptr_t>(&UpdatePromptShown); }

// Takes the answer to an earlier question first, then announces an available update once. A no
// leaves UpdatePromptShown set, so the question is not repeated; a yes starts the update and
// clears the flag, so this same call can ask again if an update is still reported available.
void OfferUpdate() {
  uint32_t answer = 0;
  if (TakeModalResult(UpdateQuestioner(), &answer) && answer == 1) {
    GameServices->StartLobbyUpdating();
    UpdatePromptShown = 0;
  }
  if (!GameServices->IsLobbyUpdateAvailable() || UpdatePromptShown) return;
  UpdatePromptShown = 1;
  const uint32_t s = GameState;
  if (s == SPY_SERVER_PLAYING || s == SNIPER_CLIENT_PLAYING) {
    // During a networked match a chat line replaces the question, so no answer is demanded during
    // play.
    GameServices->PrintChatLine("Update available, go to Match Menu to start downloading!", 1, 0);
  } else if ((s >= INVITING && s <= MATCH_MENU) || (s >= SPY_SERVER_CHOOSE_LEVEL && s <= SNIPER_CLIENT_RESULTS)) {
    // Covers states 10 to 13 and 20 to 37, except the two playing states, 28 and 35, taken above.
    GameServices->AskYesNo("Update Available!\nDownload now?", UpdateQuestioner(), false, true, true);
  } else {
    GameServices->AskYesNo("Update Available!\nYou must update before you can play online.\nDownload now?",
                           UpdateQuestioner(), false, true, true);
  }
}

void TickAnimations(float dt) {
  FrameCharacters.clear();
  GameServices->GatherCharacters(&FrameCharacters);
  // The list is gathered even in modal mode because drawing reuses it; only the animation stops.
  if (GameMode == MODE_MODAL) return;
  for (character_data* c : FrameCharacters) GameServices->TickCharacterAnimation(c, dt);
}

void CycleActions() {
  if (OnTopMenu != 0 || GameMode != MODE_SPY) return;
  if (ActiveInputDevice == GAMEPAD_ACTIVE) {
    if (Joysticks.ButtonPressed(BUTTON_SHOULDER_R1, -1)) GameServices->CycleSelectedAction(true);
    if (Joysticks.ButtonPressed(BUTTON_SHOULDER_L1, -1)) GameServices->CycleSelectedAction(false);
  } else if (ActiveInputDevice == MOUSEKEYBOARD_ACTIVE && !IsAltDown() && MouseWheelDelta != 0) {
    // A wheel delta below zero cycles forward, above zero backward.
    GameServices->CycleSelectedAction(MouseWheelDelta < 0);
  }
}

}  // namespace

const game_state_info& GameStateInfo(uint32_t state) { return Infos[state < NUM_GAME_STATES ? state : 38]; }

bool IsPlaying() {
  return GameState == PRACTICE_SPY || GameState == PRACTICE_SNIPER || GameState == SPY_SERVER_PLAYING ||
         GameState == SNIPER_CLIENT_PLAYING || GameState == NETTEST_PLAYING;
}
bool IsSpyPlaying() {
  return GameState == PRACTICE_SPY || GameState == SPY_SERVER_PLAYING || GameState == NETTEST_PLAYING;
}
bool IsSniperPlaying() {
  return GameState == PRACTICE_SNIPER || GameState == SNIPER_CLIENT_PLAYING || GameState == NETTEST_PLAYING;
}

// Only connection values 4 and 5 return true; every other value ends the state's tick for this
// frame.
bool RunConnectionCheck(float elapsed) {
  switch (GameServices->GetConnectionState()) {
    case 0:
    case 1:
      GameServices->EscapeToLobbyChooser(false);
      GameServices->ShowModalMessage(nullptr, "Lobby Disconnected", modal_ticker::None, true, true);
      LogPrintf(0, "Lobby disconnected, bailing to choose lobby.\n");
      return false;
    case 2:
      // A peer that ended the match sends its escape just ahead of closing the link; when the
      // close overtook the escape in this frame, the escape still decides.
      if (GameServices->FollowPeerFarewell()) return false;
      LogPrintf(0, "Connection lost permanently, bailing to lobby.\n");
      GameServices->EscapeToLobby(false);
      // The escape must have left modal mode and emptied the modal stack before the new message
      // opens.
      ASSERT(GameMode != MODE_MODAL);
      ASSERT(GameServices->ModalStackEmpty());
      GameServices->ShowModalMessage(nullptr, "Peer Disconnected", modal_ticker::None, true, true);
      return false;
    case 3:
      ConnectionRetrySeconds = PeerTimeoutSeconds;
      GameServices->ShowModalMessage(nullptr, "Connection Problem", modal_ticker::ConnectionRetry, true, true);
      LogPrintf(0, "Connection lost temporarily, will keep trying for %.0f seconds...\n", ConnectionRetrySeconds);
      return false;
    case 4:
    case 5:
      GameServices->TickPings(elapsed);
      if (PingsRemaining != 0) {
        PingTimer -= elapsed;
        // A timer at or below zero sends at once and restarts at a full second, so a long frame
        // sends one ping, not several. With 3 remaining and the timer at 0, one goes now and the
        // others follow about a second apart.
        if (PingTimer <= 0) {
          GameServices->SendPings(PingSequence);
          PingSequence += 1;
          PingTimer = 1.0f;
          PingsRemaining -= 1;
        }
      }
      return true;
    default:
      return false;
  }
}

void (*GameStateTrace)(uint32_t state) = nullptr;

void DispatchGameState(float elapsed, float dt) {
  const uint32_t state = GameState;
  if (GameStateTrace) GameStateTrace(state);
  const game_state_info& info = GameStateInfo(state);
  if (info.needs_connection && !RunConnectionCheck(elapsed)) return;
  if (!info.name) {
    ASSERT_FAILED("Unknown GameState %d", int(state));
    return;
  }
  // The index is in range: a state of 43 or more maps to entry 38, whose null name has already
  // returned.
  if (game_state_tick tick = GameStateTicks[state]) tick(dt);
}

void TickPhase(float elapsed, float dt) {
  PROF_ZONE("IdleTick");
  GameServices->HandleLobbyMessages();
  OfferUpdate();
  TickAnimations(dt);
  // Both Escape flags are cleared so that the state tick below does not handle the same press
  // again.
  if (OnTopMenu == 0 && EscapePressed[0] && IsPlaying()) {
    ChooserChosen = 0;
    ChooserIndex = 0;
    EscapePressed[0] = EscapePressed[1] = 0;
    OnTopMenu = 1;
  }
  // Some drivers misdraw the first primitive of a frame; an empty line takes that place.
  if (!Config || GetSubPropertyInt(Config, "intel_hd_3000_workaround", 1)) {
    glBegin(GL_LINES);
    glVertex2f(0, 0);
    glVertex2f(0, 0);
    glEnd();
  }
  DispatchGameState(elapsed, dt);
  // IsPlaying is asked again because the state's tick may have left or entered play.
  if (GameServices->HasLevel() && IsPlaying()) GameServices->LevelUpdate(dt);
  CycleActions();
}
