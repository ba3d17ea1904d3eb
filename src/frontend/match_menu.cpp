/*
 * Runs the menu shown between games, from its rows and tally to the peer's packets and the ways
 * out. Tick_MATCH_MENU settles quit answers first, then a pick already latched, and only otherwise
 * draws the rows and reads one packet. A role pick sets up this side and then sends the peer the
 * opposite role, which the peer's own MatchMenuReceive acts on. Quit prompts work across frames:
 * the question is pushed as a modal box under a key, and a later call with the same key takes the
 * answer and runs the escape. Escapes change GameState before they reset objects and input.
 */
#include "frontend/match_menu.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/camera.h"
#include "base/gl/simple_font.h"
#include "base/log.h"
#include "base/profiler.h"
#include "frontend/chooser.h"
#include "frontend/front_end_switches.h"
#include "frontend/game_states.h"
#include "frontend/hud.h"
#include "frontend/modal_stack.h"
#include "frontend/widgets.h"
#include "frontend/ping.h"
#include "match/game_packets.h"
#include "match/match_packets.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "object/subsystems/animation/animation.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"

namespace frontend {

match_tally MatchTally;
uint8_t MatchTallyCounted = 0;
// These two are aliases of the globals outside the namespace, not copies: clearing the flag here
// clears the one the match sets.
uint8_t& DeferredGameStartPending = ::DeferredGameStartPending;
uint32_t& DeferredGameStartType = ::DeferredGameStartType;
uint8_t PracticeMode = 0;

namespace {

// The index is the row number that MatchMenuPick switches on, so a reordering must be made in both
// places. The update row comes last so that a count of 5 hides it.
const char* const Labels[6] = {"Spy", "Sniper", "Practice", "Settings", "End Match", "Download Update"};
const char* const Descriptions[6] = {
    "Infiltrate the party and accomplish your espionage missions undetected.",
    "Observe the partygoers, detect and terminate the Spy.",
    "Practice Spy and Sniper controls locally.",
    "Change configuration settings.",
    "Exit to the lobby.",
    "Start downloading update.",
};
constexpr const char* WaitingForResults = "Server is waiting for other player's game results.";

// A function's address serves as the question's key: it is never zero, which AskYesNo insists on,
// and it differs from the key of PromptQuitToLobby, so neither takes the other's answer.
uintptr_t MatchMenuQuestioner() { return reinterpret_cast<uintptr_t>(&Tick_MATCH_MENU); }
template <typename F>
uintptr_t Questioner(F* f) {
  return reinterpret_cast<uintptr_t>(f);
}

// Must run before GameState is changed, or the log would name the new state instead of the one
// being left. Escape is cleared so that the same key press does not raise a question on the next
// screen.
void EscapeCommon(const char* where) {
  ShowGameCursor(true);
  EscapePressed[0] = EscapePressed[1] = 0;
  LogPrintf(0, "Escaping to %s from %d.\n", where, int(GameState));
}

bool InMatch() { return MatchLobby->State() == network::LOBBY_IN_MATCH; }

// The play id is read at the moment of sending, so the peer gets whatever SetupForSpy has left in
// CurrentPlayID.
void SendBeSniper() {
  uint8_t packet[256];
  arithmetic_encoder e(packet, sizeof packet);
  e.encode_bits(PACKET_BE_SNIPER, 8);
  e.encode_bits(network::CurrentPlayID, 16);
  const uint8_t* out = nullptr;
  const uint32_t len = e.get_bytes(&out);
  ASSERT((len <= sizeof(packet)) && !e.overflowed() && "(len <= sizeof(packet)) && !encoder.overflowed()");
  verify(network::SendPacket(packet, int(len), true));
}

void DrawTally() {
  std::string lines[3];
  if (!MatchTallyLines(MatchTally, lines)) return;
  const morricklib::simple_font& f = TimesBoldFont18;
  const float h = f.GetHeight();
  PushOrthoPixels(true);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0.5f, 0.5f, 0.5f, 1);
  // Two text lines stay free above the tally. With a font height of 20 the lines start at 50, 70
  // and 90.
  const float top = 2 * h + 10;
  f.DrawStringOrthoPixels(3, top, lines[0].c_str());
  const float x = 0.2f * f.GetStringWidth(lines[0].c_str()) + 3;
  // "As Spy:" is the shorter label, so its line moves right by the difference in width and the two
  // colons line up.
  const float shift = f.GetStringWidth("As Sniper:") - f.GetStringWidth("As Spy:");
  f.DrawStringOrthoPixels(x + shift, top + h, lines[1].c_str());
  f.DrawStringOrthoPixels(x, top + 2 * h, lines[2].c_str());
  glDisable(GL_BLEND);
  PopOrthoPixels();
}


}  // namespace

// Results 1 to 4 belong to rounds played as sniper, 5 to 8 to rounds played as spy. Any other
// value, such as 0, leaves the tally as it was.
void CountRoundInTally(match_tally& t, uint32_t result) {
  switch (result) {
    case 1: ++t.SniperShotSpy; break;
    case 2: ++t.SniperSpyTimeouts; break;
    case 3: ++t.SniperShotCivilian; break;
    case 4: ++t.SniperSpyMissionWins; break;
    case 5: ++t.SpyShotBySniper; break;
    case 6: ++t.SpyTimeouts; break;
    case 7: ++t.SpyCivilianShot; break;
    case 8: ++t.SpyMissionWins; break;
    default: break;
  }
}

// The flag is set even when the result is outside 1 to 8, so a call made before the result is
// known would use up the round.
void CountMatchResultOnce(uint32_t result) {
  if (MatchTallyCounted) return;
  CountRoundInTally(MatchTally, result);
  MatchTallyCounted = 1;
}

// The number of games is the sum of the eight counters, as a counted round raises exactly one of
// them. When it returns false, lines is left untouched.
bool MatchTallyLines(const match_tally& t, std::string lines[3]) {
  const uint32_t n = t.SpyMissionWins + t.SpyTimeouts + t.SpyShotBySniper + t.SpyCivilianShot + t.SniperShotSpy +
                     t.SniperShotCivilian + t.SniperSpyMissionWins + t.SniperSpyTimeouts;
  if (n == 0) return false;
  char text[256];
  snprintf(text, sizeof text, "Match results for %d game%s...", int(n), n > 1 ? "s" : "");
  lines[0] = text;
  // The leading figure is rounds won, not played: a shot civilian is a win for the spy. With 2
  // mission wins, 1 timeout and 1 civilian shot it reads "As Spy: 3", though 4 rounds were played.
  snprintf(text, sizeof text, "As Spy: %d (Mission Wins %d, Timeouts %d, Sniper Shot Spy %d, Shot Civilian %d)",
           int(t.SpyMissionWins + t.SpyCivilianShot), int(t.SpyMissionWins), int(t.SpyTimeouts), int(t.SpyShotBySniper),
           int(t.SpyCivilianShot));
  lines[1] = text;
  snprintf(text, sizeof text, "As Sniper: %d (Shot Spy %d, Shot Civilian %d, Spy Mission Wins %d, Timeouts %d)",
           int(t.SniperShotSpy + t.SniperSpyTimeouts), int(t.SniperShotSpy), int(t.SniperShotCivilian),
           int(t.SniperSpyMissionWins), int(t.SniperSpyTimeouts));
  lines[2] = text;
  return true;
}

// Started to play one match unattended: there is no lobby to go back to.
bool MatchMenuQuitMode() { return LobbyChooserHidden && AutoInvite && AutoPlay; }

// All six entries are filled whatever the returned count, so the caller's arrays must hold six
// even when 5 rows are shown.
uint32_t MatchMenuRows(const char* labels[6], const char* descriptions[6], uint8_t flags[6]) {
  const uint32_t rows = IsLobbyUpdateAvailable() ? 6 : 5;
  const bool in_match = InMatch();
  for (uint32_t i = 0; i < 6; ++i) {
    labels[i] = Labels[i];
    descriptions[i] = Descriptions[i];
    flags[i] = CHOOSER_ROW_ENABLED;
  }
  if (!in_match) {
    // Both roles are greyed out until the lobby is back in the match. MatchMenuPick tests this
    // again, since the lobby can change between the drawing and the pick.
    flags[0] = flags[1] = 0;
    descriptions[0] = descriptions[1] = WaitingForResults;
  }
  if (MatchMenuQuitMode()) {
    labels[4] = "Quit";
    descriptions[4] = "Quit the game.";
  }
  return rows;
}

// Takes at most one packet per call, so a queue drains over several frames. The static buffer
// keeps 64 KB off the stack and makes the function non-reentrant.
void MatchMenuReceive() {
  static uint8_t buffer[65536];
  const unsigned size = network::ReceivePacket(buffer, sizeof buffer);
  if (!size) return;
  arithmetic_decoder d(buffer, size);
  // Only the type is read through this decoder, and a ping goes on from there. The other decoders
  // get the whole buffer and start again at the type.
  const uint32_t type = d.decode_bits(8);
  switch (type) {
    // Dropped without a report, unlike unknown types. An escape to the match menu asks for the
    // screen that is already up.
    case 1:
    case 2:
    case 3:
    case 4:
    case PACKET_ESCAPE_TO_MATCH_MENU:
      break;
    case network::TYPE_NEW_PLAY_ID: {
      uint16_t id = 0;
      if (network::DecodeNewPlayIDPacket(buffer, size, &id)) network::SetPlayID(id);
      break;
    }
    case PACKET_ESCAPE_TO_MAIN_MENU:
      EscapeToMainMenuFromMatch(false);
      break;
    case PACKET_ESCAPE_TO_LOBBY:
      EscapeToLobby(false);
      break;
    case PACKET_ESCAPE_TO_LOBBY_CHOOSER:
      EscapeToLobbyChooser(false);
      return;
    case PACKET_BE_SPY:
      LogPrintf(0, "Recieved be_spy while choosing.\n");
      SetupForSpy();
      ChooserType = CHOOSER_NONE;
      break;
    // A packet that does not decode is dropped before any set-up, so it cannot move this side into
    // a round.
    case PACKET_BE_SNIPER: {
      uint16_t play = 0;
      if (network::DecodeBeSniperPacket(buffer, size, &play) != network::decode_result::OK) break;
      LogPrintf(0, "Recieved be_sniper while choosing.\n");
      SetupForSniper();
      ChooserType = CHOOSER_NONE;
      break;
    }
    case PACKET_PING:
      HandlePingPacket(d);
      break;
    case network::TYPE_GAME_STATE:
    case network::TYPE_LEVEL:
    case network::TYPE_GAME_TYPE:
    case network::TYPE_MISSIONS:
    case network::TYPE_CAST:
    case network::TYPE_ACCEPT: {
      // A set-up that one side ended (a refused level, an escape) leaves the other's packets of
      // that play on their way here: nothing to take and nothing wrong. Those of another play are.
      uint8_t peeked = 0;
      uint16_t play = 0;
      // With CurrentPlayID at 0x0012, a level packet of play 0x0012 is dropped quietly, while one
      // of play 0x0011, or one whose header cannot be read, is a protocol error.
      if (network::PeekCodedHeader(buffer, size, &peeked, &play) && play == network::CurrentPlayID) {
        if (VerboseNetwork) LogPrintf(0, "Match menu: set-up packet %d of the ended play 0x%04x dropped\n", int(type), play);
        break;
      }
      network::ProtocolError("Match menu: set-up packet type %d not of the last play\n", int(type));
      break;
    }
    default:
      // The peer's packet, not a mistake of ours: reported and dropped.
      network::ProtocolError("Match menu: unknown packet type: %d\n", int(type));
      break;
  }
}

// Apart from the quit row, each path runs to the shared ending, which clears the latch and the
// chooser. Without that the same pick would be carried out again on the next tick.
void MatchMenuPick(uint32_t row) {
  switch (row) {
    case 0:
      if (InMatch()) {
        SetupForSpy();
        SendBeSniper();
      }
      break;
    case 1:
      if (InMatch()) {
        SetupForSniper();
        // Unlike be_sniper, be_spy carries no play id. The old id is cleared after the set-up and
        // before the send, so the finished play's id does not stay current.
        network::CurrentPlayID = 0;
        const uint8_t packet = PACKET_BE_SPY;
        verify(network::SendPacket(&packet, 1, true));
      }
      break;
    case 2:
      PracticeReturnGameState = MATCH_MENU;
      // A start request still waiting is dropped, so that it cannot interrupt the practice about
      // to begin.
      DeferredGameStartPending = 0;
      PracticeMode = 1;
      GameState = PRACTICE_CHOOSE_TYPE;
      ChooserIndex = 0;
      ChooserChosen = 0;
      break;
    case 3:
      SettingsReturnGameState = MATCH_MENU;
      GameState = SETTINGS_MENU;
      ChooserIndex = 0;
      ChooserChosen = 0;
      break;
    case 4:
      // The two questions have different takers: Tick_MATCH_MENU takes the first answer and sets
      // QuitRequested, PromptQuitToLobby takes the second. Returning early skips the shared
      // ending, because the box is now the current screen and the chooser type is its own.
      if (MatchMenuQuitMode())
        AskYesNo("Quit Velquist?", MatchMenuQuestioner(), false, true, true);
      else
        AskYesNo("Quit to Lobby?", Questioner(&PromptQuitToLobby), false, true, true);
      ChooserChosen = 0;
      return;
    case 5:
      // Asked again because the pick may come after the update has gone from the rows.
      if (IsLobbyUpdateAvailable()) verify(StartLobbyUpdating());
      break;
    default:
      break;
  }
  ChooserChosen = 0;
  ChooserType = CHOOSER_NONE;
}

void Tick_MATCH_MENU(float dt) {
  PROF_ZONE("Tick_MATCH_MENU");
  ASSERT(network::IsPeerConnected());
  uint32_t answer = 0;
  // After No to quitting, the menu is drawn on in the same frame.
  if (TakeModalResult(MatchMenuQuestioner(), &answer) && answer == 1) {
    QuitRequested = true;
    return;
  }
  // In quit mode this is skipped, so Escape raises no lobby question. Any non-zero result ends the
  // frame, including a No, after which the menu is drawn again on the next tick.
  if (!MatchMenuQuitMode() && PromptQuitToLobby()) return;
  if (ChooserChosen) {
    MatchMenuPick(ChooserIndex);
    return;
  }
  const char* labels[6];
  const char* descriptions[6];
  uint8_t flags[6];
  const uint32_t rows = MatchMenuRows(labels, descriptions, flags);
  ChooserType = CHOOSER_LIST;
  // The row count can fall from 6 to 5 between frames. An index of 5 then becomes 4, which also
  // keeps the descriptions lookup on a visible row.
  ChooserIndex = std::min(ChooserIndex, rows - 1);
  RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, "Match Menu", rows, labels,
                          descriptions[ChooserIndex], nullptr, 0, flags, nullptr, 0, nullptr, false, nullptr);
  DrawVersionText();
  const float black[3] = {0, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f};
  DrawHeadline(TimesBoldFont16, black, grey, nullptr, "playing");
  DrawTally();
  ApplyChooserStep(rows);
  // Once a pick is latched no packet is read, so a role packet cannot change the state between the
  // pick and its handling on the next tick.
  if (!ChooserChosen) MatchMenuReceive();
}

// The callers here ignore the result: this side leaves even if the peer could not be told.
bool SendEscapePacket(uint8_t type) {
  const bool sent = network::SendPacket(&type, 1, true);
  verify(sent && "network::SendPacket(&packet,sizeof(packet),true)");
  if (!sent) LogPrintf(0, "Escape packet %d did not reach the peer connection.\n", int(type));
  return sent;
}

bool EscapeToMainMenuFromMatch(bool peer_told) {
  EscapeCommon("main menu");
  // Sent before the lobby is reset, while the peer can still be reached.
  if (!peer_told && network::IsPeerConnected()) SendEscapePacket(PACKET_ESCAPE_TO_MAIN_MENU);
  GameState = MAIN_MENU;
  GameMode = MODE_NONE;
  ResetGameObjects();
  ResetGameInput();
  MatchLobby->Reset();
  return true;
}

bool FollowPeerFarewell() {
  const uint8_t farewell = network::TakePeerFarewell();
  if (!farewell) return false;
  LogPrintf(0, "The peer left the match (escape %d) as its link went; following it.\n", int(farewell));
  // The escapes are called as already told, since the link is gone and nothing can be sent back.
  // Any farewell other than 21 or 23 leads to the lobby.
  if (farewell == PACKET_ESCAPE_TO_MAIN_MENU) return EscapeToMainMenuFromMatch(true);
  if (farewell == PACKET_ESCAPE_TO_LOBBY_CHOOSER) return EscapeToLobbyChooser(true);
  return EscapeToLobby(true);
}

// The parameter is ignored, as no packet goes out from here. FakeNetwork has to be switched off,
// or PromptQuitToMatchMenu would go on offering the main menu.
bool EscapeToPracticeMenuFromMatch(bool) {
  EscapeCommon("practice menu");
  GameState = PRACTICE_CHOOSE_TYPE;
  nettest_mode = false;
  LocalOnlyMode = false;
  network::FakeNetwork = false;
  animation::SetNetTestMode(false);
  ResetGameObjects();
  ResetGameInput();
  return true;
}

bool EscapeToMatchMenuFromMatch(bool peer_told) {
  EscapeCommon("match menu");
  // Read before GameState is overwritten. With a box open GameState is only a modal state, and the
  // test below needs the screen beneath it.
  const uint32_t s = LastNonModalGameState();
  if (!peer_told) {
    // In practice and in the waiting and results states the round is not being played, so the peer
    // gets no packet.
    const bool peer_playing = s != PRACTICE_CHOOSE_TYPE && s != SPY_SERVER_WAITING_FOR_RESULTS &&
                              s != SPY_SERVER_RESULTS && s != SNIPER_CLIENT_WAITING_FOR_RESULTS &&
                              s != SNIPER_CLIENT_RESULTS;
    if (network::IsPeerConnected() && !network::FakeNetwork && peer_playing) {
      SendEscapePacket(PACKET_ESCAPE_TO_MATCH_MENU);
      MatchLobby->ReturnToMatch();
    }
  }
  // The peer that asked for it goes back as well; the box then returns to the match menu.
  GameState = MATCH_MENU;
  // Set before the box below is shown, because PushModal saves the mode along with the state and
  // closing the box restores both.
  GameMode = MODE_NONE;
  ResetGameObjects();
  ResetGameInput();
  if (peer_told) {
    ShowModalMessage(nullptr, "Returned to Match Menu", nullptr, true, true);
    MatchLobby->ReturnToMatch();
  }
  return true;
}

// Returns 0 when nothing happened, 1 when the question was just asked, 2 when the answer was Yes
// and the escape has run, 3 when it was No. Screens call it every frame, and the answer arrives on
// a later call than the 1.
int AskQuitQuestion(const char* question, uintptr_t questioner, bool (*escape)(bool)) {
  uint32_t answer = 0;
  if (TakeModalResult(questioner, &answer)) {
    if (answer == 1) {
      escape(false);
      return 2;
    }
    return 3;
  }
  if (EscapePressed[0]) {
    EscapePressed[0] = EscapePressed[1] = 0;
    // The box offers its Settings row except when the settings screen itself is asking.
    AskYesNo(question, questioner, GameState != SETTINGS_MENU, true, true);
    return 1;
  }
  return 0;
}

namespace {
// These adapters have the signature AskQuitQuestion takes, which ignores their result.
bool ToLobby(bool peer_told) {
  EscapeToLobby(peer_told);
  return true;
}
bool ToLobbyChooser(bool peer_told) {
  EscapeToLobbyChooser(peer_told);
  return true;
}
}  // namespace

int PromptQuitToMainMenu() {
  return AskQuitQuestion("Quit to Main Menu?", Questioner(&PromptQuitToMainMenu), &EscapeToMainMenuFromMatch);
}
int PromptQuitToMatchMenu() {
  // Both branches share one key, so the escape that runs depends on FakeNetwork when the answer is
  // taken, not when the question was asked.
  if (network::FakeNetwork)
    return AskQuitQuestion("Quit to Main Menu?", Questioner(&PromptQuitToMatchMenu), &EscapeToMainMenuFromMatch);
  return AskQuitQuestion("Go to Match Menu?", Questioner(&PromptQuitToMatchMenu), &EscapeToMatchMenuFromMatch);
}
int PromptQuitToPracticeMenu() {
  return AskQuitQuestion("Quit to Practice Menu?", Questioner(&PromptQuitToPracticeMenu),
                         &EscapeToPracticeMenuFromMatch);
}
int PromptQuitToLobbyChooser() {
  if (LobbyChooserEnabled && !LobbyChooserHidden)
    return AskQuitQuestion("Quit to Lobby Chooser?", Questioner(&PromptQuitToLobbyChooser), &ToLobbyChooser);
  return AskQuitQuestion("Quit to Main Menu?", Questioner(&PromptQuitToLobbyChooser), &EscapeToMainMenuFromMatch);
}
int PromptQuitToLobby() { return AskQuitQuestion("Quit to Lobby?", Questioner(&PromptQuitToLobby), &ToLobby); }

// True only when a Yes was taken and the new round is set up. With no answer yet it returns false
// and leaves the request pending.
bool HandleDeferredGameStartPrompt(uintptr_t questioner) {
  uint32_t answer = 0;
  if (!TakeModalResult(questioner, &answer)) return false;
  if (answer == 1) {
    if (DeferredGameStartType != PACKET_BE_SPY && DeferredGameStartType != PACKET_BE_SNIPER) {
      ASSERT_FAILED("unknown practice networking type: %d", int(DeferredGameStartType));
      return false;
    }
    DeferredGameStartPending = 0;
    // The old round is cleared before the set-up, since a reset afterwards would wipe what the
    // set-up has prepared.
    ResetGameObjects();
    ResetGameInput();
    if (DeferredGameStartType == PACKET_BE_SPY)
      SetupForSpy();
    else
      SetupForSniper();
    return true;
  }
  // Any answer but Yes is a refusal: the peer is sent to the match menu instead of being left in a
  // round nobody joins.
  if (network::IsPeerConnected()) SendEscapePacket(PACKET_ESCAPE_TO_MATCH_MENU);
  DeferredGameStartPending = 0;
  MatchLobby->ReturnToMatch();
  return false;
}

// The return values are those RunTicker acts on: 3 shows the box, 2 leaves it for this frame, 1
// drops the whole stack, 0 closes it. Only state 3 keeps the countdown going.
int MatchConnectionRetryTicker(float dt, std::string& message) {
  const int state = GameServices->GetConnectionState();
  // Lost for good: the box goes, and the frame's own check leaves the match as it does for a link
  // lost at once, with the same box ("Peer Disconnected") the peer is shown.
  if (state <= 2) return 0;
  if (state >= 4) return 0;
  // A 1 means the quit question now lies on top. The push may have moved the stack's entries,
  // message included, so the ticker must return without touching it. The countdown rests
  // meanwhile, as only the top box's ticker runs. A No falls through and the count goes on.
  switch (PromptQuitToLobby()) {
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      break;
  }
  // With 5.0 seconds left and a step of 0.5 the box reads "Retrying...4.5". At zero or below, the
  // match is left for the lobby.
  ConnectionRetrySeconds -= dt;
  if (ConnectionRetrySeconds > 0) {
    char text[64];
    snprintf(text, sizeof text, "Retrying...%.1f", double(ConnectionRetrySeconds));
    message = text;
    return 3;
  }
  EscapeToLobby(false);
  return 1;
}

}  // namespace frontend
