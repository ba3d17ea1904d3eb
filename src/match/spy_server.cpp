/*
 * Drives the spy's machine through set-up, play and results, with one tick function per game
 * state. The set-up ticks show a chooser or a waiting text, send each choice to the sniper and
 * read at most one packet a frame, until the sniper's acceptance in SPY_SERVER_SYNCING starts
 * play. The play ticks advance clock and objects, drain the waiting packets, then judge whether
 * missions, time or a shot end the round. An ending sends the result and this machine's round
 * events, then waits for the sniper's events and marks before the results show. The ticks share
 * the wait flags, sound handles and fade timers, which ResetRound clears.
 */
#include "match/spy_server.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/camera.h"
#include "base/gamepad.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/random.h"
#include "base/utils.h"
#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/match_packets.h"
#include "match/match_play.h"
#include "match/player_control.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "match/spy_server_schedule.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/startup.h"
#include "situation/registry.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

using character::character_data;

// Handles of the two looping sounds, with 0 meaning not playing. FadeStep skips a handle of 0, and
// SpyServerStartPlaying expects this one to be 0 before it starts the loop.
uint32_t CrowdWallaSound = 0;
uint32_t ScreamSound = 0;
// The value of Now() when the shot was taken. The scream's delay and the waits in DyingOver count
// from it.
double ShotTime = 0;
uint8_t MissionWinCountdownActive = 0;
float MissionWinCountdownLeft = 0;
// Keeps the "MWp" event from being pushed on every frame of a pending win. Only the start of the
// countdown or a new round clears it, so a pending mission that falls back and returns pushes no
// second event.
uint8_t MissionWinPendingAnnounced = 0;
// This flag and the next are set when play starts and cleared when the sniper's marks and round
// events arrive, which may be before the round has ended. The results begin once both are 0.
uint8_t ServerWaitingForSuspects = 0;
uint8_t ServerWaitingForRoundEvents = 0;
float ResultsFadeTimer = 0;
// FadeStep waits until the timer is more than a second below this value, so FLT_MAX lets the first
// volume step through at once.
float ResultsFadeLastStep = FLT_MAX;
// The two newest accepted camera samples, each a time, a position and a direction. A time of 0
// means no sample yet, so the first one to come is taken whatever its time.
float SniperCameraTime = 0, PreviousSniperCameraTime = 0;
vector_3 SniperCameraPosition, PreviousSniperCameraPosition;
vector_3 SniperCameraDirection, PreviousSniperCameraDirection;

namespace {

constexpr uint32_t RECEIVE_BUFFER = 65536;
// One buffer serves every tick, and the next ReceivePacket writes over it. A handler has to take
// what it needs from the packet before the tick reads another.
uint8_t ReceiveBuffer[RECEIVE_BUFFER];

// When the shot character's dying animation was first seen over (-1 not yet).
double DyingOverSince = -1;
// Stays true after the first attempt at the scream, so a failed start, which leaves ScreamSound at
// 0, is not repeated each frame. HandleShot clears it for the next shot.
bool ScreamTried = false;

// The clock of this machine: the codec's, so that tests can move it.
double Now() { return network::Clock ? network::Clock() : GetTimeSeconds(); }

float PulsingRed(float out[4]) {
  // The sine moves between -1 and 1, so the red runs from 0.7 to 1.0. At 6 radians a second one
  // pulse takes a little over a second.
  const float pulse = 0.7f + 0.15f * (1.0f + std::sin(6.0f * float(Now())));
  out[0] = pulse;
  out[1] = out[2] = 0.2f;
  out[3] = 1.0f;
  return out[0];
}

// A packet this state does not expect comes from the peer: reported and dropped, never a check of
// ours.
void Unexpected(uint8_t type, const char* tick) {
  network::ProtocolError("%s: unknown packet type: %d\n", tick, int(type));
}

// A length of 0 means the encoder produced nothing, and then nothing is sent. Callers can
// therefore pass an encoder's result straight in.
void SendCoded(const uint8_t* packet, uint32_t len) {
  if (!len) return;
  verify(network::SendPacket(packet, int(len), true));
}

bool SendLevelPacket() {
  uint8_t packet[65536];
  const uint32_t len = network::EncodeLevelPacket(packet, sizeof packet, network::CurrentPlayID,
                                                  Level ? Level->MatchDuration : 0, network::LocalContentDigest());
  SendCoded(packet, len);
  return len != 0;
}

const char* LevelName() { return Level && Level->Name() ? Level->Name() : "<unnamed>"; }

// Gives a pointer into Level->GameTypes, or null without a level or with an index outside the
// list. The index is signed, so the negative case is tested before the cast to size_t.
game_type_entry* ActiveGameType() {
  if (!Level || Level->ActiveGameTypeIndex < 0 || size_t(Level->ActiveGameTypeIndex) >= Level->GameTypes.size())
    return nullptr;
  return &Level->GameTypes[Level->ActiveGameTypeIndex];
}

// Guards the places that dereference ActiveGameType() with no null check of their own: they may do
// so only after this returned true. It also demands that the global GameType agrees with the
// level's entry.
bool GameTypeConsistent() {
  const game_type_entry* t = ActiveGameType();
  const bool ok = t && t->Type == GameType;
  ASSERT_MESSAGE(ok, "(Level->ActiveGameTypeIndex < Level->GameTypes.size()) && "
                     "(Level->GameTypes[Level->ActiveGameTypeIndex].Type == GameType)");
  return ok;
}

// Leaves the index at uint32_t(-1), which is no row. The two mission ticks clamp anything past
// their list down to the last row, so after a reset their highlight begins on "Continue...".
void ResetChooserGlobals() {
  ChooserType = CHOOSER_NONE;
  ChooserIndex = uint32_t(-1);
  ChooserChosen = 0;
}

// ChooserStep moves the highlighted row, wrapping over n rows.
void StepChooser(uint32_t n) {
  if (!ChooserStep || !n) return;
  // The cast through int32_t turns an unset index back into -1, so a forward step lands on row 0.
  // The remainder can be negative: with 4 rows, row 0 and step -1 give -1, and adding 4 makes it
  // row 3, while row 3 and step 1 give 0.
  int64_t i = int64_t(int32_t(ChooserIndex)) + ChooserStep;
  i %= int64_t(n);
  if (i < 0) i += n;
  ChooserIndex = uint32_t(i);
  ChooserStep = 0;
  ChooserRepeatTimer = 0;  // a held direction repeats 0.3 s after this step
}

void PlayInformationSound() { zsoundPlay("content/sounds/Windows Information Bar.ogg", false, 1.0f, 0.0f, 1.0f); }

// The escapes the peer asks for; true when this side left the match.
bool HandleEscape(uint8_t type) {
  switch (type) {
    case network::TYPE_ESCAPE_TO_MAIN_MENU:
      match_ui::EscapeToMainMenu(false);
      return true;
    case network::TYPE_ESCAPE_TO_LOBBY:
      match_ui::EscapeToLobby(false);
      return true;
    case network::TYPE_ESCAPE_TO_LOBBY_CHOOSER:
      match_ui::EscapeToLobbyChooser(false);
      return true;
    case network::TYPE_ESCAPE_TO_MATCH_MENU:
      match_ui::EscapeToMatchMenu(true);
      return true;
    default:
      return false;
  }
}

// Settles the case where both players chose Spy, from the two client ids and the two play ids,
// without sending a further message. The winner ignores the packet. The loser drops its set-up,
// becomes Sniper and takes over the peer's play id unless that is 0. A packet that does not decode
// changes nothing.
void BeSniperTieBreak(const uint8_t* data, uint32_t size) {
  uint16_t peer_play = 0;
  if (network::DecodeBeSniperPacket(data, size, &peer_play) != network::decode_result::OK) return;
  if (network::WinsRoleTieBreak(network::GetClientID(), network::GetPeerClientID(), network::CurrentPlayID,
                                peer_play)) {
    LogPrintf(0, "Got be_sniper, won tiebreaker, ignoring.\n");
    return;
  }
  static const char* text =
      "Both players chose Spy at same time, but you lost the tiebreaker, so switching to Sniper.";
  LogPrintf(0, "%s\n", text);
  match_ui::ResetGameInput();
  match_ui::SetupForSniper();
  if (peer_play) network::SetPlayID(peer_play);
  match_ui::ShowModalMessage(text, "Oops!");
}

// The content of the two machines must be the same before a round is played on it.
bool ContentMatches(const network::content_digest& peer) {
  // When this returns false the match has already been left and the message box is up, so a caller
  // has to return at once and leave the round's state alone.
  if (peer == network::LocalContentDigest()) return true;
  network::ProtocolError("content digest of the peer differs from ours\n");
  LogPrintf(0, "%s\n", spy_server::CONTENT_MISMATCH_TEXT);
  match_ui::EscapeToMatchMenu(false);
  match_ui::ShowModalMessage(spy_server::CONTENT_MISMATCH_TEXT, spy_server::CONTENT_MISMATCH_TITLE);
  return false;
}

void RefusePeer(const char* why);

// Step 5 of a set-up frame: at most one packet. Returns false when the tick must end.
bool ReadOneSetupPacket(const char* tick) {
  const unsigned size = network::ReceivePacket(ReceiveBuffer, RECEIVE_BUFFER);
  // No packet is the usual case and lets the tick go on; false is kept for packets that moved this
  // machine to another state.
  if (!size) return true;
  const uint8_t type = ReceiveBuffer[0];
  // A copy, because the tie-break below can change GameState; comparing the two afterwards shows
  // whether it did.
  const uint32_t state = GameState;
  // These types are dropped without a report in whatever set-up state they arrive.
  if (type >= 1 && type <= 4) return true;
  if (HandleEscape(type)) return false;
  switch (type) {
    // A new play id is quietly ignored while the level is being chosen. In later set-up states it
    // falls through to the report at the end.
    case network::TYPE_NEW_PLAY_ID:
      if (state == SPY_SERVER_CHOOSE_LEVEL) return true;
      break;
    case network::TYPE_ACCEPT: {
      network::content_digest digest{};
      const network::decode_result r =
          network::DecodeAcceptPacket(ReceiveBuffer, size, network::CurrentPlayID, &digest);
      if (state != SPY_SERVER_SYNCING) {
        // A sniper that refused our level hands over its digest this way as it leaves: the match
        // ends here with the same word, whatever step the set-up has reached.
        if (r == network::decode_result::OK && !ContentMatches(digest)) return false;
        // Outside SPY_SERVER_SYNCING an acceptance with matching content, or one that does not
        // decode, starts nothing and is reported as unexpected.
        break;
      }
      if (r == network::decode_result::OTHER_PLAY) return true;  // keep waiting
      // Our play, but damaged: the sniper believes it accepted, so waiting would leave both
      // sides stuck. Nothing of the round has started yet.
      if (r == network::decode_result::DAMAGED) {
        RefusePeer("damaged acceptance");
        return false;
      }
      if (!ContentMatches(digest)) return false;
      // The game id is confirmed to the lobby and the characters are looked up before play begins.
      // SpyServerStartPlaying changes the state, so false is returned to keep the set-up tick from
      // drawing its waiting text over it.
      verify(match_ui::ConfirmGameIDToLobby(network::CurrentPlayID, CurrentGameID));
      situations::FindAllCharacters();
      SpyServerStartPlaying();
      return false;
    }
    case network::TYPE_BE_SPY:
      // The comparison relies on the numeric order of the states: those up to
      // SPY_SERVER_PICK_MISSION_DATA count as still choosing. A state inserted into the
      // enumeration has to respect that. The role packets are answered only in this range and
      // reported after it.
      if (state <= SPY_SERVER_PICK_MISSION_DATA) {
        LogPrintf(0, "Got be_spy, and we are.\n");
        return true;
      }
      break;
    case network::TYPE_BE_SNIPER:
      if (state <= SPY_SERVER_PICK_MISSION_DATA) {
        BeSniperTieBreak(ReceiveBuffer, size);
        // A lost tie-break has made this machine the Sniper and changed the state, so false ends
        // the spy's tick. A won one leaves the state as it was and the tick goes on.
        return GameState == state;
      }
      break;
    case network::TYPE_PING:
      match_ui::HandlePingPacket(ReceiveBuffer, size);
      return true;
    default:
      break;
  }
  Unexpected(type, tick);
  return true;
}

// Steps 1 to 3 of a set-up frame; false when the Escape question took the frame.
bool SetupPrologue() {
  ASSERT(network::IsPeerConnected());
  if (match_ui::PromptQuitToMatchMenu()) return false;
  match_ui::DrawHeadline(nullptr, "playing");
  return true;
}

void DrawWaitingTexts(const char* line) {
  float red[4];
  PulsingRed(red);
  // The lines hang from 80% of the window's height, each one title line lower: with a height of
  // 1000 and a font height of 24 they stand at 800, 776 and 752. The last is where the settings
  // panel begins, if one is installed.
  const float h = float(WindowHeight);
  match_ui::DrawTitleText("You are the Spy.", 0.8f * h, red);
  const float fh = TimesBoldFont24.GetHeight();
  match_ui::DrawTitleText(line, 0.8f * h - fh, red);
  if (SelectedGameInfoPanel) SelectedGameInfoPanel(0, 0.8f * h - 2 * fh, true);
}

// The missions' rows of a chooser: which mission each row is.
std::vector<situations::situation*> MissionRows(bool selected_only) {
  // Rows keep the order of situations::Missions, and a row's number is its index here, with
  // "Continue..." one past the end. The list is rebuilt every frame, yet rows stay put while being
  // ticked: one tick lists by `available` and toggles `selected`, the other lists by `selected`
  // and toggles `enabled`.
  std::vector<situations::situation*> rows;
  for (uint32_t i = 0; i < situations::NumMissions; ++i) {
    situations::situation* m = situations::Missions[i];
    if (!m) continue;
    if (selected_only ? m->selected : m->available) rows.push_back(m);
  }
  return rows;
}

uint32_t CountSelected() {
  uint32_t n = 0;
  for (uint32_t i = 0; i < situations::NumMissions; ++i) n += situations::Missions[i]->selected ? 1 : 0;
  return n;
}
uint32_t CountEnabled() {
  uint32_t n = 0;
  for (uint32_t i = 0; i < situations::NumMissions; ++i) n += situations::Missions[i]->enabled ? 1 : 0;
  return n;
}

std::string PrefixCode(const situations::situation* m, char suffix) {
  // Takes exactly two characters of the prefix, so the code has three: a prefix of "ab" with
  // suffix 's' gives "abs". The suffix tells a selected mission ('s') from an enabled one ('e').
  std::string code(m->prefix, m->prefix + 2);
  code += suffix;
  return code;
}

// Draws the checkbox chooser of states 22 and 23.
void DrawMissionChooser(float dt, const char* title, const std::vector<situations::situation*>& rows, bool checkboxes,
                        bool ticked_by_enabled, bool continue_ok) {
  std::vector<const char*> texts;
  std::vector<uint8_t> flags;
  for (situations::situation* m : rows) {
    texts.push_back(m->GetName(false));
    // A mission row carries 1, or 3 when it is ticked. "Continue..." carries 1, or 0 while the
    // number of ticked missions is wrong.
    uint8_t f = 1;
    if (checkboxes && (ticked_by_enabled ? m->enabled : m->selected)) f |= 2;
    flags.push_back(f);
  }
  texts.push_back("Continue...");
  flags.push_back(continue_ok ? 1 : 0);
  const uint32_t n = uint32_t(texts.size());
  const char* description = "";
  // An index past the missions means "Continue..." or no row, and neither has a help text. The
  // hint is then shown only while the count is wrong.
  if (ChooserIndex < rows.size())
    description = rows[ChooserIndex]->GetHelp();
  else if (!continue_ok)
    description = "Please choose the correct number of missions.";
  ChooserType = CHOOSER_LIST;
  match_ui::ListChooser(dt, title, n, texts.data(), description, checkboxes ? 0x40u : 0u, flags.data());
}

// Seconds this machine has waited in SPY_SERVER_WAITING_FOR_RESULTS for the sniper's answer to the
// result; only the state's own frames count, so a box over the game (a connection problem) does not.
float AnswerWait = 0;

// Restarts the answer's timeout and moves to the waiting state. GameState is assigned directly, so
// no state packet goes out; the callers have already sent the result packet.
void WaitForAnswer() {
  AnswerWait = 0;
  GameState = SPY_SERVER_WAITING_FOR_RESULTS;
}

// The tallies of a result this machine sent; taken back when the round ends without results.
void CountResult(uint32_t result, int by) {
  // Any `by` above 0 adds one and anything else takes one back, stopping at 0 so that the unsigned
  // tallies cannot wrap. Results 5 (spy shot) and 6 (out of time) count for the sniper, 7
  // (civilian shot) and 8 (missions accomplished) for the spy. Other values, such as the 0 of a
  // cancelled round, count nothing.
  const auto add = [by](uint32_t& n) { n = by > 0 ? n + 1 : (n ? n - 1 : 0); };
  switch (result) {
    case 5: add(SessionResultCounts[2]), add(PairingSniperWins); break;
    case 6: add(SessionResultCounts[1]), add(PairingSniperWins); break;
    case 7: add(SessionResultCounts[3]), add(PairingSpyWins); break;
    case 8: add(SessionResultCounts[0]), add(PairingSpyWins); break;
    default: break;
  }
}

// The round ends here without results, as it does on the sniper's machine, which never read the
// result: neither side counts it, and the player is told why. The sniper is told to leave too
// unless it already has (`peer_told`).
void EndRoundWithoutResults(bool peer_told, const char* why) {
  LogPrintf(0, "Round ended without results: %s\n", why);
  // The tally has to be taken back before LastGameResult is cleared, because CountResult picks the
  // counters by it.
  CountResult(LastGameResult, -1);
  LastGameResult = 0;
  if (!peer_told && network::IsPeerConnected()) {
    const uint8_t packet = network::TYPE_ESCAPE_TO_MATCH_MENU;
    verify(network::SendPacket(&packet, 1, true));
  }
  // As an escape the peer asked for: nothing more is sent, and the lobby client goes back to the
  // match, so that the next round can be set up.
  match_ui::EscapeToMatchMenu(true);
  match_ui::ShowModalMessage(why, "Round Ended");
}

// The round's end by time or missions: the result's event, this machine's round events, the wait.
void EndRound(const char* code) {
  // The event must be pushed before the packing, or the buffer sent to the sniper would lack the
  // round's end. The result packet and the tally are the caller's work and come before this call.
  PushRoundEvent(code, 0, 0, 0, round_event::NO_VALUE);
  round_events_buffer* buffer = new round_events_buffer;
  PackRoundEvents(*buffer);
  SendRoundEventsBuffer(*buffer);
  delete buffer;
  // Starts the ten seconds over which FadeStep lowers the loops in the waiting and results states.
  ResultsFadeTimer = 10.0f;
  ResultsFadeLastStep = FLT_MAX;
  WaitForAnswer();
}

// Used for all three endings. Each result carries the spy's net id; spy_hit can be true only for
// the snipe result, as the time and mission endings pass false.
void SendResultPacket(uint8_t type, bool spy_hit) {
  uint8_t packet[1024];
  const uint32_t len = network::EncodeRoundResultPacket(packet, sizeof packet, type, network::CurrentPlayID,
                                                        network::ObjectIDToNetID(SpyID), spy_hit);
  SendCoded(packet, len);
}

// Sends the match time at which the countdown ends, not the seconds left: started at 100, it says
// 110. The 10 has to stay equal to the value Tick_SPY_SERVER_PLAYING gives
// MissionWinCountdownLeft.
void SendCountdownPacket() {
  uint8_t packet[256];
  SendCoded(packet, network::EncodeMissionWinCountdownPacket(packet, sizeof packet, network::CurrentPlayID,
                                                             MatchTime + 10.0f));
}

void DrawCentreText(const char* text, const float rgba[4]) {
  match_ui::DrawTitleText(text, float(WindowHeight / 2), rgba);
}

void RoundEventsPacket(const uint8_t* data, uint32_t size, bool assert_waiting) {
  uint16_t play = 0;
  // Events of another play are ignored, so a late packet from an earlier round cannot end this
  // round's wait.
  if (!GetRoundEventsPlayID(data, size, &play) || play != network::CurrentPlayID) return;
  // True is passed only from SPY_SERVER_WAITING_FOR_RESULTS, where a second packet of the same
  // play trips the assertion. During play the flag may already have been cleared by an earlier
  // packet.
  if (assert_waiting) ASSERT(ServerWaitingForRoundEvents);
  // A damaged packet still ends the wait: the round then shows this machine's events only.
  UnpackRoundEvents(data, size);
  ServerWaitingForRoundEvents = 0;
}

void SuspectsPacket(const uint8_t* data, uint32_t size, bool assert_waiting) {
  uint16_t play = 0;
  uint8_t type = 0;
  // Only the header is read first, which separates the two cases: marks of another play leave the
  // wait alone, while marks of this play end it even when their body is damaged.
  if (!network::PeekCodedHeader(data, size, &type, &play) || play != network::CurrentPlayID) return;
  if (assert_waiting) ASSERT(ServerWaitingForSuspects);
  // Damaged marks are dropped (and counted) but still end the wait.
  network::DecodeSuspectsPacket(data, size, network::CurrentPlayID);
  ServerWaitingForSuspects = 0;
}

// Leaves the match over something the peer sent that cannot be acted on.
void RefusePeer(const char* why) {
  network::ProtocolError("%s\n", why);
  LogPrintf(0, "Match ended: %s\n", why);
  // The false says that the escape starts on this machine. EndRoundWithoutResults passes true, for
  // an escape treated as the peer's.
  match_ui::EscapeToMatchMenu(false);
  match_ui::ShowModalMessage("The other player's game sent something that cannot be played; the match has ended.",
                             "Match Ended");
}

// A shot this machine cannot act on ends the match, and both players are told it was the shot:
// here by this box, on the sniper's machine by its own, which the escape that ends the match there
// brings up while the shot is unanswered.
void RefuseShot(const char* why) {
  network::ProtocolError("shot refused: %s\n", why);
  LogPrintf(0, "Match ended: the Sniper's shot was refused: %s\n", why);
  match_ui::EscapeToMatchMenu(false);
  // The fixed text takes about 130 characters and the longest reason fewer than 64, so the whole
  // message fits.
  char text[256];
  snprintf(text, sizeof text,
           "The Sniper's game sent a shot that cannot be played (%s), so it was refused and the match has ended. "
           "The round counts for nobody.",
           why);
  match_ui::ShowModalMessage(text, spy_server::SHOT_REFUSED_TITLE);
}

// Packet 15 in SPY_SERVER_PLAYING. Where the sniper's camera last pointed is not asked
// (spy_server.h): a whole shot at somebody of the party is taken.
void HandleShot(const uint8_t* data, uint32_t size) {
  uint8_t net_id = 0;
  bool deferred = false;
  const network::decode_result r = network::DecodeShotPacket(data, size, network::CurrentPlayID, &net_id, &deferred);
  // A shot from another play is dropped without a word and the round goes on; one that belongs to
  // this play but does not decode ends the match.
  if (r == network::decode_result::OTHER_PLAY) return;
  if (r != network::decode_result::OK) {
    RefuseShot("it arrived damaged");
    return;
  }
  character_data* target = spy_server::ResolveShotTarget(net_id);
  if (!target) {
    char why[64];
    snprintf(why, sizeof why, "net id %u names nobody of this party", unsigned(net_id));
    RefuseShot(why);
    return;
  }
  CharacterSniped = target;
  if (!deferred)
    zsoundPlay("content/sounds/silencer.wav", false, match_ui::EndgameSoundEffectsDamping(), 0.0f, 1.0f);
  else
    network::PlaySound("content/sounds/silencer.wav", false, 1.0f, 0.0f, 1.0f, true);
  network::PlaySound("content/sounds/sniper-glass.ogg", false, 1.0f, 0.0f, 1.0f, true);

  spy_server::StopAndKillShotCharacter(target);
  // The time of the shot and the two markers are set together, so that DyingOver and the scream
  // start fresh for this shot and not from one in an earlier round.
  ShotTime = Now();
  DyingOverSince = -1;
  ScreamTried = false;
  network::StopSound(CrowdWallaSound);
  // The handle is cleared along with the sound: FadeStep would otherwise set the volume of a
  // stopped loop, and the next SpyServerStartPlaying would trip its assertion.
  CrowdWallaSound = 0;
  GameState = SPY_SERVER_SNIPED;
}

// Whether the shot character's dying is over: its dead pose plays, or (when that never comes)
// its dying animation ended a moment ago, or it has been too long.
bool DyingOver(character_data* target) {
  // Without an animated model there is no dying to wait for, so the round can end at once.
  animation::animated_model* am = animation::GetSubsystem(target->Object);
  if (!am) return true;
  // The dead pose is queued with the tag of the core_deads list by StopAndKillShotCharacter.
  // Finding that tag on the playing animation means the dying animation has run out.
  if (!character::core_deads.empty() && am->playing.type == animation::ListTag(character::core_deads)) return true;
  const double since = Now() - ShotTime;
  if (since >= spy_server::SNIPED_LONGEST_WAIT) {
    LogPrintf(0, "Sniped character never reached its dead pose; ending the round.\n");
    return true;
  }
  // A tag of 0 stands for an empty list, and `dying` is then false.
  const uint32_t dies = character::core_dies.empty() ? 0 : animation::ListTag(character::core_dies);
  const bool dying = dies && animation::IsPlayingOrQueuedType(am, dies);
  double& over_since = DyingOverSince;
  // While the dying animation plays or is queued, or the shot is still recent, the fallback's
  // timer is held back. The animation must then be absent for a full SNIPED_FALLBACK_DELAY, so
  // with a delay of D this way out opens no earlier than 2D after the shot.
  if (dying || since < spy_server::SNIPED_FALLBACK_DELAY) {
    over_since = -1;
    return false;
  }
  // The timer also restarts when it lies ahead of Now(), so a clock that was moved back cannot
  // stretch the wait.
  if (over_since < 0 || over_since > Now()) over_since = Now();
  if (Now() - over_since >= spy_server::SNIPED_FALLBACK_DELAY) {
    LogPrintf(0, "Sniped character's dying animation is over without its dead pose; ending the round.\n");
    over_since = -1;
    return true;
  }
  return false;
}

// The match clock runs on the play clock, as the sniper's does (it follows ours): a frame longer
// than the game's longest step, or a box that held this game still, does not leave it behind the
// sniper's. The round then ends when both clocks say so, and every round event, whichever machine
// recorded it, is stamped on the one clock the timeline orders them by. It never runs slower than
// the frames either.
float MatchClockStep(float dt) {
  // With the play clock at 30.5, MatchTime at 30.0 and dt 0.1, the step is 0.5 and catches up at
  // once. If the match clock is only 0.05 behind, or ahead, the step is dt.
  const float behind = float(network::GetPlayTime()) - MatchTime;
  return behind > dt ? behind : dt;
}

void FadeStep(float dt) {
  ResultsFadeTimer -= dt;
  // Sends a volume about once a second instead of every frame. If the first step goes out at 9.98
  // (volume 0.998), the next waits until the timer is below 8.98. Under 0.1 no more steps are
  // sent.
  if (ResultsFadeTimer >= 0.1f && ResultsFadeTimer < ResultsFadeLastStep - 1.0f) {
    const float v = std::max(ResultsFadeTimer / 10.0f, 0.0f);
    // Only the loops that play: a round out of time never started the scream, a shot stopped the
    // crowd (a step for either named no sound, and the sniper's machine logged each as bad).
    if (ScreamSound) network::SetSoundVolume(ScreamSound, v);
    if (CrowdWallaSound) network::SetSoundVolume(CrowdWallaSound, v);
    ResultsFadeLastStep = ResultsFadeTimer;
  }
}

void FlushStreams() {
  network::FlushCommandsPacket(false);
  network::FlushEffectsPacket(false);
}

// Remembers that the peer started a new game and asks the player about it. The question is tagged
// with the address of the running tick, and that tick passes the same address to
// HandleDeferredGameStartPrompt on later frames. It is meant for the waiting and results states
// only; any state but SPY_SERVER_RESULTS gets the waiting tick's tag.
void DeferredStart(uint8_t type, const char* log_text) {
  LogPrintf(0, "%s", log_text);
  DeferredGameStartType = type;
  DeferredGameStartPending = 1;
  match_ui::AskYesNo(type == network::TYPE_BE_SPY ? "Other player started game as Sniper, play as Spy now?"
                                                  : "Other player started game as Spy, play as Sniper now?",
                     uintptr_t(GameState == SPY_SERVER_RESULTS ? &Tick_SPY_SERVER_RESULTS
                                                               : &Tick_SPY_SERVER_WAITING_FOR_RESULTS));
}

// The frame's input as the scheduler reads it: the pause, the pad's stick, the view's axes and the
// floor under the mouse.
void ReadFrameInput() {
  spy_server::frame_input& in = spy_server::FrameInput;
  in.paused = FramePaused != 0;
  // Cleared first, so a menu being opened, a change of device or a null stick leaves the spy
  // standing instead of walking on with the last frame's direction.
  in.stick_x = in.stick_y = 0;
  // The stick steers the in-play menu while it is open, never the spy behind it.
  if (OnTopMenu == 0 && ActiveInputDevice == GAMEPAD_ACTIVE)
    if (const float* ls = Joysticks.LeftStick(-1)) {
      in.stick_x = ls[0];
      in.stick_y = ls[1];
    }
  in.camera_right = Camera.Frame.GetColumn(0);
  in.camera_back = Camera.Frame.GetColumn(2);
  in.spy_camera = CameraMode == 1;
  in.cursor_point = MouseGroundPoint;
  // A click that hit a character is not an order to walk; holding the button down is passed on
  // separately.
  in.walk_clicked = LeftButtonPressed && ClickedNoCharacter;
  in.walk_held = LeftDragged != 0;
}

// The decoder's result is not looked at. Callers take an id of 0 as none and keep the current play
// id.
uint16_t RawPlayID(const uint8_t* data, uint32_t size) {
  uint16_t id = 0;
  network::DecodeNewPlayIDPacket(data, size, &id);
  return id;
}

}  // namespace

// --- set-up ---

void SpyServerSetGameState(uint32_t NewGameState) {
  ASSERT(NewGameState < NUM_GAME_STATES);
  if (NewGameState >= NUM_GAME_STATES) return;
  GameState = NewGameState;
  uint8_t packet[256];
  SendCoded(packet, network::EncodeGameStatePacket(packet, sizeof packet, network::CurrentPlayID, NewGameState));
}

void Tick_SPY_SERVER_CHOOSE_LEVEL(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_CHOOSE_LEVEL");
  if (!SetupPrologue()) return;
  ChooserType = CHOOSER_LEVEL;
  if (level* l = match_ui::ChooseLevel(dt, "Spy, Choose Level")) {
    level::SetLevel(l);
    ASSERT(Level);
    LogPrintf(0, "Chose level %s\n", LevelName());
    // The characters are reset for the new level before anything is sent. The level packet then
    // goes out ahead of the state packet, so the level is announced before the step that depends
    // on it.
    character::ResetCharactersForLevel();
    SendLevelPacket();
    // The game type list starts on its first row, while the mission lists start on "Continue..."
    // through ResetChooserGlobals.
    ChooserIndex = 0;
    SpyServerSetGameState(SPY_SERVER_CHOOSE_GAME_TYPE);
    return;
  }
  DrawSetupProgress(dt, GameState);
  ReadOneSetupPacket("Tick_SPY_SERVER_CHOOSE_LEVEL");
}

void Tick_SPY_SERVER_CHOOSE_GAME_TYPE(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_CHOOSE_GAME_TYPE");
  if (!SetupPrologue()) return;
  ASSERT(Level);
  // A frame that cannot act still shows where the set-up stands.
  if (!Level) {
    DrawSetupProgress(dt, GameState);
    return;
  }
  const uint32_t NumTypes = uint32_t(Level->GameTypes.size());
  // A level with a single game type needs no question: the type counts as chosen and is handled
  // below in this same frame.
  if (NumTypes == 1) {
    ChooserChosen = 1;
    ChooserIndex = 0;
  } else if (!ChooserChosen && NumTypes > 1) {
    ChooserType = CHOOSER_LIST;
    // StepChooser wraps the index only when there is a step to take, so it is brought into range
    // here first. The lookup of the description below depends on that.
    if (ChooserIndex >= NumTypes) ChooserIndex = NumTypes - 1;
    StepChooser(NumTypes);
    std::vector<const char*> rows;
    for (const game_type_entry& t : Level->GameTypes) rows.push_back(t.Text.c_str());
    static const char* kinds[3] = {
        "Sniper knows the set of missions the Spy will try to accomplish.  This is the recommended game type for "
        "beginning players.",
        "Spy starts by picking a subset of the available missions to accomplish.  This game type is balanced for "
        "advanced players.",
        "Spy must accomplish a subset of the missions, but can pick which missions opportunistically during play.  "
        "This type is hardest for the Sniper."};
    const uint32_t kind = Level->GameTypes[ChooserIndex].Type;
    std::vector<uint8_t> flags(NumTypes, 1);
    match_ui::ListChooser(dt, "Choose Game Type", NumTypes, rows.data(), kind < 3 ? kinds[kind] : "", 0,
                          flags.data());
  }
  if (ChooserChosen) {
    ASSERT_MESSAGE(ChooserIndex < NumTypes, "ChooserIndex < NumTypes");
    if (ChooserIndex >= NumTypes) {
      ChooserChosen = 0;
      DrawSetupProgress(dt, GameState);
      return;
    }
    // The active type has to be set before the consistency check and before Parameter2 is read for
    // the next state.
    Level->SetActiveGameType(ChooserIndex);
    GameTypeConsistent();
    const game_type_entry& t = Level->GameTypes[ChooserIndex];
    LogPrintf(0, "Chose game type: %s\n", t.Text.c_str());
    uint8_t packet[256];
    SendCoded(packet, network::EncodeGameTypePacket(packet, sizeof packet, network::CurrentPlayID, ChooserIndex,
                                                    NumTypes));
    ResetChooserGlobals();
    // Parameter2 is the number of missions to make available. With 4 of 7 the spy first picks
    // which 4; with 7 of 7 there is nothing to leave out and that step is skipped.
    SpyServerSetGameState(t.Parameter2 < Level->Missions.size() ? SPY_SERVER_CHOOSE_SELECTED_MISSIONS
                                                                 : SPY_SERVER_CHOOSE_ENABLED_MISSIONS);
    DrawSetupProgress(dt, GameState);
    return;
  }
  DrawSetupProgress(dt, GameState);
  ReadOneSetupPacket("Tick_SPY_SERVER_CHOOSE_GAME_TYPE");
}

void Tick_SPY_SERVER_CHOOSE_SELECTED_MISSIONS(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_CHOOSE_SELECTED_MISSIONS");
  if (!SetupPrologue()) return;
  ASSERT(Level);
  ASSERT(GameType != game_types::GAME_TYPE_INVALID);
  if (!Level || !GameTypeConsistent()) {
    DrawSetupProgress(dt, GameState);
    return;
  }
  const game_type_entry& t = *ActiveGameType();
  const std::vector<situations::situation*> rows = MissionRows(false);
  const uint32_t NumAvailableMissions = uint32_t(rows.size());
  char title[128];
  snprintf(title, sizeof title, "Make Only %u of %u Missions Available", t.Parameter2,
           uint32_t(Level->Missions.size()));
  // Row NumAvailableMissions is "Continue...". An index left over from another list, or the unset
  // one, is pulled back to it.
  if (ChooserIndex > NumAvailableMissions) ChooserIndex = NumAvailableMissions;

  if (ChooserChosen) {
    ASSERT_MESSAGE(ChooserIndex < NumAvailableMissions + 1, "ChooserIndex < NumAvailableMissions+1");
    ChooserChosen = 0;
    if (ChooserIndex < NumAvailableMissions) {
      // Only `selected` flips here, and the packet with the missions is not sent until the next
      // state ends. With Parameter2 at 0 the rows cannot be ticked.
      if (t.Parameter2 != 0) rows[ChooserIndex]->selected = !rows[ChooserIndex]->selected;
    } else {
      // A mission that is not selected must not stay enabled: it would have no row in the next
      // step, yet CountEnabled would still count it.
      for (uint32_t i = 0; i < situations::NumMissions; ++i)
        if (!situations::Missions[i]->selected) situations::Missions[i]->enabled = 0;
      // The count must match exactly. With Parameter2 at 4, both 3 and 5 ticked missions only play
      // the information sound and leave the chooser open.
      if (CountSelected() == t.Parameter2) {
        for (uint32_t i = 0; i < situations::NumMissions; ++i) {
          situations::situation* m = situations::Missions[i];
          if (!m->selected) continue;
          PushLoadoutEvent(PrefixCode(m, 's').c_str(), m);
          LogPrintf(0, "Mission selected: %s\n", m->GetName(false));
        }
        ChooserType = CHOOSER_NONE;
        SpyServerSetGameState(SPY_SERVER_CHOOSE_ENABLED_MISSIONS);
        DrawSetupProgress(dt, GameState);
        return;
      }
      PlayInformationSound();
    }
    if (ChooserType != CHOOSER_NONE)
      DrawMissionChooser(dt, title, rows, true, false, CountSelected() == t.Parameter2);
    // Toggling a row is not the end of the step: the progress line must not blink off.
    DrawSetupProgress(dt, GameState);
    return;
  }
  StepChooser(NumAvailableMissions + 1);
  DrawMissionChooser(dt, title, rows, true, false, CountSelected() == t.Parameter2);
  DrawSetupProgress(dt, GameState);
  ReadOneSetupPacket("Tick_SPY_SERVER_CHOOSE_SELECTED_MISSIONS");
}

void Tick_SPY_SERVER_CHOOSE_ENABLED_MISSIONS(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_CHOOSE_ENABLED_MISSIONS");
  if (!SetupPrologue()) return;
  ASSERT(Level);
  ASSERT(GameType != game_types::GAME_TYPE_INVALID);
  if (!Level || !GameTypeConsistent()) {
    DrawSetupProgress(dt, GameState);
    return;
  }
  const game_type_entry& t = *ActiveGameType();
  const std::vector<situations::situation*> rows = MissionRows(true);
  const uint32_t NumSelectedMissions = uint32_t(rows.size());
  // n is how many missions must be enabled before "Continue..." passes, and 0 turns the list into
  // a review without checkboxes or toggling. PICK with Parameter1 at 3 needs exactly 3; KNOWN with
  // Parameter1 equal to the number of selected missions gives 0.
  uint32_t n = 0;
  char title[128];
  switch (GameType) {
    case game_types::KNOWN:
      if (t.Parameter1 == NumSelectedMissions) {
        n = 0;
        snprintf(title, sizeof title, "Review Missions");
      } else {
        n = t.Parameter1;
        if (n >= 2) {
          snprintf(title, sizeof title, "Choose Only %u Missions", n);
        } else {
          ASSERT(n == 1);
          snprintf(title, sizeof title, "Choose Only 1 Mission");
        }
      }
      break;
    case game_types::PICK:
      n = t.Parameter1;
      snprintf(title, sizeof title, "Choose %u Missions", n);
      break;
    default:
      n = 0;
      snprintf(title, sizeof title, "Review Available Missions");
      break;
  }
  if (ChooserIndex > NumSelectedMissions) ChooserIndex = NumSelectedMissions;
  // Counts afresh at each call, so a row toggled earlier in the same frame is already included
  // when the chooser is drawn.
  auto continue_ok = [&] { return n == 0 || CountEnabled() == n; };

  if (ChooserChosen) {
    ASSERT_MESSAGE(ChooserIndex < NumSelectedMissions + 1, "ChooserIndex < NumSelectedMissions+1");
    ChooserChosen = 0;
    if (ChooserIndex < NumSelectedMissions) {
      if (n != 0) rows[ChooserIndex]->enabled = !rows[ChooserIndex]->enabled;
    } else {
      if (GameType == game_types::KNOWN || GameType == game_types::ANY)
        for (uint32_t i = 0; i < situations::NumMissions; ++i)
          situations::Missions[i]->enabled = situations::Missions[i]->selected;
      if (continue_ok()) {
        for (uint32_t i = 0; i < situations::NumMissions; ++i) {
          situations::situation* m = situations::Missions[i];
          if (!m->enabled) continue;
          PushLoadoutEvent(PrefixCode(m, 'e').c_str(), m);
          LogPrintf(0, "Mission enabled: %s\n", m->GetName(false));
        }
        ChooserType = CHOOSER_NONE;
        // The packet is encoded here because the enabled flags are now final and the characters
        // have been set up. The state packet follows it.
        verify(match_ui::SetupChooseCharacters());
        uint8_t packet[65536];
        SendCoded(packet, network::EncodeMissionsPacket(packet, sizeof packet, network::CurrentPlayID));
        SpyServerSetGameState(SPY_SERVER_CHOOSE_SPY);
        DrawSetupProgress(dt, GameState);
        return;
      }
      PlayInformationSound();
    }
    if (ChooserType != CHOOSER_NONE) DrawMissionChooser(dt, title, rows, n != 0, true, continue_ok());
    DrawSetupProgress(dt, GameState);
    return;
  }
  StepChooser(NumSelectedMissions + 1);
  DrawMissionChooser(dt, title, rows, n != 0, true, continue_ok());
  DrawSetupProgress(dt, GameState);
  ReadOneSetupPacket("Tick_SPY_SERVER_CHOOSE_ENABLED_MISSIONS");
}

void Tick_SPY_SERVER_CHOOSE_SPY(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_CHOOSE_SPY");
  if (!SetupPrologue()) return;
  ChooserType = CHOOSER_CHARACTER;
  if (character_data* cd = match_ui::ChooseCharacter(dt, "Choose Spy")) {
    SpyID = cd->Object->ID;
    cd->is_ai_controlled = false;
    ChooserIndex = 0;
    // Each mission gets one BeginPickMissionData before its first TickPickMissionData. Mission 0
    // has it here, before the state changes, and the next state's tick does the same for each
    // later mission.
    situations::MissionDataBeingPicked = 0;
    ASSERT(situations::MissionDataBeingPicked < situations::NumMissions);
    if (situations::NumMissions) situations::Missions[0]->BeginPickMissionData();
    SpyServerSetGameState(SPY_SERVER_PICK_MISSION_DATA);
    return;
  }
  DrawCastPanel();
  DrawSetupProgress(dt, GameState);
  ReadOneSetupPacket("Tick_SPY_SERVER_CHOOSE_SPY");
}

void Tick_SPY_SERVER_PICK_MISSION_DATA(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_PICK_MISSION_DATA");
  ASSERT(network::IsPeerConnected());
  match_ui::DrawHeadline(nullptr, "playing");
  if (match_ui::PromptQuitToMatchMenu()) return;
  ASSERT(situations::MissionDataBeingPicked < situations::NumMissions);
  // The range is tested first, so with no missions at all nothing is indexed. A true from
  // TickPickMissionData means this mission has its data and the next one can begin.
  if (situations::MissionDataBeingPicked < situations::NumMissions &&
      situations::Missions[situations::MissionDataBeingPicked]->TickPickMissionData(dt)) {
    ++situations::MissionDataBeingPicked;
    if (situations::MissionDataBeingPicked >= situations::NumMissions) {
      // The sniper is told SPY_SERVER_SYNCING even if the lobby cannot take the play id yet. In
      // that case only this machine steps into SPY_SERVER_WAITING_FOR_GAME_ID, and the cast is
      // held back until the id has gone out.
      SpyServerSetGameState(SPY_SERVER_SYNCING);
      if (match_ui::SendPlayIDToLobby(network::CurrentPlayID, CurrentGameID, false))
        SpyServerSendCastPacket();
      else
        GameState = SPY_SERVER_WAITING_FOR_GAME_ID;
      return;
    }
    situations::Missions[situations::MissionDataBeingPicked]->BeginPickMissionData();
  }
  DrawCastPanel();
  DrawSetupProgress(dt, GameState);
  ReadOneSetupPacket("Tick_SPY_SERVER_PICK_MISSION_DATA");
}

void Tick_SPY_SERVER_WAITING_FOR_GAME_ID(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_WAITING_FOR_GAME_ID");
  if (!SetupPrologue()) return;
  // Shows the step of SPY_SERVER_SYNCING, the state the sniper has already been told.
  DrawSetupProgress(dt, SPY_SERVER_SYNCING);
  if (!ReadOneSetupPacket("Tick_SPY_SERVER_WAITING_FOR_GAME_ID")) return;
  // A packet may have changed the state, and then the cast must not be sent from here.
  if (GameState != SPY_SERVER_WAITING_FOR_GAME_ID) return;
  // Tried again every frame until it succeeds. The move to SPY_SERVER_SYNCING is a plain
  // assignment because that state was announced when the mission data was finished.
  if (match_ui::SendPlayIDToLobby(network::CurrentPlayID, CurrentGameID, false)) {
    SpyServerSendCastPacket();
    GameState = SPY_SERVER_SYNCING;
  }
  DrawWaitingTexts("Waiting for the server...");
}

void Tick_SPY_SERVER_SYNCING(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_SYNCING");
  if (!SetupPrologue()) return;
  DrawSetupProgress(dt, GameState);
  if (!ReadOneSetupPacket("Tick_SPY_SERVER_SYNCING")) return;
  if (GameState != SPY_SERVER_SYNCING) return;
  DrawWaitingTexts("Waiting for the Sniper...");
}

// Completes the party and sends it as a cast packet followed by a snapshot of the character
// states. The casts are prepared first, the remaining characters are activated after them, and all
// are put at their start before anything is encoded. A packet encoded earlier would describe an
// unfinished party. Without a spy or a level nothing is sent.
void SpyServerSendCastPacket() {
  ASSERT_MESSAGE(SpyID && Level, "SpyID && Level");
  if (!SpyID || !Level) return;
  // The party is completed and played from here on: the round's own seed.
  StartRoundGenerator();
  situations::PrepareAllCasts();
  Level->ActivateRemainingCharacters();
  match_ui::ResetCharactersToStart();
  // The spy sets off towards a random open position, before the snapshot is taken.
  if (character_data* spy = character::GetSubsystem(SpyID))
    if (pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object))
      pathing::pathTo(ps, Level->GetRandomOpenPosition(0.0f), 0, &ps->walk_cycle, -1.0f, 0.0f, 9999999.0f);
  uint8_t packet[65536];
  SendCoded(packet, network::EncodeCastPacket(packet, sizeof packet, network::CurrentPlayID));
  // The statues change after the cast packet, and the effects stream is flushed before the
  // snapshot goes out.
  Level->RandomizeStatues();
  network::FlushEffectsPacket(true);
  network::FillCharacterStatePacket(&network::DefaultCharacterStatePacket);
  std::vector<uint8_t> snapshot(network::CharacterStatePacketSizeBytes);
  const uint32_t len = network::EncodeCharacterStatePacket(network::DefaultCharacterStatePacket, snapshot.data(),
                                                           uint32_t(snapshot.size()));
  verify(network::SendPacket(snapshot.data(), int(len), true));
}

// --- play ---

void SpyServerStartPlaying() {
  network::StartPlayClock();
  ASSERT(!CrowdWallaSound);
  CrowdWallaSound = network::PlaySound("content/sounds/SmallCrowdWallaLoop.ogg", true, 1.0f, 0.0f, 1.0f, true);
  level::ResetMatchClock(Level ? Level->MatchDuration : 0);
  MissionWinCountdownActive = 0;
  MissionWinPendingAnnounced = 0;
  Overtime = 0;
  OvertimeQueried = 0;
  CharacterSniped = nullptr;
  if (character_data* spy = character::GetSubsystem(SpyID)) spy->is_ai_controlled = true;
  ResetSpyCamera();
  // Both waits are armed at the start of play and not at the result, since the sniper's packets
  // are accepted during play too.
  ServerWaitingForRoundEvents = 1;
  ServerWaitingForSuspects = 1;
  // Sample times from the last round would make SpyServerReceiveSniperCamera reject the new
  // round's samples as old.
  SniperCameraTime = PreviousSniperCameraTime = 0;
  player_control::PlayerControl.Reset();
  PushRoundEvent("New", 0, 0, 0, round_event::NO_VALUE);
  match_ui::ShowAllObjects();
  SpyServerSetGameState(SPY_SERVER_PLAYING);
}

// Runs one frame of play in a fixed order: clock, input, objects, outgoing character states,
// incoming packets, then the verdict. The packets come before the verdict so that a shot waiting
// in this frame is taken before time or missions can end the round.
void Tick_SPY_SERVER_PLAYING(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_PLAYING");
  ASSERT(network::IsPeerConnected());
  const float clock_was = MatchTime;
  TickMatchClock(MatchClockStep(dt));
  // The win countdown runs on the match clock, as the time the sniper was told of its end does.
  const float clock_step = MatchTime - clock_was;
  if (spy_server::ReadInputEachFrame) ReadFrameInput();
  spy_server::DoServerObjectTicks(dt, true);
  network::PotentiallySendCharacterStatePacket();
  // All waiting packets are read, unlike in set-up. A shot or an escape stops the loop, since the
  // match is then no longer in this state.
  while (const unsigned size = network::ReceivePacket(ReceiveBuffer, RECEIVE_BUFFER)) {
    const uint8_t type = ReceiveBuffer[0];
    if (HandleEscape(type)) return;
    switch (type) {
      case network::TYPE_SNIPER_CAMERA:
        SpyServerReceiveSniperCamera(ReceiveBuffer, size);
        break;
      case network::TYPE_ROUND_EVENTS:
        RoundEventsPacket(ReceiveBuffer, size, false);
        break;
      case network::TYPE_SHOT:
        // The tick ends after a shot: the win checks below must not judge a round that the shot
        // has decided. Packets still waiting are read by the next tick.
        HandleShot(ReceiveBuffer, size);
        return;
      case network::TYPE_SUSPECTS:
        SuspectsPacket(ReceiveBuffer, size, false);
        break;
      case network::TYPE_OVERTIME: {
        if (network::DecodeOvertimeQueryPacket(ReceiveBuffer, size, network::CurrentPlayID) !=
            network::decode_result::OK)
          break;
        // The answer is whether the win countdown is running at this moment. The query is
        // remembered as well: if the answer was no and a countdown starts later, the code below
        // turns overtime on then.
        Overtime = MissionWinCountdownActive;
        OvertimeQueried = 1;
        uint8_t packet[256];
        SendCoded(packet, network::EncodeOvertimeReplyPacket(packet, sizeof packet, network::CurrentPlayID,
                                                             Overtime != 0));
        LogPrintf(0, "Overtime query: %d\n", int(Overtime));
        break;
      }
      case network::TYPE_PING:
        match_ui::HandlePingPacket(ReceiveBuffer, size);
        break;
      default:
        Unexpected(type, "Tick_SPY_SERVER_PLAYING");
        break;
    }
  }
  FlushStreams();
  ASSERT(!CharacterSniped);

  if (!GameTypeConsistent()) return;
  // R is the number of missions needed, A those achieved and P those still pending. With R at 3, A
  // 2 and P 0 leave the clock in charge, A 2 and P 1 show a pending win, and A 3 starts the
  // countdown.
  const uint32_t R = ActiveGameType()->Parameter1;
  uint32_t A = 0, P = 0;
  for (uint32_t i = 0; i < situations::NumMissions; ++i) {
    const situations::situation* m = situations::Missions[i];
    if (m->achieved)
      ++A;
    else if (m->pending_achieved)
      ++P;
  }
  static const float red[4] = {1, 0, 0, 1};
  if (A + P < R) {
    // Time is checked only while achieved and pending missions together fall short. A pending win
    // or a running countdown therefore carries the round past the match duration.
    if (MatchTime >= CurrentMatchDuration) {
      SendResultPacket(network::TYPE_SPY_OUT_OF_TIME, false);
      LastGameResult = 6;
      LogPrintf(0, "GameResult: Spy Ran Out of Time\n");
      CountResult(LastGameResult, 1);
      EndRound("MDl");
      return;
    }
  } else if (A < R) {
    if (!MissionWinPendingAnnounced) {
      PushRoundEvent("MWp", 0, 0, 0, round_event::NO_VALUE);
      MissionWinPendingAnnounced = 1;
    }
    DrawCentreText("Mission Win Pending", red);
  } else if (!MissionWinCountdownActive) {
    // The countdown begins at its full ten seconds and is first reduced on the next frame.
    MissionWinCountdownLeft = 10.0f;
    MissionWinCountdownActive = 1;
    MissionWinPendingAnnounced = 0;
    if (OvertimeQueried && !Overtime) {
      Overtime = 1;
      if (match_ui::VisibleSfx()) match_ui::SetVisibleSfxText("OVERTIME!", 2.0f);
    }
    PushRoundEvent("MWc", 0, 0, 0, round_event::NO_VALUE);
    SendCountdownPacket();
  } else {
    // Uses the step of the match clock, not dt: when the clock catches up by 0.5 the countdown
    // loses 0.5 too, and it ends at the match time sent to the sniper.
    MissionWinCountdownLeft -= clock_step;
    if (MissionWinCountdownLeft > 0) {
      char text[64];
      snprintf(text, sizeof text, "Mission Win Countdown: %.1f", double(MissionWinCountdownLeft));
      DrawCentreText(text, red);
    } else {
      SendResultPacket(network::TYPE_SPY_MISSIONS_WIN, false);
      LastGameResult = 8;
      LogPrintf(0, "GameResult: Spy Accomplished Missions\n");
      CountResult(LastGameResult, 1);
      EndRound("MWw");
      return;
    }
  }
  match_ui::DrawHeadline("Spy mode: ", "vs");
}

void Tick_SPY_SERVER_SNIPED(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_SNIPED");
  ASSERT(network::IsPeerConnected());
  // After the shot no added time eases in (the level's update runs in the playing states only):
  // the step starts and ends on one duration.
  match_ui::TickCountdownBeep(MatchClockStep(dt), CurrentMatchDuration);
  if (spy_server::ReadInputEachFrame) ReadFrameInput();
  spy_server::DoServerObjectTicks(dt, true);
  network::PotentiallySendCharacterStatePacket();
  while (const unsigned size = network::ReceivePacket(ReceiveBuffer, RECEIVE_BUFFER)) {
    const uint8_t type = ReceiveBuffer[0];
    if (HandleEscape(type)) return;
    switch (type) {
      case network::TYPE_SNIPER_CAMERA:
        SpyServerReceiveSniperCamera(ReceiveBuffer, size);
        break;
      case network::TYPE_ROUND_EVENTS:
        RoundEventsPacket(ReceiveBuffer, size, false);
        break;
      case network::TYPE_SHOT:
        // CharacterSniped is already set and its result on the way, so a second shot is reported
        // and ignored.
        ASSERT_FAILED("!\"two sniped packets?!\"");
        break;
      case network::TYPE_SUSPECTS:
        SuspectsPacket(ReceiveBuffer, size, false);
        break;
      // An overtime query gets no answer here, because the shot decides the round whatever the
      // clock says.
      case network::TYPE_OVERTIME:
        break;
      case network::TYPE_PING:
        match_ui::HandlePingPacket(ReceiveBuffer, size);
        break;
      default:
        Unexpected(type, "Tick_SPY_SERVER_SNIPED");
        break;
    }
  }
  FlushStreams();
  if (character_data* target = CharacterSniped) {
    // A scream that cannot be started is reported once, not tried again every frame.
    if (!ScreamSound && !ScreamTried && Now() > ShotTime + 0.5) {
      ScreamTried = true;
      network::PlaySound("content/sounds/wscream.wav", false, 1.0f, 0.0f, 1.0f, true);
      network::PlaySound("content/sounds/OOH3.WAV", false, 1.0f, 0.0f, 1.0f, true);
      ScreamSound = network::PlaySound("content/sounds/482028_SOUNDDOGS_Cr-loop.ogg", true, 1.0f, 0.0f, 1.0f, true);
      ASSERT(ScreamSound);
      ResultsFadeTimer = 10.0f;
      ResultsFadeLastStep = FLT_MAX;
    }
    // Only the timer runs here; the volume first changes when FadeStep takes over in the waiting
    // state. Time spent dying after the scream began is thus taken off the fade.
    ResultsFadeTimer -= dt;
    if (DyingOver(target)) {
      const bool spy_hit = target->Object && target->Object->ID == SpyID;
      SendResultPacket(network::TYPE_SNIPE_RESULT, spy_hit);
      // 5 is the spy shot and 7 a civilian shot; CountResult and the results text choose by these
      // numbers.
      LastGameResult = spy_hit ? 5 : 7;
      CountResult(LastGameResult, 1);
      if (spy_hit) {
        LogPrintf(0, "GameResult: Sniper Shot Spy\n");
        // The two codes differ only in the case of their last letter, so they have to be compared
        // with case.
        PushRoundEvent("SnS", 0, 0, 0, round_event::NO_VALUE);
      } else {
        LogPrintf(0, "GameResult: Sniper Shot Civilian\n");
        PushRoundEvent("Sns", 0, 0, 0, round_event::NO_VALUE);
      }
      // The ending event is already pushed, so it is in the packed buffer. EndRound is not used
      // here because it would set the fade back to ten seconds.
      round_events_buffer* buffer = new round_events_buffer;
      PackRoundEvents(*buffer);
      SendRoundEventsBuffer(*buffer);
      delete buffer;
      WaitForAnswer();
      return;
    }
  }
  match_ui::DrawHeadline("Spy mode: ", "vs");
  // Escape does not open the quit question in this state; it shows what the game is waiting for.
  if (EscapePressed[0]) {
    float rgba[4];
    PulsingRed(rgba);
    DrawCentreText("Waiting for game results...", rgba);
  }
}

void Tick_SPY_SERVER_WAITING_FOR_RESULTS(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_WAITING_FOR_RESULTS");
  ASSERT(network::IsPeerConnected());
  spy_server::DoServerObjectTicks(dt, false);
  network::PotentiallySendCharacterStatePacket();
  if (DeferredGameStartPending &&
      match_ui::HandleDeferredGameStartPrompt(uintptr_t(&Tick_SPY_SERVER_WAITING_FOR_RESULTS)))
    return;
  // The player need not wait out a sniper whose answer does not come.
  if (match_ui::PromptQuitToMatchMenu()) return;
  while (const unsigned size = network::ReceivePacket(ReceiveBuffer, RECEIVE_BUFFER)) {
    const uint8_t type = ReceiveBuffer[0];
    switch (type) {
      // These belong to play and may still be under way when the round ends, so they are dropped
      // without a report.
      case network::TYPE_SNIPER_CAMERA:
      case network::TYPE_SHOT:
      case network::TYPE_OVERTIME:
        break;
      case network::TYPE_ROUND_EVENTS:
        RoundEventsPacket(ReceiveBuffer, size, true);
        break;
      case network::TYPE_NEW_PLAY_ID:
        if (const uint16_t id = RawPlayID(ReceiveBuffer, size)) network::SetPlayID(id);
        break;
      case network::TYPE_SUSPECTS:
        SuspectsPacket(ReceiveBuffer, size, true);
        break;
      case network::TYPE_ESCAPE_TO_MAIN_MENU:
      case network::TYPE_ESCAPE_TO_LOBBY:
      case network::TYPE_ESCAPE_TO_LOBBY_CHOOSER:
        HandleEscape(type);
        return;
      case network::TYPE_ESCAPE_TO_MATCH_MENU:
        // Before it answered the result, the sniper leaves only when it could not read it: nothing
        // of this round will come.
        if (ServerWaitingForRoundEvents && ServerWaitingForSuspects)
          EndRoundWithoutResults(true, "The Sniper could not read this round's result, so the round does not count.");
        // With half of the answer already here the escape is ignored, and the wait goes on until
        // the rest comes or the time runs out.
        return;
      case network::TYPE_BE_SPY:
        DeferredStart(type, "Recieved be_spy while waiting for results.\n");
        return;
      case network::TYPE_BE_SNIPER:
        DeferredStart(type, "Recieved be_sniper while waiting for results.\n");
        return;
      case network::TYPE_PING:
        match_ui::HandlePingPacket(ReceiveBuffer, size);
        break;
      default:
        Unexpected(type, "Tick_SPY_SERVER_WAITING_FOR_RESULTS");
        break;
    }
  }
  FlushStreams();
  FadeStep(dt);
  if (ServerWaitingForRoundEvents || ServerWaitingForSuspects) {
    // The sniper answers on the reliable stream as soon as it has read the result. Nothing at all
    // by now: it never read it (the result was lost or damaged on the way), and the round ends on
    // both sides without results. Half of the answer: it did read it, and the results go on with
    // what came.
    AnswerWait += dt;
    if (AnswerWait >= spy_server::RESULT_ANSWER_WAIT) {
      if (ServerWaitingForRoundEvents && ServerWaitingForSuspects) {
        EndRoundWithoutResults(false, "The Sniper never answered this round's result, so the round does not count.");
        return;
      }
      LogPrintf(0, "The Sniper's %s did not arrive; the results go on without them.\n",
                ServerWaitingForRoundEvents ? "round events" : "marks");
      // Clearing both flags lets the check below open the results in this same frame, just as the
      // arrival of the last packet does.
      ServerWaitingForRoundEvents = ServerWaitingForSuspects = 0;
    }
  }
  if (!ServerWaitingForRoundEvents && !ServerWaitingForSuspects) {
    // The timeline is prepared once, before the state changes, from whatever round events have
    // arrived by then.
    PrepareRoundTimeline();
    GameState = SPY_SERVER_RESULTS;
  }
  float rgba[4];
  PulsingRed(rgba);
  DrawCentreText("Waiting for game results...", rgba);
}

void Tick_SPY_SERVER_RESULTS(float dt) {
  PROF_ZONE("Tick_SPY_SERVER_RESULTS");
  ASSERT(network::IsPeerConnected());
  if (match_ui::PromptQuitToMatchMenu()) return;
  if (DeferredGameStartPending && match_ui::HandleDeferredGameStartPrompt(uintptr_t(&Tick_SPY_SERVER_RESULTS)))
    return;
  while (const unsigned size = network::ReceivePacket(ReceiveBuffer, RECEIVE_BUFFER)) {
    const uint8_t type = ReceiveBuffer[0];
    switch (type) {
      // Leftovers of the finished round are dropped without a report.
      case 1:
      case 2:
      case 3:
      case 4:
      case network::TYPE_OVERTIME:
        break;
      case network::TYPE_NEW_PLAY_ID:
        // Takes the id for the next round; a packet that yields 0 leaves the current one.
        if (const uint16_t id = RawPlayID(ReceiveBuffer, size)) network::SetPlayID(id);
        break;
      case network::TYPE_ESCAPE_TO_MAIN_MENU:
      case network::TYPE_ESCAPE_TO_LOBBY:
      case network::TYPE_ESCAPE_TO_LOBBY_CHOOSER:
        HandleEscape(type);
        return;
      case network::TYPE_ESCAPE_TO_MATCH_MENU:
        // The sniper leaving its results does not close the spy's: this player goes on reading
        // until he leaves himself.
        return;
      case network::TYPE_BE_SPY:
        DeferredStart(type, "Recieved be_spy while showing results.\n");
        return;
      case network::TYPE_BE_SNIPER:
        DeferredStart(type, "Recieved be_sniper while showing results.\n");
        return;
      case network::TYPE_PING:
        match_ui::HandlePingPacket(ReceiveBuffer, size);
        break;
      default:
        Unexpected(type, "Tick_SPY_SERVER_RESULTS");
        break;
    }
  }
  spy_server::DoServerObjectTicks(dt, false);
  network::PotentiallySendCharacterStatePacket();
  FlushStreams();
  FadeStep(dt);
  const char* text;
  // The texts speak to the spy, so 7, a civilian shot, is good news here. EndRoundWithoutResults
  // sets the result to 0, but it also leaves the match, so 0 is not expected in this state.
  switch (LastGameResult) {
    case 5: text = "You were killed!"; break;
    case 6: text = "You ran out of time."; break;
    case 7: text = "You avoided detection!"; break;
    case 8: text = "You accomplished your missions!"; break;
    default:
      ASSERT_FAILED("bad LastGameResult: %d", int(LastGameResult));
      text = "bad LastGameResult";
      break;
  }
  match_ui::CommonResults(dt, text);
}

// --- the sniper's camera and the shot's checks ---

bool SpyServerReceiveSniperCamera(const uint8_t* data, uint32_t size) {
  network::sniper_camera_sample s;
  if (!network::DecodeSniperCameraPacket(data, size, &s)) return false;
  // Datagrams can arrive out of order; an older sample would run the laser backwards.
  if (SniperCameraTime != 0 && s.time <= SniperCameraTime) return false;
  vector_3 position, direction;
  if (!spy_server::SniperCameraPose(s.track, s.pitch, s.yaw, &position, &direction)) return false;
  PreviousSniperCameraTime = SniperCameraTime;
  PreviousSniperCameraPosition = SniperCameraPosition;
  PreviousSniperCameraDirection = SniperCameraDirection;
  SniperCameraTime = s.time;
  SniperCameraPosition = position;
  SniperCameraDirection = direction;
  return true;
}

namespace spy_server {

// Stops the spy's walk as well as the target's, since a civilian may be the one shot. The target's
// animations are cleared before the dying one is started, and it leaves its conversation group if
// it has one. Setting is_sniped makes ResolveShotTarget refuse the same character from then on.
void StopAndKillShotCharacter(character_data* target) {
  if (!target) return;
  if (character_data* spy = character::GetSubsystem(SpyID))
    if (pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object)) pathing::pathStop(ps, 0.0f);
  if (pathing::pathing_state* ps = pathing::GetSubsystem(target->Object)) pathing::pathStop(ps, 0.0f);
  animation::animated_model* am = animation::GetSubsystem(target->Object);
  if (am) animation::ClearAnimations(am, true, true, false);
  target->is_sniped = true;
  if (target->group && character::Services.LeaveGroup) character::Services.LeaveGroup(target->group, target);
  if (am && !character::core_dies.empty()) {
    // core_dies and core_deads are matched by index: the dying animation picked at random is
    // followed in the queue by the dead pose of the same number. If there is none for that index
    // no pose is queued, and DyingOver ends the wait by its fallback.
    const auto [handle, idx] =
        animation::PlayRandomAnimation(am, character::core_dies, animation::PLAY_INTERRUPT, true, nullptr, 0.0f, 0);
    (void)handle;
    ASSERT_MESSAGE(idx < character::core_deads.size(), "idx < core_deads.size()");
    if (idx < character::core_deads.size())
      animation::PlayAnimation(am, character::core_deads[idx], animation::ListTag(character::core_deads),
                               animation::PLAY_QUEUE, true, nullptr, 0.0f);
  }
}

// When false, the play ticks leave FrameInput as it is, so a caller can fill it by itself.
bool ReadInputEachFrame = true;

// Opens the file's own function to other files. The leading :: is needed, as without it this
// function would call itself.
void ReadFrameInput() { ::ReadFrameInput(); }

// Turns a track position, a pitch and a yaw into a point on the sniper's track and a unit
// direction. It interpolates position and target between two waypoints, then rotates the line of
// sight about the position. It returns false, leaving both outputs untouched, with fewer than two
// waypoints or without a usable direction.
bool SniperCameraPose(float track, float pitch, float yaw, vector_3* position, vector_3* direction) {
  const level* l = Level;
  if (!l || l->Waypoints.size() < 2) return false;
  const vector_3 d = DenormalizeSniperCamera(track, pitch, yaw);
  // Kept a hair under the track's length so that the search can still find a waypoint strictly
  // beyond the distance. If none is found, the pose stays at waypoint 0.
  const float L = l->TrackLength() * 0.999999f;
  const float distance = d.x < 0 ? 0 : (d.x > L ? L : d.x);
  vector_3 P = l->Waypoints[0].Position, T = l->Waypoints[0].Target;
  for (size_t i = 1; i < l->Waypoints.size(); ++i) {
    // Skips to the first waypoint beyond the distance. With waypoints at 0, 10 and 30 and a
    // distance of 15, the segment is 10 to 30 and f is 0.25, so the result is three quarters of
    // the nearer and one quarter of the farther. A segment of no length gives 0 instead of a
    // division by zero.
    if (l->Waypoints[i].Distance <= distance) continue;
    const SniperCameraWaypoint& a = l->Waypoints[i - 1];
    const SniperCameraWaypoint& b = l->Waypoints[i];
    const float span = b.Distance - a.Distance;
    const float f = span > 0 ? (distance - a.Distance) / span : 0.0f;
    P = a.Position * (1 - f) + b.Position * f;
    T = a.Target * (1 - f) + b.Target * f;
    break;
  }
  vector_3 forward = T - P;
  forward.Normalize();
  vector_3 right = CrossProduct(forward, vector_3(0, 0, 1));
  right.Normalize();
  const vector_3 up = CrossProduct(right, forward);
  vector_3 target;
  // With ZYaw the pitch about `right` is applied first and the yaw about the world's vertical
  // after it. Otherwise the yaw turns about the view's own up, and the pitch uses the `right` axis
  // carried along by that turn. The two orders give different directions once both angles are in
  // use.
  if (l->ZYaw) {
    const matrix_3x3 rz(vector_3(0, 0, 1), d.z);
    const matrix_3x3 rp(right, d.y);
    target = P + (rz * rp) * (T - P);
  } else {
    const matrix_3x3 ry(up, d.z);
    const vector_3 turned = P + ry * (T - P);
    const vector_3 pitch_axis = ry * right;
    target = P + matrix_3x3(pitch_axis, d.y) * (turned - P);
  }
  vector_3 dir = target - P;
  const float len = dir.Length();
  // Written as a negated comparison so that a NaN length fails too; an infinite one is caught by
  // isfinite.
  if (!(len > 1e-6f) || !std::isfinite(len)) return false;
  *position = P;
  *direction = dir * (1.0f / len);
  return true;
}

// Follows the net id to an object, to its character, to the round's cast, and returns null at the
// first step that fails. Ids without an object, destroyed or unmanaged objects, things that are
// not characters and characters already shot are all refused, which makes HandleShot end the
// match.
character_data* ResolveShotTarget(uint8_t net_id) {
  const uint32_t id = network::NetIDToObjectID(net_id, false);
  object_system::object* o = id ? object_system::GetObject(id) : nullptr;
  if (!o || (o->Flags & (object_system::object::DESTROYED | object_system::object::UNMANAGED))) return nullptr;
  character_data* cd = character::GetSubsystem(o);
  if (!cd) return nullptr;
  // Only a character of the cast of this round stands in the party.
  character_data* cast[256];
  const uint32_t n = ScheduleHooks.GatherCharacters ? ScheduleHooks.GatherCharacters(cast, 256) : 0;
  // Membership is checked only when the hook is installed; without it, any character that passed
  // the tests above is accepted. With it, an empty cast refuses everyone.
  if (ScheduleHooks.GatherCharacters) {
    bool found = false;
    for (uint32_t i = 0; i < n && !found; ++i) found = cast[i] == cd;
    if (!found) return nullptr;
  }
  if (cd->is_sniped) return nullptr;
  return cd;
}

// Forgets the sound handles without stopping the sounds. They must be 0 before the next round: a
// time or mission ending leaves CrowdWallaSound set, and an old ScreamSound would keep the next
// scream from starting. The dying timer and ScreamTried are not reset here, because HandleShot
// does that at each shot.
void ResetRound() {
  CrowdWallaSound = ScreamSound = 0;
  ShotTime = 0;
  MissionWinCountdownActive = MissionWinPendingAnnounced = 0;
  MissionWinCountdownLeft = 0;
  ServerWaitingForSuspects = ServerWaitingForRoundEvents = 0;
  AnswerWait = 0;
  ResultsFadeTimer = 0;
  ResultsFadeLastStep = FLT_MAX;
  SniperCameraTime = PreviousSniperCameraTime = 0;
  SniperCameraPosition = PreviousSniperCameraPosition = vector_3(0, 0, 0);
  SniperCameraDirection = PreviousSniperCameraDirection = vector_3(0, 0, 0);
  LaserOrigin = LaserDirection = vector_3(0, 0, 0);
}

}  // namespace spy_server
