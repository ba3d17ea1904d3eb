#include "match/sniper_client.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/utils.h"
#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/match_packets.h"
#include "match/peer_link.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "match/spy_server.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/startup.h"
#include "situation/registry.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

bool ClientWaitingForRoundEvents = false;
bool ClientWaitingForResult = false;
float MissionWinDeadline = FLT_MAX;
double LastCameraSendTime = 0;
uint32_t PeerGameState = 0;
sniper_client_services SniperClientServices;

namespace {

sniper_client_services& S = SniperClientServices;

constexpr uint32_t RECEIVE_BUFFER_BYTES = 65536;
constexpr float DEFERRED_SHOT_WINDOW = 2.0f;  // seconds before an end the shot may not reach the spy in time
constexpr double CAMERA_SEND_INTERVAL = 0.1;
constexpr uint32_t CHOOSER_AT_RIGHT = 0x4000;  // the front end's chooser placement at the right edge

// What of the Spy's settings has arrived, each by the play it belongs to (0 none). They are offered
// for acceptance only when the level, the game type, the missions and the cast are all of this
// play and agree with each other.
struct setup_arrivals {
  uint16_t level = 0, type = 0, missions = 0, cast = 0;
  uint8_t flags[situations::NumAllSituations] = {};  // the missions packet's flag of each situation
};
setup_arrivals Arrived;
// Seconds of the set-up since this play's cast came without the snapshot that follows it.
float SnapshotWait = 0;
// Seconds of play without the spy's first snapshot: its round has not started.
float StartWait = 0;
// Seconds the results have waited for the spy's round events since the result was read.
float EventsWait = 0;
// The spy's round events arrived whole.
bool SpyEventsRead = false;
// A click came in a frame that also turned the scope: it fires in the next frame, at what the turn
// brought under the crosshair (ShotTarget).
bool ClickAfterTurn = false;

// A result read but not yet taken: it counts only once the spy's round events agree with it.
struct pending_result {
  uint8_t type = 0;  // 0 none
  bool spy_hit = false;
  uint8_t spy = 0;
};
pending_result Pending;

uint8_t* ReceiveBuffer() {
  static std::vector<uint8_t> buffer(RECEIVE_BUFFER_BYTES);
  return buffer.data();
}

uintptr_t Owner(void (*tick)(float)) { return reinterpret_cast<uintptr_t>(tick); }

// The answer to the yes/no question this owner asked: 0 none yet, 1 yes, 2 no.
uint32_t TakeModalResult(uintptr_t owner) {
  if (PoppedYesNoQuestioner != owner || PoppedYesNoAnswer == 0) return 0;
  const uint32_t answer = PoppedYesNoAnswer;
  PoppedYesNoQuestioner = 0;
  PoppedYesNoAnswer = 0;
  return answer;
}

// The escapes 21-24 from the peer, in every state; true when the packet was one (the tick ends).
// The spy's machine answers them alike: the three that leave the match tell the peer in turn
// (it goes only while the link is up), the match menu does not.
bool HandleEscape(uint8_t type) {
  switch (type) {
    case network::TYPE_ESCAPE_TO_MAIN_MENU: match_ui::EscapeToMainMenu(false); return true;
    case network::TYPE_ESCAPE_TO_LOBBY: match_ui::EscapeToLobby(false); return true;
    case network::TYPE_ESCAPE_TO_LOBBY_CHOOSER: match_ui::EscapeToLobbyChooser(false); return true;
    case network::TYPE_ESCAPE_TO_MATCH_MENU: match_ui::EscapeToMatchMenu(true); return true;
    default: return false;
  }
}

void UnknownPacket(const char* tick, uint8_t type) { LogPrintf(0, "%s: unknown packet type: %d\n", tick, type); }

void NewPlayID(const uint8_t* data, uint32_t size) {
  uint16_t id = 0;
  if (network::DecodeNewPlayIDPacket(data, size, &id)) network::SetPlayID(id);
}

// Once play has started, the play id stays until the round is over.
void RefuseNewPlayID(const uint8_t* data, uint32_t size) {
  uint16_t id = 0;
  if (network::DecodeNewPlayIDPacket(data, size, &id))
    ASSERT_FAILED("got new play id (0x%04x) when already playing with existing (0x%04x)\n", id,
                  network::CurrentPlayID);
}

void Ping(const uint8_t* data, uint32_t size) { match_ui::HandlePingPacket(data, size); }

void UpdateGameState(const uint8_t* data, uint32_t size) {
  uint32_t state = 0;
  if (network::DecodeGameStatePacket(data, size, network::CurrentPlayID, &state) == network::decode_result::OK)
    PeerGameState = state;
}

// A snapshot of this play; false for another play or a damaged one.
bool SnapshotOfThisPlay(const uint8_t* data, uint32_t size) {
  network::character_state_packet p;
  if (!network::DecodeCharacterStatePacket(data, size, &p)) {
    network::ProtocolError("Character snapshot of %u bytes does not match its count; dropped\n", size);
    return false;
  }
  return p.PlayID == network::CurrentPlayID;
}

void QueueEffects(const uint8_t* data, uint32_t size) {
  network::effects_packet p;
  if (!network::DecodeEffectsPacket(data, size, &p)) {
    network::ProtocolError("Effects packet of %u bytes does not match its record count; dropped\n", size);
    return;
  }
  if (p.PlayID == network::CurrentPlayID) network::QueueEffectsPacket(data, size);
}

void Replay(float dt) {
  network::UpdateCharacterState(dt, false);
  network::UpdateCommandsState(dt, false);
  network::UpdateEffectsState(dt, false);
}

// The replaying side: no path following, the animations' sounds and hand changes on.
void UpdateWorld(float dt) { UpdateObjects(dt, false, true); }

void SendCoded(uint32_t len, const uint8_t* packet) {
  if (len == 0) return;  // the encoder reported it
  verify(network::SendPacket(packet, int(len), true));
}

void SendAccept() {
  uint8_t packet[256];
  SendCoded(network::EncodeAcceptPacket(packet, sizeof packet, network::CurrentPlayID, network::LocalContentDigest()),
            packet);
}

void SendSuspectsAndRoundEvents() {
  uint8_t packet[1024];
  SendCoded(network::EncodeSuspectsPacket(packet, sizeof packet, network::CurrentPlayID), packet);
  static round_events_buffer buffer;
  PackRoundEvents(buffer);
  SendRoundEventsBuffer(buffer);
}

void StartOvertime() {
  PushRoundEvent("OT ", 0, 0, 0, round_event::NO_VALUE);
  Overtime = true;
  if (match_ui::VisibleSfx()) match_ui::SetVisibleSfxText("OVERTIME!", 2.0f);
}

uint32_t ObjectIDOf(const character::character_data* cd) { return cd && cd->Object ? cd->Object->ID : 0; }

// Leaves a set-up that cannot go on, saying why; the spy's machine is told (the escape from a
// set-up state tells it).
void LeaveRound(const char* why) {
  LogPrintf(0, "%s\n", why);
  match_ui::EscapeToMatchMenu(false);
  match_ui::ShowModalMessage(why, "Round Ended");
}

// The Spy's level came with a content digest that is not ours: nothing of it was taken, and nothing
// coded against its content will be. Our acceptance, which carries our digest, goes first so that
// the Spy's machine can say the same; the escape then tells it we left.
void RefuseOtherContent() {
  network::ProtocolError("content digest of the Spy's level differs from ours\n");
  LogPrintf(0, "%s\n", spy_server::CONTENT_MISMATCH_TEXT);
  SendAccept();
  match_ui::EscapeToMatchMenu(false);
  match_ui::ShowModalMessage(spy_server::CONTENT_MISMATCH_TEXT, spy_server::CONTENT_MISMATCH_TITLE);
}

// Commands and effects are coded against the content: those of this play are run only once its
// level, with the digest, has been taken. The Spy sends none before it (no object has a net id).
bool LevelChecked(uint8_t type, const uint8_t* data, uint32_t size) {
  if (Arrived.level == network::CurrentPlayID) return true;
  uint16_t play = 0;
  if (type == network::TYPE_EFFECTS) {
    network::effects_packet p;
    if (network::DecodeEffectsPacket(data, size, &p)) play = p.PlayID;
  } else {
    uint8_t peek_type = 0;
    network::PeekCodedHeader(data, size, &peek_type, &play);
  }
  if (play == network::CurrentPlayID)
    network::ProtocolError("Packet type %d of play 0x%04x arrived before its level; dropped\n", int(type), play);
  return false;
}

// Ends a round whose result this machine cannot read: it is not counted, and instead of the marks
// and round events that would tell the spy's machine the result was read, the escape to the match
// menu tells it the round is over without one, so that it does not count it either.
void EndRoundWithoutResult(const char* why) {
  LogPrintf(0, "Round ended without results: %s\n", why);
  if (network::IsPeerConnected()) {
    const uint8_t packet = network::TYPE_ESCAPE_TO_MATCH_MENU;
    verify(network::SendPacket(&packet, 1, true));
  }
  ClientWaitingForResult = false;
  Pending = {};
  // As an escape the peer asked for: nothing more is sent, and the lobby client goes back to the
  // match.
  match_ui::EscapeToMatchMenu(true);
  match_ui::ShowModalMessage(why, "Round Ended");
}

// Reads a result packet (17, 18, 19): when it is one of this play and sound, the mission state and
// the flagged characters it carries are taken and the result waits for the spy's round events.
network::decode_result ReadResult(const uint8_t* data, uint32_t size, uint8_t type) {
  network::round_result r;
  const network::decode_result got = network::DecodeRoundResultPacket(data, size, network::CurrentPlayID, &r);
  if (got != network::decode_result::OK) return got;
  Pending.type = type;
  Pending.spy_hit = r.spy_hit;
  Pending.spy = r.spy;
  EventsWait = 0;
  return got;
}

// The round event the spy's machine pushes for a result, just before it packs its events.
const char* ResultEventCode(const pending_result& r) {
  switch (r.type) {
    case network::TYPE_SPY_OUT_OF_TIME: return "MDl";
    case network::TYPE_SPY_MISSIONS_WIN: return "MWw";
    default: return r.spy_hit ? "SnS" : "Sns";
  }
}

// Whether the spy's round events name the pending result as the round's end, and no other.
bool EventsConfirmResult() {
  const uint32_t want = StringToFourCC(ResultEventCode(Pending));
  bool found = false;
  for (const char* code : {"MDl", "MWw", "SnS", "Sns"}) {
    const uint32_t c = StringToFourCC(code);
    const bool present = std::any_of(PeerRoundTimeline.begin(), PeerRoundTimeline.end(),
                                     [c](const round_event& e) { return e.Event3CC == c; });
    if (present && c != want) return false;
    found |= present && c == want;
  }
  return found;
}

// Takes the confirmed result: the spy is known, and the tallies count it.
void TakeResult() {
  const uint32_t spy_id = network::NetIDToObjectID(Pending.spy, false);
  character::character_data* spy = spy_id ? character::GetSubsystem(spy_id) : nullptr;
  ASSERT_MESSAGE(spy, "Spy");
  if (spy) {
    SpyID = spy_id;
    spy->is_ai_controlled = false;
    spy->is_cast = true;
    spy->is_special = false;
  } else {
    network::ProtocolError("Result names no character as the spy (net id %u)\n", Pending.spy);
  }
  switch (Pending.type) {
    case network::TYPE_SPY_OUT_OF_TIME:
      ++SniperSessionResultCounts[3];
      ++PairingOwnSniperWins;
      LastGameResult = SPY_RAN_OUT_OF_TIME;
      LogPrintf(0, "GameResult: Spy Ran Out of Time\n");
      break;
    case network::TYPE_SPY_MISSIONS_WIN:
      ++SniperSessionResultCounts[2];
      ++PairingPeerSpyWins;
      LastGameResult = SPY_ACCOMPLISHED_MISSIONS;
      LogPrintf(0, "GameResult: Spy Accomplished Missions\n");
      break;
    default:
      if (Pending.spy_hit) {
        ++SniperSessionResultCounts[0];
        ++PairingOwnSniperWins;
        LastGameResult = SNIPER_SHOT_SPY;
        LogPrintf(0, "GameResult: Sniper Shot Spy\n");
      } else {
        ++SniperSessionResultCounts[1];
        ++PairingPeerSpyWins;
        LastGameResult = SNIPER_SHOT_CIVILIAN;
        LogPrintf(0, "GameResult: Sniper Shot Civilian\n");
      }
  }
  Pending = {};
}

// A damaged result ends the round on both machines without results. Returns true when the round
// was left.
bool LeftOverResult(network::decode_result got) {
  if (got != network::decode_result::DAMAGED) return false;
  EndRoundWithoutResult("The Spy's round result arrived damaged, so the round does not count.");
  return true;
}

// The pending result against the spy's round events, once they are in: when they name another
// end of the round (one of the two came damaged) neither machine counts it. Otherwise it is taken
// and our marks and round events answer it; so it is too, unconfirmed, when the events do not
// come or cannot be read. Returns true when the round was left.
bool SettlePendingResult(float dt) {
  if (!Pending.type) return false;
  if (ClientWaitingForRoundEvents) {
    EventsWait += dt;
    if (EventsWait < spy_server::RESULT_ANSWER_WAIT) return false;
    LogPrintf(0, "The Spy's round events did not arrive; the results show ours only.\n");
    ClientWaitingForRoundEvents = false;
    SpyEventsRead = false;
  }
  if (SpyEventsRead && !EventsConfirmResult()) {
    network::ProtocolError("The Spy's result (%d) and its round events disagree\n", int(Pending.type));
    EndRoundWithoutResult("The Spy's round result and its round events disagree, so the round does not count.");
    return true;
  }
  TakeResult();
  SendSuspectsAndRoundEvents();
  ClientWaitingForResult = false;
  return false;
}

bool IsOurPlay(const uint8_t* data, uint32_t size) {
  uint8_t type = 0;
  uint16_t play = 0;
  return network::PeekCodedHeader(data, size, &type, &play) && play == network::CurrentPlayID;
}

bool RoundEventsOfOurPlay(const uint8_t* data, uint32_t size) {
  uint16_t play = 0;
  return GetRoundEventsPlayID(data, size, &play) && play == network::CurrentPlayID;
}

void AskDeferredStart(uint8_t type, void (*tick)(float), const char* while_text) {
  LogPrintf(0, "Recieved %s while %s.\n", type == network::TYPE_BE_SPY ? "be_spy" : "be_sniper", while_text);
  DeferredGameStartType = type;
  DeferredGameStartPending = 1;
  match_ui::AskYesNo(type == network::TYPE_BE_SPY ? "Other player started game as Sniper, play as Spy now?"
                                                  : "Other player started game as Spy, play as Sniper now?",
                     Owner(tick));
}

void RoleClash(uint8_t type) {
  if (type == network::TYPE_BE_SNIPER) {
    LogPrintf(0, "Got be_sniper, and we are.\n");
    return;
  }
  // Both chose the sniper: the side that comes first by the tie-break (the lower client id) plays
  // the spy instead.
  if (network::WinsRoleTieBreak(network::GetClientID(), network::GetPeerClientID(), network::CurrentPlayID, 0)) {
    static const char text[] =
        "Both players chose Sniper at same time, but you lost the tiebreaker, so switching to Spy.";
    LogPrintf(0, "%s\n", text);
    match_ui::ResetGameInput();
    match_ui::SetupForSpy();
    match_ui::ShowModalMessage(text, "Oops!");
  } else {
    LogPrintf(0, "Got be_spy, won tiebreaker, ignoring.\n");
  }
}

bool ChatAboutModalDialog() { return GetSubPropertyInt(Config, "settings|chat_about_modal_dialog", 1) != 0; }

void AcceptedWithGameID() {
  SendAccept();
  // The lobby counts a game that one side abandons only when that side had started it: the
  // sniper's start is its acceptance.
  match_ui::ConfirmGameIDToLobby(network::CurrentPlayID, CurrentGameID);
  SniperClientStartPlaying();
}

bool GameIDKnown() { return match_ui::SendPlayIDToLobby(network::CurrentPlayID, CurrentGameID, false); }

// The set-up screens: the headline, the spy's progress, who we are and what we wait for.
void DrawSetupScreen(float dt, const char* status) {
  match_ui::DrawHeadline(nullptr, "playing");
  DrawSetupProgress(dt, PeerGameState);
  if (WindowHeight <= 0) return;
  // The spy's waiting texts' pulsing red: white would not show on the menu's beige.
  const float pulse = 0.7f + 0.15f * (1.0f + std::sin(6.0f * float(GetTimeSeconds())));
  const float red[4] = {pulse, 0.2f, 0.2f, 1};
  const float h = float(WindowHeight), line = TimesBoldFont24.GetHeight();
  match_ui::DrawTitleText("You are the Sniper.", 0.8f * h, red);
  if (status) match_ui::DrawTitleText(status, 0.8f * h - line, red);
  DisplaySelectedGameInfo(0, 0.8f * h - 2 * line, false);
}

// Who the fire input shoots this frame, or nobody. A click can go down and up between two frames
// when they come slowly: it fires at what was under the crosshair when it went down (the frame on
// the screen then), even when the guest has walked on since. Otherwise the input held down fires
// at what is under the crosshair now.
//
// A click in a frame whose mouse motion also turns the scope (a flick that snaps onto a guest and
// fires at once) cannot be judged yet: the turn is applied when this frame is drawn, and who stands
// under the crosshair after it is known only then. It fires in the next frame at him, or at nobody;
// never at whoever stood there before the turn.
character::character_data* ShotTarget() {
  const bool after_turn = ClickAfterTurn;
  ClickAfterTurn = false;
  if (!SniperAiming) return nullptr;
  const bool mouse_free = !IsAltDown() && !IsTypingString && ChooserType == CHOOSER_NONE;
  if (after_turn && mouse_free && HoveredCharacter) return HoveredCharacter;
  if (LeftButtonPressed && mouse_free) {
    if (MouseDelta.x != 0 || MouseDelta.y != 0) {
      ClickAfterTurn = true;
      return nullptr;
    }
    if (ClickedCharacter) return ClickedCharacter;
  }
  if (HoveredCharacter && S.FireDown && S.FireDown()) return HoveredCharacter;
  return nullptr;
}

uint32_t WholeSeconds(float seconds) {
  const float whole = std::trunc(seconds);
  return std::isfinite(whole) && whole > 0 ? (whole < 4294967295.0f ? uint32_t(whole) : 0xFFFFFFFFu) : 0u;
}

// The first of this play's settings not yet in, or null when all are.
const char* MissingSetting() {
  const uint16_t play = network::CurrentPlayID;
  if (Arrived.level != play) return "level";
  if (Arrived.type != play) return "game type";
  if (Arrived.missions != play) return "missions";
  if (Arrived.cast != play) return "cast";
  return nullptr;
}

// The missions packet's flags against the game type: every situation that is no mission is on,
// only missions the level offers are flagged, and as many as the type has the Spy offer (all the
// level's, when it has no more than that).
bool MissionsFitGameType() {
  if (!Level || Level->ActiveGameTypeIndex < 0 || size_t(Level->ActiveGameTypeIndex) >= Level->GameTypes.size())
    return false;
  const game_type_entry& t = Level->GameTypes[size_t(Level->ActiveGameTypeIndex)];
  uint32_t available = 0, flagged = 0;
  for (uint32_t i = 0; i < situations::NumAllSituations; ++i) {
    const situations::situation* s = situations::AllSituations[i];
    if (!s->IsMission) {
      if (!Arrived.flags[i]) return false;
      continue;
    }
    available += s->available ? 1 : 0;
    if (!Arrived.flags[i]) continue;
    if (!s->available) return false;
    ++flagged;
  }
  return flagged == (t.Parameter2 < Level->Missions.size() ? t.Parameter2 : available);
}

// The cast's flags against the missions packet's: a mission can drop out while the Spy picks its
// special characters (nobody to pick), none can come in.
bool CastFitsMissions() {
  for (uint32_t i = 0; i < situations::NumAllSituations; ++i) {
    const bool flag = situations::AllSituations[i]->selected != 0;
    if (flag && !Arrived.flags[i]) return false;
    if (!situations::AllSituations[i]->IsMission && !flag) return false;
  }
  return true;
}

// Our shot has gone and no result of the round has been read.
bool ShotUnanswered() { return CharacterSniped && ClientWaitingForResult && !Pending.type; }

// The spy's machine left the match while our shot was unanswered: it refused the shot (it could
// not act on it; its own box says why), or its player left just as the shot arrived. Its escape to
// the match menu is all that comes back, so the player is told here that the shot was not taken
// and the match is over, not only that the game went back to the match menu.
void ShotRefused() {
  LogPrintf(0, "The Spy's game left the match with our shot unanswered: the shot was refused.\n");
  match_ui::EscapeToMatchMenu(true);
  match_ui::ShowModalMessage("The Spy's game refused your shot (or its player left the match just as it arrived), "
                             "and the match has ended. The round counts for nobody.",
                             spy_server::SHOT_REFUSED_TITLE);
}

void ToWaitingForResults() {
  GameState = SNIPER_CLIENT_WAITING_FOR_RESULTS;
  DeferredGameStartPending = 0;
}

}  // namespace

bool IsShotDeferred(float t) {
  return (MissionWinDeadline < FLT_MAX && t > MissionWinDeadline - DEFERRED_SHOT_WINDOW) ||
         t > CurrentMatchDuration - DEFERRED_SHOT_WINDOW;
}

const char* SniperResultText(uint32_t result) {
  switch (result) {
    case SNIPER_SHOT_SPY: return "You shot the spy!";
    case SPY_RAN_OUT_OF_TIME: return "The spy ran out of time!";
    case SNIPER_SHOT_CIVILIAN: return "You killed a civilian!";
    case SPY_ACCOMPLISHED_MISSIONS: return "You failed to stop the spy!";
    default:
      ASSERT_FAILED("bad LastGameResult: %d", int(result));
      return "bad LastGameResult";
  }
}

void SniperClientStartPlaying() {
  network::FollowPeerPlayClock();
  match_ui::ShowAllObjects();
  ResetSniperCamera();
  MissionWinDeadline = FLT_MAX;
  ClientWaitingForResult = true;
  ClientWaitingForRoundEvents = true;
  EventsWait = 0;
  StartWait = 0;
  SpyEventsRead = false;
  ClickAfterTurn = false;
  Pending = {};
  GameState = SNIPER_CLIENT_PLAYING;
}

void SniperClientTakeShot(character::character_data* target) {
  CharacterSniped = target;
  PushLaserEvent(true);
  const bool deferred = IsShotDeferred(MatchTime);
  if (deferred)
    LogPrintf(0, "Sniper Shot Deferred.\n");
  else
    zsoundPlay("content/sounds/silencer.wav", false, match_ui::EndgameSoundEffectsDamping(), 0.0f, 1.0f);
  uint8_t packet[256];
  SendCoded(network::EncodeShotPacket(packet, sizeof packet, network::CurrentPlayID,
                                      network::ObjectIDToNetID(ObjectIDOf(target)), deferred),
            packet);
  ToWaitingForResults();
}

void Tick_SNIPER_CLIENT_SYNCING(float dt) {
  PROF_ZONE("Tick_SNIPER_CLIENT_SYNCING");
  ASSERT(network::IsPeerConnected());
  if (match_ui::PromptQuitToMatchMenu()) return;
  uint8_t* buffer = ReceiveBuffer();
  while (const uint32_t n = network::ReceivePacket(buffer, RECEIVE_BUFFER_BYTES)) {
    const uint8_t type = buffer[0];
    if (HandleEscape(type)) return;
    switch (type) {
      case network::TYPE_CHARACTER_STATE: {
        if (!SnapshotOfThisPlay(buffer, n)) break;
        // The cast travels ahead of this snapshot on the ordered stream, and the other settings
        // ahead of the cast. Settings that are not all of this play are never offered (nobody
        // would be the spy's character, or the sniper would accept what the Spy did not choose):
        // the set-up ends with a word.
        if (const char* missing = MissingSetting()) {
          network::ProtocolError("Snapshot of play 0x%04x arrived without its %s\n", network::CurrentPlayID, missing);
          LeaveRound(Arrived.cast == network::CurrentPlayID ? "The Spy's game settings did not all arrive; leaving the match."
                                                            : "The Spy's cast did not arrive; leaving the match.");
          return;
        }
        Arrived = {};
        network::ParseCharacterStatePacket(buffer, n);
        situations::FindAllCharacters();
        GameState = SNIPER_CLIENT_ACCEPTING;
        ChooserIndex = 1;
        ChooserChosen = 0;
        if (ChatAboutModalDialog())
          GameServices->PrintChatLine("Accept or reject the Spy's game settings.", 0, 0);
        break;
      }
      case network::TYPE_COMMANDS:
        if (!LevelChecked(type, buffer, n)) break;
        network::QueueCommandsPacket(buffer, n);
        network::UpdateCommandsState(dt, true);
        break;
      case network::TYPE_EFFECTS:
        if (!LevelChecked(type, buffer, n)) break;
        QueueEffects(buffer, n);
        network::UpdateEffectsState(dt, true);
        break;
      case network::TYPE_NEW_PLAY_ID: NewPlayID(buffer, n); break;
      case network::TYPE_PING: Ping(buffer, n); break;
      case network::TYPE_GAME_STATE: UpdateGameState(buffer, n); break;
      case network::TYPE_LEVEL: {
        uint32_t duration = 0;
        network::content_digest digest{};
        const network::decode_result r =
            network::DecodeLevelPacket(buffer, n, network::CurrentPlayID, &duration, &digest);
        if (r == network::decode_result::OTHER_PLAY) break;
        if (r == network::decode_result::DAMAGED) {
          // Nothing of it was taken; without a level this play cannot go on.
          LeaveRound("The Spy's level arrived damaged; leaving the match.");
          return;
        }
        if (r == network::decode_result::OTHER_CONTENT) {
          RefuseOtherContent();
          return;
        }
        ASSERT(Level);
        // The level's length is the same content on both machines: another one came damaged, and
        // the two clocks would end the round apart.
        if (!Level || duration != WholeSeconds(Level->MatchDuration)) {
          network::ProtocolError("Level packet gives a round of %u s for a level of %u s\n", duration,
                                 Level ? WholeSeconds(Level->MatchDuration) : 0u);
          LeaveRound("The Spy's round length differs from this level's; leaving the match.");
          return;
        }
        level::ResetMatchClock(float(duration));
        Arrived = {};
        Arrived.level = network::CurrentPlayID;
        LogPrintf(0, "Got level: %s\n", Level->Name());
        break;
      }
      case network::TYPE_GAME_TYPE: {
        uint8_t peek_type = 0;
        uint16_t play = 0;
        if (network::PeekCodedHeader(buffer, n, &peek_type, &play) && play != network::CurrentPlayID) break;
        // The game type is read among this play's level's types: without that level it cannot be.
        if (Arrived.level != network::CurrentPlayID || !Level) {
          LeaveRound("The Spy's game settings arrived incomplete; leaving the match.");
          return;
        }
        uint32_t index = 0;
        const network::decode_result r = network::DecodeGameTypePacket(
            buffer, n, network::CurrentPlayID, uint32_t(Level->GameTypes.size()), &index);
        if (r == network::decode_result::OTHER_PLAY) break;
        if (r == network::decode_result::DAMAGED) {
          LeaveRound("The Spy's game type arrived damaged; leaving the match.");
          return;
        }
        Level->SetActiveGameType(index);
        Arrived.type = network::CurrentPlayID;
        LogPrintf(0, "Chose game type: %s\n", Level->GameTypes[index].Text.c_str());
        ASSERT(GameType < game_types::NUM_GAME_TYPES);
        break;
      }
      case network::TYPE_MISSIONS: {
        uint8_t peek_type = 0;
        uint16_t play = 0;
        if (network::PeekCodedHeader(buffer, n, &peek_type, &play) && play != network::CurrentPlayID) break;
        if (Arrived.type != network::CurrentPlayID) {
          LeaveRound("The Spy's game settings arrived incomplete; leaving the match.");
          return;
        }
        const network::decode_result r = network::DecodeMissionsPacket(buffer, n, network::CurrentPlayID);
        if (r == network::decode_result::OTHER_PLAY) break;
        if (r == network::decode_result::DAMAGED) {
          // Nothing of it was taken; the settings offered for acceptance would not be the Spy's.
          LeaveRound("The Spy's missions arrived damaged; leaving the match.");
          return;
        }
        for (uint32_t i = 0; i < situations::NumAllSituations; ++i)
          Arrived.flags[i] = situations::AllSituations[i]->selected ? 1 : 0;
        if (!MissionsFitGameType()) {
          network::ProtocolError("Missions packet does not fit game type %d\n", int(GameType));
          LeaveRound("The Spy's missions do not fit its game type; leaving the match.");
          return;
        }
        Arrived.missions = network::CurrentPlayID;
        for (uint32_t i = 0; i < situations::NumMissions; ++i)
          if (situations::Missions[i] && situations::Missions[i]->selected)
            LogPrintf(0, "Mission selected: %s\n", situations::Missions[i]->GetName(true));
        break;
      }
      case network::TYPE_CAST: {
        uint8_t peek_type = 0;
        uint16_t play = 0;
        if (network::PeekCodedHeader(buffer, n, &peek_type, &play) && play != network::CurrentPlayID) break;
        if (Arrived.missions != network::CurrentPlayID) {
          LeaveRound("The Spy's game settings arrived incomplete; leaving the match.");
          return;
        }
        const network::decode_result r = network::DecodeCastPacket(buffer, n, network::CurrentPlayID);
        if (r == network::decode_result::OTHER_PLAY) break;
        if (r == network::decode_result::DAMAGED) {
          // Nothing of it was taken; without the cast the replay cannot follow the Spy's party.
          LeaveRound("The Spy's cast arrived damaged; leaving the match.");
          return;
        }
        if (!CastFitsMissions()) {
          network::ProtocolError("Cast packet flags missions the missions packet did not\n");
          LeaveRound("The Spy's cast does not fit its missions; leaving the match.");
          return;
        }
        Arrived.cast = network::CurrentPlayID;
        SnapshotWait = 0;
        network::UpdateCommandsState(dt, true);
        network::UpdateEffectsState(dt, true);
        break;
      }
      case network::TYPE_BE_SPY:
      case network::TYPE_BE_SNIPER:
        RoleClash(type);
        if (GameState != SNIPER_CLIENT_SYNCING) return;
        break;
      default: UnknownPacket("Tick_SNIPER_CLIENT_SYNCING", type);
    }
  }
  // The snapshot follows the cast at once on the ordered stream; without it the settings are
  // never offered, and the Spy would wait for our acceptance for ever.
  if (Arrived.cast && Arrived.cast == network::CurrentPlayID) {
    SnapshotWait += dt;
    if (SnapshotWait >= spy_server::RESULT_ANSWER_WAIT) {
      LeaveRound("The Spy's party did not arrive; leaving the match.");
      return;
    }
  }
  DrawSetupScreen(dt, "Waiting for the Spy...");
}

void Tick_SNIPER_CLIENT_ACCEPTING(float dt) {
  PROF_ZONE("Tick_SNIPER_CLIENT_ACCEPTING");
  ASSERT(network::IsPeerConnected());
  ASSERT(Level && (GameType != game_types::GAME_TYPE_INVALID));
  if (match_ui::PromptQuitToMatchMenu()) return;
  if (TakeModalResult(Owner(&Tick_SNIPER_CLIENT_ACCEPTING)) == 1) {
    match_ui::EscapeToMatchMenu(false);
    return;
  }
  uint8_t* buffer = ReceiveBuffer();
  while (const uint32_t n = network::ReceivePacket(buffer, RECEIVE_BUFFER_BYTES)) {
    const uint8_t type = buffer[0];
    if (HandleEscape(type)) return;
    switch (type) {
      case network::TYPE_NEW_PLAY_ID: NewPlayID(buffer, n); break;
      case network::TYPE_PING: Ping(buffer, n); break;
      case network::TYPE_GAME_STATE: UpdateGameState(buffer, n); break;
      default: UnknownPacket("Tick_SNIPER_CLIENT_ACCEPTING", type);
    }
  }
  DrawSetupScreen(dt, nullptr);
  // "No" (row 0) and "Yes" (row 1); steps wrap over the two rows.
  if (ChooserStep) {
    ChooserIndex = uint32_t(((int32_t(ChooserIndex) + ChooserStep) % 2 + 2) % 2);
    ChooserStep = 0;
    ChooserRepeatTimer = 0;
  }
  static const char* const rows[] = {"No", "Yes"};
  ChooserType = CHOOSER_LIST;
  // The question is about the panel drawn just before it: where the window leaves room, the
  // chooser stands at its right instead of over it.
  const float beside = ChooserWidthBesidePanel(SelectedGameInfoExtent, WindowWidth);
  match_ui::ListChooser(dt, "Accept Game Settings?", 2, rows, nullptr, beside > 0 ? CHOOSER_AT_RIGHT : 0, nullptr,
                        beside);
  if (!ChooserChosen) return;
  ChooserChosen = 0;
  if (ChooserIndex == 0) {
    match_ui::AskYesNo("Reject Game?", Owner(&Tick_SNIPER_CLIENT_ACCEPTING));
    return;
  }
  ASSERT(ChooserIndex == 1);
  // Accepted: the question is gone, and the mouse and keys go to the scope again (an open chooser
  // would keep a click from ever reaching the trigger).
  ChooserType = CHOOSER_NONE;
  if (GameIDKnown())
    AcceptedWithGameID();
  else
    GameState = SNIPER_CLIENT_WAITING_FOR_GAME_ID;
}

void Tick_SNIPER_CLIENT_WAITING_FOR_GAME_ID(float dt) {
  PROF_ZONE("Tick_SNIPER_CLIENT_WAITING_FOR_GAME_ID");
  ASSERT(network::IsPeerConnected());
  ASSERT(Level);
  if (match_ui::PromptQuitToMatchMenu()) return;
  uint8_t* buffer = ReceiveBuffer();
  while (const uint32_t n = network::ReceivePacket(buffer, RECEIVE_BUFFER_BYTES)) {
    const uint8_t type = buffer[0];
    if (HandleEscape(type)) return;
    switch (type) {
      case network::TYPE_COMMANDS: network::QueueCommandsPacket(buffer, n); break;
      case network::TYPE_EFFECTS: QueueEffects(buffer, n); break;
      case network::TYPE_NEW_PLAY_ID: NewPlayID(buffer, n); break;
      case network::TYPE_PING: Ping(buffer, n); break;
      case network::TYPE_GAME_STATE: UpdateGameState(buffer, n); break;
      case network::TYPE_BE_SPY:
      case network::TYPE_BE_SNIPER:
        RoleClash(type);
        if (GameState != SNIPER_CLIENT_WAITING_FOR_GAME_ID) return;
        break;
      default: UnknownPacket("Tick_SNIPER_CLIENT_WAITING_FOR_GAME_ID", type);
    }
  }
  if (GameIDKnown())
    AcceptedWithGameID();
  else
    DrawSetupScreen(dt, "Waiting for the server...");
}

void Tick_SNIPER_CLIENT_PLAYING(float dt) {
  PROF_ZONE("Tick_SNIPER_CLIENT_PLAYING");
  ASSERT(network::IsPeerConnected());
  ASSERT(Level);
  ASSERT(!SpyID);
  // The match clock runs on the play clock, which follows the spy's: the clock on the screen, the
  // end of the time and the deferred-shot rule then all read the spy's time, however this
  // machine's frames went.
  const float play_time = float(network::GetPlayTime());
  if (TickMatchClock(play_time > MatchTime ? play_time - MatchTime : 0.0f)) {
    uint8_t packet[256];
    SendCoded(network::EncodeOvertimeQueryPacket(packet, sizeof packet, network::CurrentPlayID), packet);
    LogPrintf(0, "Checking for overtime.\n");
    OvertimeQueried = true;
  }

  // The spy's end of the round: nothing after it is read in play.
  bool round_over = false;
  uint8_t* buffer = ReceiveBuffer();
  while (!round_over) {
    const uint32_t n = network::ReceivePacket(buffer, RECEIVE_BUFFER_BYTES);
    if (!n) break;
    const uint8_t type = buffer[0];
    if (HandleEscape(type)) return;
    switch (type) {
      case network::TYPE_CHARACTER_STATE: network::ParseCharacterStatePacket(buffer, n); break;
      case network::TYPE_COMMANDS: network::QueueCommandsPacket(buffer, n); break;
      case network::TYPE_EFFECTS: QueueEffects(buffer, n); break;
      case network::TYPE_ROUND_EVENTS:
        if (!RoundEventsOfOurPlay(buffer, n)) break;
        SpyEventsRead = UnpackRoundEvents(buffer, n);
        ClientWaitingForRoundEvents = false;
        break;
      case network::TYPE_NEW_PLAY_ID: RefuseNewPlayID(buffer, n); break;
      case network::TYPE_GAME_STATE: break;
      case network::TYPE_MISSION_WIN_COUNTDOWN: {
        uint32_t win_time = 0;
        if (network::DecodeMissionWinCountdownPacket(buffer, n, network::CurrentPlayID, &win_time) !=
            network::decode_result::OK)
          break;
        MissionWinDeadline = float(win_time);
        if (OvertimeQueried && !Overtime) StartOvertime();
        break;
      }
      case network::TYPE_SNIPE_RESULT:
        if (!IsOurPlay(buffer, n)) break;
        // The spy's machine answers a shot this machine never took: the round ends on both
        // machines without results.
        network::ProtocolError("should never get snipe result here!\n");
        EndRoundWithoutResult("The Spy reported a shot this side never took, so the round does not count.");
        return;
      case network::TYPE_SPY_MISSIONS_WIN:
      case network::TYPE_SPY_OUT_OF_TIME: {
        const network::decode_result got = ReadResult(buffer, n, type);
        if (got == network::decode_result::OTHER_PLAY) break;
        if (LeftOverResult(got)) return;
        round_over = true;
        break;
      }
      case network::TYPE_OVERTIME: {
        bool overtime = false;
        if (network::DecodeOvertimeReplyPacket(buffer, n, network::CurrentPlayID, &overtime) !=
            network::decode_result::OK)
          break;
        LogPrintf(0, "Overtime reply: %d\n", overtime ? 1 : 0);
        if (overtime && !Overtime) StartOvertime();
        break;
      }
      case network::TYPE_PING: Ping(buffer, n); break;
      default: UnknownPacket("Tick_SNIPER_CLIENT_PLAYING", type);
    }
  }

  // The spy's machine starts its round on our acceptance and at once sends snapshots of it. None
  // at all by now: the acceptance never reached it as this play's, and it still waits for one.
  if (!round_over && network::WaitingForPeerPlayTime()) {
    StartWait += dt;
    if (StartWait >= spy_server::RESULT_ANSWER_WAIT) {
      EndRoundWithoutResult("The Spy's round did not start, so the round does not count.");
      return;
    }
  }

  Replay(dt);
  if (round_over) {
    // The batches lost near the end come again just ahead of the result on the ordered stream,
    // already due: the frame that takes the result still plays them, as every frame of play does,
    // and the party is left as the round stood at this frame's replay time.
    UpdateWorld(dt);
    ToWaitingForResults();
    return;
  }
  PushLaserEvent(false);

  const double now = network::Clock();
  if (now - LastCameraSendTime > CAMERA_SEND_INTERVAL) {
    const vector_3 camera = GetNormalizedSniperCamera();
    network::sniper_camera_sample sample;
    sample.time = float(network::GetPlayTime());
    sample.track = camera.x;
    sample.pitch = camera.y;
    sample.yaw = camera.z;
    uint8_t packet[network::SNIPER_CAMERA_PACKET_SIZE];
    network::EncodeSniperCameraPacket(packet, sample);
    network::SendPacket(packet, sizeof packet, false);
    LastCameraSendTime = now;
  }

  if (character::character_data* target = ShotTarget()) {
    SniperClientTakeShot(target);
    return;
  }
  UpdateWorld(dt);
  DrawSniperModeOverlay();
}

void Tick_SNIPER_CLIENT_WAITING_FOR_RESULTS(float dt) {
  PROF_ZONE("Tick_SNIPER_CLIENT_WAITING_FOR_RESULTS");
  ASSERT(network::IsPeerConnected());
  if (match_ui::HandleDeferredGameStartPrompt(Owner(&Tick_SNIPER_CLIENT_WAITING_FOR_RESULTS))) return;
  // The player need not wait out a spy whose results do not come.
  if (match_ui::PromptQuitToMatchMenu()) return;
  uint8_t* buffer = ReceiveBuffer();
  while (const uint32_t n = network::ReceivePacket(buffer, RECEIVE_BUFFER_BYTES)) {
    const uint8_t type = buffer[0];
    if (type == network::TYPE_ESCAPE_TO_MATCH_MENU && ShotUnanswered()) {
      ShotRefused();
      return;
    }
    if (HandleEscape(type)) return;
    switch (type) {
      case network::TYPE_CHARACTER_STATE: network::ParseCharacterStatePacket(buffer, n); break;
      case network::TYPE_COMMANDS: network::QueueCommandsPacket(buffer, n); break;
      case network::TYPE_EFFECTS: QueueEffects(buffer, n); break;
      case network::TYPE_NEW_PLAY_ID: RefuseNewPlayID(buffer, n); break;
      case network::TYPE_PING: Ping(buffer, n); break;
      case network::TYPE_MISSION_WIN_COUNTDOWN: break;
      case network::TYPE_ROUND_EVENTS:
        if (!RoundEventsOfOurPlay(buffer, n)) break;
        SpyEventsRead = UnpackRoundEvents(buffer, n);
        ClientWaitingForRoundEvents = false;
        break;
      case network::TYPE_SNIPE_RESULT: {
        if (!IsOurPlay(buffer, n) || !ClientWaitingForResult || Pending.type) break;
        ASSERT(CharacterSniped);
        // The event first, so that it travels with our round events.
        PushRoundEvent("Snp", ObjectIDOf(CharacterSniped), 0, 0, round_event::NO_VALUE);
        if (LeftOverResult(ReadResult(buffer, n, type))) return;
        break;
      }
      case network::TYPE_SPY_MISSIONS_WIN:
      case network::TYPE_SPY_OUT_OF_TIME: {
        if (!IsOurPlay(buffer, n) || !ClientWaitingForResult || Pending.type) break;
        ASSERT(CharacterSniped);
        // The round ended on the spy's machine before the shot reached it.
        PushRoundEvent("Snl", ObjectIDOf(CharacterSniped), 0, 0, round_event::NO_VALUE);
        CharacterSniped = nullptr;
        if (LeftOverResult(ReadResult(buffer, n, type))) return;
        break;
      }
      case network::TYPE_BE_SPY:
      case network::TYPE_BE_SNIPER:
        AskDeferredStart(type, &Tick_SNIPER_CLIENT_WAITING_FOR_RESULTS, "waiting for results");
        break;
      default: UnknownPacket("Tick_SNIPER_CLIENT_WAITING_FOR_RESULTS", type);
    }
  }
  Replay(dt);
  UpdateWorld(dt);
  // The spy's events follow its result at once on the ordered stream, and the result counts only
  // when they name it too.
  if (SettlePendingResult(dt)) return;
  if (!ClientWaitingForRoundEvents && !ClientWaitingForResult) {
    PrepareRoundTimeline();
    GameState = SNIPER_CLIENT_RESULTS;
    DeferredGameStartPending = 0;
    return;
  }
  // "Waiting for game results..." pulsing at half the window's height.
  const float pulse = 0.7f + 0.15f * (std::sin(6.0f * float(GetTimeSeconds())) + 1.0f);
  const float colour[4] = {pulse, pulse, pulse, 1};
  match_ui::DrawTitleText("Waiting for game results...", float(WindowHeight) * 0.5f, colour);
}

void Tick_SNIPER_CLIENT_RESULTS(float dt) {
  PROF_ZONE("Tick_SNIPER_CLIENT_RESULTS");
  ASSERT(network::IsPeerConnected());
  if (match_ui::HandleDeferredGameStartPrompt(Owner(&Tick_SNIPER_CLIENT_RESULTS))) return;
  if (match_ui::PromptQuitToMatchMenu()) return;
  uint8_t* buffer = ReceiveBuffer();
  while (const uint32_t n = network::ReceivePacket(buffer, RECEIVE_BUFFER_BYTES)) {
    const uint8_t type = buffer[0];
    if (HandleEscape(type)) return;
    switch (type) {
      case network::TYPE_CHARACTER_STATE: network::ParseCharacterStatePacket(buffer, n); break;
      case network::TYPE_COMMANDS: network::QueueCommandsPacket(buffer, n); break;
      case network::TYPE_EFFECTS: QueueEffects(buffer, n); break;
      case network::TYPE_NEW_PLAY_ID: RefuseNewPlayID(buffer, n); break;
      case network::TYPE_PING: Ping(buffer, n); break;
      case network::TYPE_ROUND_EVENTS:
        if (RoundEventsOfOurPlay(buffer, n)) LogPrintf(0, "shouldn't get these packets here\n");
        break;
      case network::TYPE_SNIPE_RESULT:
      case network::TYPE_SPY_MISSIONS_WIN:
      case network::TYPE_SPY_OUT_OF_TIME:
        if (IsOurPlay(buffer, n)) LogPrintf(0, "shouldn't get these packets here\n");
        break;
      case network::TYPE_BE_SPY:
      case network::TYPE_BE_SNIPER:
        AskDeferredStart(type, &Tick_SNIPER_CLIENT_RESULTS, "showing results");
        break;
      default: UnknownPacket("Tick_SNIPER_CLIENT_RESULTS", type);
    }
  }
  Replay(dt);
  UpdateWorld(dt);
  match_ui::CommonResults(dt, SniperResultText(LastGameResult));
}

void Tick_SNIPER_CLIENT_STATE(float dt) {
  PumpJournalWriter();
  switch (GameState) {
    case SNIPER_CLIENT_SYNCING: Tick_SNIPER_CLIENT_SYNCING(dt); break;
    case SNIPER_CLIENT_ACCEPTING: Tick_SNIPER_CLIENT_ACCEPTING(dt); break;
    case SNIPER_CLIENT_WAITING_FOR_GAME_ID: Tick_SNIPER_CLIENT_WAITING_FOR_GAME_ID(dt); break;
    case SNIPER_CLIENT_PLAYING: Tick_SNIPER_CLIENT_PLAYING(dt); break;
    case SNIPER_CLIENT_WAITING_FOR_RESULTS: Tick_SNIPER_CLIENT_WAITING_FOR_RESULTS(dt); break;
    case SNIPER_CLIENT_RESULTS: Tick_SNIPER_CLIENT_RESULTS(dt); break;
    default: break;
  }
}

void SniperClientRenderUI() { PROF_ZONE("SniperClientRenderUI"); }
