/*
 * Runs practice: its menus, a round played alone as spy or sniper, the results, and the preview of
 * mission tells. Each state has a tick that InstallPractice enters in the dispatch table, and each
 * tick begins with HandlePracticeNetworking, which may take the player away to an invitation or a
 * real match; on false the tick must stop. In a round both sides live in this process, so the
 * party's set-up and each frame's character state go through the network codecs and back. Text
 * that belongs on top of the picture is left in a one-frame overlay, which DrawPracticeOverlay
 * uses up later in the frame.
 */
#include "frontend/practice.h"

#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/camera.h"
#include "base/gamepad.h"
#include "base/gl/simple_font.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/random.h"
#include "base/utils.h"
#include "base/uuidutils.h"
#include "frontend/chooser.h"
#include "frontend/choosers.h"
#include "frontend/game_states.h"
#include "frontend/hud.h"
#include "frontend/invitations.h"
#include "frontend/lobby_screens.h"
#include "frontend/lobby_wrappers.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "frontend/ping.h"
#include "frontend/results.h"
#include "frontend/widget_fonts.h"
#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/match_play.h"
#include "match/overlay_text.h"
#include "match/peer_link.h"
#include "match/player_control.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "match/spy_server.h"
#include "match/spy_server_schedule.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/mesh/mesh.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"
#include "shell/input_mapping.h"
#include "shell/input_text.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"
#include "situation/character_fields.h"
#include "situation/registry.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

using character::character_data;

namespace frontend {

// The mission on show, or null when no preview runs. While it is set, its StartPreview still has
// to be matched by an EndPreview.
situations::situation* PracticePreviewMission = nullptr;
uint32_t PracticePreviewMissionIndex = 0;
uint32_t PracticePreviewVariant = 0;
uint32_t PracticePreviewVariantCount = 0;
uint8_t PreviewDragged = 0;
float PracticeLaserClock = 0;
void (*PracticeTrace)(const std::string& line) = nullptr;

namespace {

const char* const TypeRows[4] = {"Practice Spy", "Practice Sniper", "Preview Spy Missions", "Quit Practice"};
const char* const TypeDescriptions[4] = {
    "Practice moving and interacting as the Spy.  There is no Sniper, but the laser sight moves to emulate one.",
    ("Practice observing the party as the Sniper.  There is no AI Spy yet, so the tells are not performed, but you "
     "can practice moving around the level and high/lowlighting partygoers and books."),
    "Read a description and preview the tells for each Spy mission.",
    "Exit practice mode.",
};

// Nothing is stored in these two; their addresses serve as distinct askers for the modal stack, so
// the answer to one question is not taken for the other's.
uint8_t InvitationAsker = 0, DeferredStartAsker = 0;
// What the test trace was last told, so that each change is written once.
std::string LastTrace;

void Trace(const std::string& line) {
  if (!PracticeTrace || line == LastTrace) return;
  LastTrace = line;
  PracticeTrace(line);
}

// The network clock when one is installed, otherwise the local time.
double Now() { return network::Clock ? network::Clock() : GetTimeSeconds(); }

// What a practice tick shows on top of the whole picture: the texts wait for DrawPracticeOverlay,
// which the frame runs once the world, the scope and the results' dimming are down.
struct practice_overlay {
  // The default is meant to match no game state, so an overlay that no tick has filled draws
  // nothing.
  uint32_t state = ~0u;
  // The two plain pointers are kept until the overlay is drawn, so they must be given literals or
  // other lasting text. The centre text is built in a tick's local buffer and is therefore held as
  // a string.
  const char* mode_text = nullptr;
  std::string centre_text;
  const char* results_title = nullptr;
  float dt = 0;
};
practice_overlay Overlay;

// Stamps the texts with the state that asked for them, which DrawPracticeOverlay compares before
// drawing.
void ShowOverlay(const char* mode_text, std::string centre_text, const char* results_title, float dt) {
  Overlay.state = GameState;
  Overlay.mode_text = mode_text;
  Overlay.centre_text = std::move(centre_text);
  Overlay.results_title = results_title;
  Overlay.dt = dt;
}

// Leaves practice for the screen that opened it.
void LeavePractice(bool from_quit_row) {
  switch (PracticeReturnGameState) {
    case MAIN_MENU:
      EscapeToMainMenu(false);
      break;
    case LOBBY_ESCAPE_MENU:
      EscapeToLobby(false);
      GameState = LOBBY_ESCAPE_MENU;
      break;
    case IN_LOBBY:
      EscapeToLobby(false);
      break;
    case MATCH_MENU:
      EscapeToMatchMenu(false);
      break;
    default:
      ASSERT_FAILED("Unexpected PracticeReturnGameState: %d", int(PracticeReturnGameState));
      // With an unknown return state the "Quit Practice" row still leads out, to the main menu;
      // Escape stays where it is.
      if (from_quit_row) EscapeToMainMenu(false);
      break;
  }
  // Uses up the key press, so the screen returned to does not act on it as well.
  EscapePressed[0] = EscapePressed[1] = 0;
}

void FlushStreams() {
  network::FlushCommandsPacket(true);
  network::FlushEffectsPacket(true);
}

// y counts up from the bottom of the window. The line's own y is handed back for a caller that
// stacks more lines under it; with a null text below is not written.
void DrawModeText(const char* text, float* below) {
  const morricklib::simple_font& f = LucidaFont25;
  if (!text) return;
  glColor3f(0.3f, 0.5f, 0.9f);
  const float y = float(WindowHeight) - f.GetHeight() - 5;
  match_ui::DrawOutlinedStringWithOrtho(f, 0, y, text);
  if (below) *below = y;
}

void DrawCentredRed(const char* text) {
  const morricklib::simple_font& f = FontLucida40;
  glColor3f(1, 0, 0);
  match_ui::DrawOutlinedStringWithOrtho(f, float((WindowWidth - int(f.GetStringWidth(text))) / 2),
                                       float(WindowHeight / 2), text);
}

// Null without a level, and also when the index is negative or past the level's list.
game_type_entry* ActiveGameType() {
  if (!Level || Level->ActiveGameTypeIndex < 0 || size_t(Level->ActiveGameTypeIndex) >= Level->GameTypes.size())
    return nullptr;
  return &Level->GameTypes[size_t(Level->ActiveGameTypeIndex)];
}

// The active game type: the first KNOWN type that asks for every mission of the level, else the
// level's first.
void ChoosePracticeGameType() {
  if (Level->GameTypes.empty()) return;
  // The fallback is set first, so the loop just has to replace it when a better type turns up.
  Level->SetActiveGameType(0);
  for (size_t i = 0; i < Level->GameTypes.size(); ++i) {
    const game_type_entry& t = Level->GameTypes[i];
    if (t.Type == game_types::KNOWN && t.Parameter1 == Level->Missions.size()) {
      Level->SetActiveGameType(uint32_t(i));
      break;
    }
  }
}

// Shows a mission from its first tell on. An index out of range leaves no mission, which the
// preview tick checks for before it goes on.
void StartPreviewMission(character_data* c, uint32_t index) {
  PracticePreviewMissionIndex = index;
  PracticePreviewMission = index < situations::NumMissions ? situations::Missions[index] : nullptr;
  ASSERT_MESSAGE(PracticePreviewMission, "PracticePreviewMission");
  if (!PracticePreviewMission) return;
  PracticePreviewMission->SetParams(nullptr);
  // This call, with ~0u in place of a variant, is made for its result, the number of tells. The
  // call below starts the first one.
  PracticePreviewVariantCount = PracticePreviewMission->StartPreview(c, ~0u);
  PracticePreviewVariant = 0;
  PracticePreviewMission->StartPreview(c, 0);
}

// Clears the pointer afterwards, so a second call does nothing.
void EndPreviewMission() {
  if (!PracticePreviewMission) return;
  PracticePreviewMission->EndPreview(ChooserCurrentCharacter(), PracticePreviewVariant);
  PracticePreviewMission = nullptr;
}

void StartPreview() {
  GameState = PRACTICE_PREVIEW;
  LocalOnlyMode = true;
  // The characters are reset before the chooser picks one to show, since a later reset would undo
  // its set-up.
  character::ResetCharactersForLevel();
  character_data* c = SetupChooseCharacters();
  ASSERT_MESSAGE(c, "c");
  ASSERT_MESSAGE(situations::NumMissions, "situations::NumMissions");
  PracticePreviewMission = nullptr;
  if (situations::NumMissions) StartPreviewMission(c, 0);
  PreviewDragged = 0;
  PracticeMode = 1;
  IsPractice = 1;
  LogPrintf(0, "Practice Preview mode\n");
}

// Sets up the whole practice party on the chosen level and enters play.
void StartPracticeGame(level* chosen) {
  nettest_mode = true;
  LocalOnlyMode = false;
  // With a fake network HandlePracticeNetworking reads no packets; switched off, a connected peer
  // can still reach a player who practises.
  network::FakeNetwork = false;
  animation::SetNetTestMode(true);
  // An empty packet and a cleared timeline leave nothing of an earlier round for the results to
  // show.
  UnpackRoundEvents(nullptr, 0);
  RoundTimeline.clear();
  player_control::PlayerControl.Reset();
  ResetSpyCamera();
  ResetSniperCamera();
  level::SetLevel(chosen);
  network::GenerateNewPlayID();
  network::StartPlayClock();
  uuid id{};
  GenerateUUID(&id);
  memcpy(CurrentGameID, id.Bytes, sizeof CurrentGameID);
  char text[23];
  UUIDToString(id, text);
  LogPrintf(0, "Generated Game ID: %s\n", text);
  character::ResetCharactersForLevel();
  ChoosePracticeGameType();

  SetUpPracticeParty();
  // PracticeMissionStep uses these as one-time latches; left over from the last round, they would
  // skip the pending event or cut the countdown short.
  MissionWinCountdown = 0;
  MissionWinPending = 0;
  MissionWinCountdownLeft = 0;
  Overtime = 0;
  CharacterSniped = nullptr;
  LastGameResult = 0;
  PracticeLaserClock = 0;
  SniperCameraTime = PreviousSniperCameraTime = 0;
  LaserOrigin = LaserDirection = vector_3(0, 0, 0);
  // The handle is kept because the loop has to be stopped later, by a shot or by the end of the
  // round.
  CrowdWallaSound = network::PlaySound("content/sounds/SmallCrowdWallaLoop.ogg", true, 1.0f, 0.0f, 1.0f, true);
  ScreamSound = 0;
  // KNOWN is set whichever type ChoosePracticeGameType made active on the level.
  GameType = game_types::KNOWN;
  IsPractice = 1;
  if (GameMode == MODE_SPY) {
    GameState = PRACTICE_SPY;
    ::CameraMode = SPY_CAMERA;
  } else if (GameMode == MODE_SNIPER) {
    GameState = PRACTICE_SNIPER;
    ::CameraMode = SNIPER_CAMERA;
  } else {
    ASSERT_FAILED("how did we get to GameMode %d??", int(GameMode));
    // A GameMode that is neither of the two leads back to the practice menu, after the round was
    // already set up.
    EscapeToPracticeMenu(false);
  }
  ChooserIndex = 0;
  ChooserChosen = 0;
  ChooserType = CHOOSER_NONE;
}

}  // namespace

// Sends the characters' state through the packet code and back for one frame. The poses are taken
// before the packet is filled and put back after the update, so just position and facing are
// shielded; whatever else the update writes remains.
void LoopBackSnapshot(float dt) {
  // The snapshot holds positions to 12 bits of the level's extent and facings to 8 bits. Put back
  // on the walkers it could set one a hair over the edge of its cell into a closed one, from which
  // its next walk would be planned; the party goes on from where its paths put it.
  struct pose {
    object_system::object* object;
    vector_3 position;
    float facing;
  };
  // Static so that its storage is reused from frame to frame; the object pointers in it are used
  // within this call alone.
  static std::vector<pose> poses;
  poses.clear();
  std::vector<object_system::object*> objects;
  object_system::GetAllObjects(objects, object_system::NotDestroyed());
  for (object_system::object* o : objects)
    if (character::GetSubsystem(o)) poses.push_back({o, o->Position, o->Facing});
  network::FillCharacterStatePacket(nullptr);
  network::ParseCharacterStatePacket(static_cast<const network::character_state_packet*>(nullptr));
  network::UpdateCharacterState(dt, true);
  for (const pose& p : poses) {
    p.object->Position = p.position;
    p.object->Facing = p.facing;
  }
}

void SetUpPracticeParty() {
  // The party is set up and played from here on: the round's own seed.
  StartRoundGenerator();
  // One uncast guest becomes the spy. Without one, SpyID stays 0 and the round is set up all the
  // same.
  character_data* spy = character::PickRandomUncastCharacter();
  ASSERT_MESSAGE(spy, "Spy");
  SpyID = 0;
  if (spy) {
    object_system::AddObjectToManager(spy->Object);
    SpyID = spy->Object->ID;
    spy->is_ai_controlled = true;
    situations::SetObjectOfInterest(spy, 0);
    spy->holding_right = spy->holding_left = 0;
    // Marked as cast before the situations are activated below, so that a pick among uncast guests
    // does not take the spy a second time.
    spy->is_cast = true;
    spy->is_special = false;
    spy->Object->Facing = 0;
  }
  for (situations::situation* s : situations::AllSituations) {
    // A mission that is not available stays off and is not counted by PracticeMissionStep;
    // everything else is switched on and activated.
    if (s->IsMission && !s->available) {
      s->enabled = 0;
    } else {
      s->enabled = 1;
      s->Activate();
    }
  }
  Level->ActivateRemainingCharacters();

  // The static set-up through its codec.
  static uint8_t packet[65536];
  // Packed and at once unpacked again, so the practice party is set up from the same encoded form
  // that would go to a peer.
  arithmetic_encoder encoder(packet, sizeof packet);
  network::PackStatic(encoder);
  const uint8_t* bytes = nullptr;
  const uint32_t len = encoder.get_bytes(&bytes);
  ASSERT_MESSAGE((len <= sizeof(packet)) && !encoder.overflowed(), "(len <= sizeof(packet)) && !encoder.overflowed()");
  // The length is cut to the buffer, so the decoder does not read past it even after an overflow.
  arithmetic_decoder decoder(bytes, std::min<uint32_t>(len, sizeof packet));
  network::UnpackStatic(decoder);

  situations::FindAllCharacters();
  ResetCharactersToStart(false);
  Level->RandomizeStatues();
  ShowAllObjects();
  level::ResetMatchClock(Level->MatchDuration);
}

uintptr_t PracticeInvitationQuestioner() { return reinterpret_cast<uintptr_t>(&InvitationAsker); }
uintptr_t PracticeDeferredStartQuestioner() { return reinterpret_cast<uintptr_t>(&DeferredStartAsker); }

// Handles the lobby and the peer while practising. True lets the tick go on. False means the state
// was changed, a box was opened or the frame was taken over, and the caller must return at once.
bool HandlePracticeNetworking(float dt) {
  uint32_t answer = 0;
  if (TakeModalResult(PracticeInvitationQuestioner(), &answer)) {
    // An answer of 0 means the question closed by itself. An invitation can also be gone by the
    // time he answers; either way it can no longer be accepted or declined.
    if (answer == 0 || !AskedInvitationStands()) {
      // Withdrawn while asked, or as answered: unless he declined anyway he is told, and
      // practises on.
      if (answer != 2) {
        ShowInvitationGone();
        return false;
      }
    } else if (answer == 1) {
      AnswerInvitation(true);
      GameState = INVITED;
      ShowGameCursor(true);
      ResetGameObjects();
      ResetGameInput();
      return false;
    } else {
      // After a no the frame goes on, and practice with it.
      AnswerInvitation(false);
    }
  }
  // Lobby events matter just to a player who came from the lobby; one who came from another menu
  // skips them.
  if (PracticeReturnGameState == IN_LOBBY || PracticeReturnGameState == LOBBY_ESCAPE_MENU) {
    if (Tick_IN_LOBBY_State(dt, GameState, PracticeInvitationQuestioner())) return false;
  }
  if (!network::IsPeerConnected() || network::FakeNetwork) return true;
  // While the question about the peer's started game is open, no packets are read; the prompt's
  // handler decides whether the tick goes on.
  if (DeferredGameStartPending) return !HandleDeferredGameStartPrompt(PracticeDeferredStartQuestioner());

  static uint8_t buffer[65536];
  // At most one packet is taken in each call, so a burst is worked off over several frames.
  const unsigned size = network::ReceivePacket(buffer, sizeof buffer);
  if (!size) return true;
  arithmetic_decoder d(buffer, size);
  const uint32_t type = d.decode_bits(8);
  switch (type) {
    // Known types that mean nothing during practice: dropped without being reported as errors.
    case 1:
    case 2:
    case 3:
    case 4:
    case PACKET_ESCAPE_TO_MATCH_MENU:
      break;
    case network::TYPE_NEW_PLAY_ID: {
      uint16_t id = 0;
      // Decoded from the whole buffer and not from d, which has already used up the type byte.
      if (network::DecodeNewPlayIDPacket(buffer, size, &id)) network::SetPlayID(id);
      break;
    }
    case PACKET_ESCAPE_TO_MAIN_MENU:
      EscapeToMainMenu(false);
      return false;
    case PACKET_ESCAPE_TO_LOBBY:
      EscapeToLobby(false);
      return false;
    case PACKET_ESCAPE_TO_LOBBY_CHOOSER:
      EscapeToLobbyChooser(false);
      return false;
    case PACKET_BE_SPY:
      LogPrintf(0, "Recieved be_spy while practicing.\n");
      // Marked as pending before the question opens, so that the next call goes to the prompt and
      // not on to further packets.
      DeferredGameStartPending = 1;
      DeferredGameStartType = PACKET_BE_SPY;
      AskYesNo("Other player started game as Sniper, play as Spy now?", PracticeDeferredStartQuestioner(), false,
               true, true);
      return false;
    case PACKET_BE_SNIPER:
      LogPrintf(0, "Recieved be_sniper while practicing.\n");
      DeferredGameStartPending = 1;
      DeferredGameStartType = PACKET_BE_SNIPER;
      AskYesNo("Other player started game as Spy, play as Sniper now?", PracticeDeferredStartQuestioner(), false,
               true, true);
      return false;
    case PACKET_PING:
      // d has just read the type, which is the point where the ping handler expects to start.
      HandlePingPacket(d);
      break;
    default:
      // The peer's packet, not a mistake of ours: reported and dropped.
      network::ProtocolError("Practice: unknown packet type: %d\n", int(type));
      break;
  }
  return true;
}

// The menu of practice types. The pick is acted on after drawing, in the same frame.
void Tick_PRACTICE_CHOOSE_TYPE(float dt) {
  PROF_ZONE("Tick_PRACTICE_CHOOSE_TYPE");
  if (!HandlePracticeNetworking(dt)) return;
  if (EscapePressed[0]) {
    LeavePractice(false);
    return;
  }
  ChooserType = CHOOSER_LIST;
  // The index also selects the description below, so one left over from a longer list is cut to
  // the last of the four rows.
  ChooserIndex = std::min(ChooserIndex, 3u);
  RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, "Choose Practice Type", 4, TypeRows,
                          TypeDescriptions[ChooserIndex], nullptr, 0, nullptr, nullptr, 0, nullptr, false, nullptr);
  ApplyChooserStep(4);
  if (!ChooserChosen) return;
  ChooserChosen = 0;
  switch (ChooserIndex) {
    case 0:
    case 1:
      GameState = PRACTICE_CHOOSE_LEVEL;
      // Spy or sniper is taken from the row before ChooserIndex is put to 0 for the level list;
      // the log line depends on that order too.
      GameMode = ChooserIndex == 0 ? MODE_SPY : MODE_SNIPER;
      PracticeMode = 1;
      IsPractice = 1;
      LogPrintf(0, ChooserIndex == 0 ? "Practice Spy mode\n" : "Practice Sniper mode\n");
      ChooserIndex = 0;
      break;
    case 2:
      StartPreview();
      break;
    default:
      LeavePractice(true);
      break;
  }
}

// Nothing happens until ChooseLevel returns a level, which then starts the round in the mode
// chosen on the menu before.
void Tick_PRACTICE_CHOOSE_LEVEL(float dt) {
  PROF_ZONE("Tick_PRACTICE_CHOOSE_LEVEL");
  if (!HandlePracticeNetworking(dt)) return;
  if (PromptQuitToPracticeMenu()) return;
  ChooserType = CHOOSER_LEVEL;
  level* chosen = ChooseLevel(dt, "Choose Level");
  if (!chosen) return;
  StartPracticeGame(chosen);
}

// --- the playing states ---

float PracticeLaserTrackPosition(float clock, float length) {
  const float u = clock / 10.0f;
  const float k = std::floor(u);
  float f = u - k;
  if (std::fmod(k, 2.0f) != 0) f = 1.0f - f;
  // The factor keeps the result just short of the full length, so that a waypoint beyond it can
  // still be found.
  return length * 0.999999f * SmoothStep(0.0f, 1.0f, f);
}

// Finds the place at distance s along the track and blends position and target there. The
// waypoints must be in order of Distance. With an empty track it returns false and writes nothing.
bool PracticeLaserAt(const std::vector<SniperCameraWaypoint>& track, float s, vector_3* origin,
                     vector_3* direction) {
  if (track.empty()) return false;
  vector_3 look;
  if (track.size() == 1) {
    *origin = track[0].Position;
    look = track[0].Target;
  } else {
    size_t i = 1;
    while (i + 1 < track.size() && !(track[i].Distance > s)) ++i;
    // With waypoints at 0, 10 and 30 and s = 15, i is 2, the span 20 and a 0.25: a quarter of the
    // way from the second to the third. Two waypoints at the same distance give a = 1, which
    // avoids a division by zero.
    const float span = track[i].Distance - track[i - 1].Distance;
    const float a = span > 0 ? std::clamp((s - track[i - 1].Distance) / span, 0.0f, 1.0f) : 1.0f;
    *origin = track[i - 1].Position * (1 - a) + track[i].Position * a;
    look = track[i - 1].Target * (1 - a) + track[i].Target * a;
  }
  const vector_3 d = look - *origin;
  *direction = d * (1.0f / (d.Length() + 1e-8f));
  return true;
}

// Decides how the round stands from the enabled (E), achieved (A) and pending (P) missions. With E
// = 3, A = 2 and P = 0 play goes on until the time is up; P = 1 makes it pending; A = 3 starts the
// ten-second countdown, which ends in a win. With no mission enabled the countdown starts at once.
practice_missions PracticeMissionStep(float dt) {
  uint32_t E = 0, A = 0, P = 0;
  for (uint32_t i = 0; i < situations::NumMissions; ++i) {
    const situations::situation* m = situations::Missions[i];
    if (m->enabled) ++E;
    if (m->achieved)
      ++A;
    else if (m->pending_achieved)
      ++P;
  }
  const bool out_of_time = MatchTime >= CurrentMatchDuration;
  if (A + P < E) {
    if (!out_of_time) return practice_missions::PLAYING;
    LastGameResult = 6;
    LogPrintf(0, "GameResult: Spy Ran Out of Time\n");
    PushRoundEvent("MDl", 0, 0, 0, round_event::NO_VALUE);
    return practice_missions::TIMED_OUT;
  }
  // Everything is done or about to be: the clock runs on in overtime instead of ending the round.
  if (out_of_time) Overtime = 1;
  if (A < E) {
    // The flag makes the event go out once, though this branch is taken on each pending frame.
    if (!MissionWinPending) {
      PushRoundEvent("MWp", 0, 0, 0, round_event::NO_VALUE);
      MissionWinPending = 1;
    }
    return practice_missions::PENDING;
  }
  if (!MissionWinCountdown) {
    MissionWinCountdownLeft = 10.0f;
    MissionWinCountdown = 1;
    MissionWinPending = 0;
    PushRoundEvent("MWc", 0, 0, 0, round_event::NO_VALUE);
    // The countdown begins at its full 10 seconds; dt is first taken off on the next call.
    return practice_missions::COUNTDOWN;
  }
  MissionWinCountdownLeft -= dt;
  if (MissionWinCountdownLeft > 0) return practice_missions::COUNTDOWN;
  LastGameResult = 8;
  LogPrintf(0, "GameResult: Spy Accomplished Missions\n");
  PushRoundEvent("MWw", 0, 0, 0, round_event::NO_VALUE);
  return practice_missions::WON;
}

// Closes the round for the results screen. The callers set LastGameResult and push their last
// event first, because the events are packed here.
void EndPracticeRound() {
  round_events_buffer* buffer = new round_events_buffer;
  PackRoundEvents(*buffer);
  RoundTimeline.clear();
  // The events go through their packet form and back, so the timeline is built from what a peer
  // would have received.
  UnpackRoundEvents(reinterpret_cast<const uint8_t*>(&buffer->Packet), buffer->Size);
  delete buffer;
  PrepareRoundTimeline();
  ResultsFadeTimer = 10.0f;
  // The huge value lets the first fade step happen on the first results frame.
  ResultsFadeLastStep = FLT_MAX;
  if (CrowdWallaSound) network::StopSound(CrowdWallaSound);
  // A handle of 0 tells the results' fade that this loop is not playing.
  CrowdWallaSound = 0;
  GameState = PRACTICE_RESULTS;
}

// Carries out the shot and sets the result, 1 for the spy and 3 for anyone else, but leaves the
// state alone: the caller ends the round afterwards.
void PracticeShoot(character_data* target) {
  if (!target || !target->Object) return;
  CharacterSniped = target;
  PushLaserEvent(true);
  zsoundPlay("content/sounds/silencer.wav", false, match_ui::EndgameSoundEffectsDamping(), 0.0f, 1.0f);
  network::PlaySound("content/sounds/sniper-glass.ogg", false, 1.0f, 0.0f, 1.0f, true);
  network::PlaySound("content/sounds/wscream.wav", false, 1.0f, 0.0f, 1.0f, true);
  network::PlaySound("content/sounds/OOH3.WAV", false, 1.0f, 0.0f, 1.0f, true);
  // The loop's handle is kept so that the results screen can fade it out.
  ScreamSound = network::PlaySound("content/sounds/482028_SOUNDDOGS_Cr-loop.ogg", true, 1.0f, 0.0f, 1.0f, true);

  spy_server::StopAndKillShotCharacter(target);
  ShotTime = Now();
  if (CrowdWallaSound) network::StopSound(CrowdWallaSound);
  CrowdWallaSound = 0;
  const bool spy = target->Object->ID == SpyID;
  LastGameResult = spy ? 1 : 3;
  LogPrintf(0, spy ? "GameResult: Sniper Shot Spy\n" : "GameResult: Sniper Shot Civilian\n");
  PushRoundEvent("Snp", target->Object->ID, 0, 0, round_event::NO_VALUE);
}

// One frame as the spy: the clock and input, then the server's ticks, the snapshot and the
// streams, and last the missions, so that one achieved in this frame already counts.
void Tick_PRACTICE_SPY(float dt) {
  PROF_ZONE("Tick_PRACTICE_SPY");
  if (!HandlePracticeNetworking(dt)) return;
  const bool have_spy = character::GetSubsystem(SpyID) != nullptr;
  ASSERT_MESSAGE(have_spy, "Spy");
  TickMatchClock(dt);
  // Read before the server's ticks, so that they work with this frame's input.
  if (spy_server::ReadInputEachFrame) spy_server::ReadFrameInput();
  spy_server::DoServerObjectTicks(dt, true);
  LoopBackSnapshot(dt);
  FlushStreams();

  if (Level && !Level->Waypoints.empty()) {
    // There is no sniper, so a point that travels along the level's camera track stands in for his
    // laser. A level without waypoints keeps the laser as it was.
    PracticeLaserClock += dt;
    SniperCameraTime = 0;
    const float s = PracticeLaserTrackPosition(PracticeLaserClock, Level->TrackLength());
    PracticeLaserAt(Level->Waypoints, s, &LaserOrigin, &LaserDirection);
  }

  std::string centre;
  switch (PracticeMissionStep(dt)) {
    case practice_missions::WON:
    case practice_missions::TIMED_OUT:
      EndPracticeRound();
      // The round is over and the state is now the results; returning here leaves no play text
      // behind for the overlay.
      return;
    case practice_missions::PENDING:
      centre = "Mission Win Pending";
      break;
    case practice_missions::COUNTDOWN: {
      char text[64];
      snprintf(text, sizeof text, "Mission Win Countdown: %.1f", double(MissionWinCountdownLeft));
      centre = text;
      break;
    }
    case practice_missions::PLAYING:
      break;
  }
  ShowOverlay("Practice Spy mode.", centre, nullptr, dt);
  Trace("practice play state=" + std::to_string(GameState));
}

namespace {

// For the test trace: how far from the crosshair (pixels, y up) the nearest guest stands that the
// sniper could see, or none.
void TraceAim() {
  if (!PracticeTrace) return;
  std::vector<character_data*> all;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, all,
                                         object_system::NotDestroyed());
  const vector_2 centre(float(WindowWidth) / 2, float(WindowHeight) / 2);
  float best = FLT_MAX;
  vector_2 offset;
  for (character_data* c : all) {
    if (!c->Object || !(c->Object->Flags & object_system::object::RENDER) || c->is_sniped) continue;
    // Aims 1.2 above the guest's position, at his chest and not his feet.
    const vector_3 chest = c->Object->Position + vector_3(0, 0, 1.2f);
    vector_2 screen;
    if (!Camera.Project(chest, &screen)) continue;
    const vector_3 d = chest - Camera.Position;
    const float length = d.Length();
    float t = FLT_MAX;
    if (length <= 0) continue;
    // The level hides a guest when the ray meets it more than 0.3 before him; the slack keeps a
    // surface right at his body from counting.
    if (Level && Level->Mesh &&
        mesh::RayHittest(Level->Mesh, Camera.Position, d * (1.0f / length), false, false, &t, nullptr, nullptr) &&
        t < length - 0.3f)
      continue;
    const vector_2 o = screen - centre;
    if (o.Length() < best) {
      best = o.Length();
      offset = o;
    }
  }
  char line[96];
  if (best < FLT_MAX)
    snprintf(line, sizeof line, "practice aim dx=%d dy=%d", int(std::lround(offset.x)), int(std::lround(offset.y)));
  else
    snprintf(line, sizeof line, "practice aim none");
  PracticeTrace(line);
}

// The sniper's mode, game type and missions, drawn by the tick as a match's sniper draws his:
// over the party, and under the raised scope, which the frame draws later.
void DrawSniperHud() {
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  // DrawModeText writes the height of its line here, and the lines below step down from it by 1.1
  // times the font's height.
  float y = 0;
  DrawModeText("Practice Sniper mode.", &y);
  const morricklib::simple_font& f = FontTimes18Bold;
  const float lh = 1.1f * f.GetHeight();
  y -= lh;
  if (const game_type_entry* t = ActiveGameType()) match_ui::DrawOutlinedStringWithOrtho(f, 2, y, t->Text.c_str());
  glColor3f(0.8f, 0.8f, 0.8f);
  for (uint32_t i = 0; i < situations::NumMissions; ++i) {
    situations::situation* m = situations::Missions[i];
    if (!m->enabled) continue;
    y -= lh;
    match_ui::DrawOutlinedStringWithOrtho(f, 5, y, m->GetName(false));
  }
  glPopAttrib();
}

}  // namespace

// One frame as the sniper. Unlike the spy's tick it draws its texts itself and leaves nothing in
// the overlay.
void Tick_PRACTICE_SNIPER(float dt) {
  PROF_ZONE("Tick_PRACTICE_SNIPER");
  if (!HandlePracticeNetworking(dt)) return;
  TickMatchClock(dt);
  spy_server::DoServerObjectTicks(dt, true);
  LoopBackSnapshot(dt);
  PushLaserEvent(false);

  const bool fired = LeftButtonPressed || RightTriggerPressed;
  // Tested before the clock, so a shot in the very frame in which the time runs out still counts.
  if (HoveredCharacter && fired && SniperAiming) {
    PracticeShoot(HoveredCharacter);
    EndPracticeRound();
    // Flushed before returning, so the shot's effects go out in this frame.
    FlushStreams();
    return;
  }
  FlushStreams();
  if (MatchTime >= CurrentMatchDuration) {
    LastGameResult = 6;
    LogPrintf(0, "GameResult: Sniper Ran Out of Time\n");
    PushRoundEvent("MDl", 0, 0, 0, round_event::NO_VALUE);
    EndPracticeRound();
    return;
  }

  DrawSniperHud();
  Trace("practice play state=" + std::to_string(GameState) + " hover=" + (HoveredCharacter ? "1" : "0") +
        " aiming=" + (SniperAiming ? "1" : "0"));
  TraceAim();
}

// --- results ---

bool PracticeResultsFadeStep(float dt, float* volume) {
  ResultsFadeTimer -= dt;
  if (!(ResultsFadeTimer >= 0.1f && ResultsFadeTimer < ResultsFadeLastStep - 1.0f)) return false;
  const float v = std::max(ResultsFadeTimer / 10.0f, 0.0f);
  // Only the loops that play (as in a match: no scream without a shot, no crowd after one).
  if (ScreamSound) network::SetSoundVolume(ScreamSound, v);
  if (CrowdWallaSound) network::SetSoundVolume(CrowdWallaSound, v);
  ResultsFadeLastStep = ResultsFadeTimer;
  if (volume) *volume = v;
  return true;
}

// A practice round ends with 1, 3, 6 or 8. The 0 set at the start of a round has no title and
// lands in the default.
const char* PracticeResultTitle(uint32_t result) {
  switch (result) {
    case 1: return "You shot the spy!";
    case 2: return "The spy ran out of time.";
    case 3: return "You killed a civilian!";
    case 4: return "You failed to stop the spy!";
    case 5: return "You were killed!";
    case 6: return "You ran out of time.";
    case 7: return "You avoided detection!";
    case 8: return "You accomplished your missions!";
    default:
      LogPrintf(0, "bad LastGameResult: %d\n", int(result));
      ASSERT_FAILED("bad LastGameResult");
      return "bad LastGameResult";
  }
}

// The party goes on moving behind the results, and the sound loops still playing fade out, until
// Escape leads back to the practice menu.
void Tick_PRACTICE_RESULTS(float dt) {
  PROF_ZONE("Tick_PRACTICE_RESULTS");
  if (!HandlePracticeNetworking(dt)) return;
  if (EscapePressed[0]) {
    EscapeToPracticeMenu(false);
    return;
  }
  PumpJournalWriter();
  spy_server::DoServerObjectTicks(dt, false);
  LoopBackSnapshot(dt);
  PracticeResultsFadeStep(dt, nullptr);
  FlushStreams();
  const char* title = PracticeResultTitle(LastGameResult);
  ShowOverlay(nullptr, "", title, dt);
  Trace("practice results result=" + std::to_string(LastGameResult) + " title=" + title);
}

// --- the mission preview ---

int PreviewMissionStep(uint32_t prev, uint32_t index) {
  if (index == 0) return prev == 1 ? -1 : 1;
  if (prev == 0) return index == 1 ? 1 : -1;
  return index > prev ? 1 : -1;
}

namespace {

// The mission's description entry of the tell shown, or null.
property* PreviewEntry() {
  if (!PracticePreviewMission) return nullptr;
  property* p = FindSubPropertyByName(PracticePreviewMission->properties.Get(), "preview");
  // The entries named "preview" stand in the order of the variants: variant 2 takes the third.
  // With fewer entries the result is null and no text is drawn.
  for (uint32_t k = 0; k < PracticePreviewVariant && p; ++k) p = NextProperty(p, "preview");
  return p;
}

void DrawPreviewText(property* entry) {
  vector_2 origin;
  const bool projected = Camera.Project(vector_3(0, 0, 0), &origin);
  verify(projected && " verify( Camera.Project(vector_3(0,0,0),&origin) )");
  // The text begins 50 pixels under the point where the world's origin appears, so it follows the
  // camera.
  float y = origin.y - 50;
  glColor3f(0, 0, 0);
  if (const char* title = GetSubPropertyString(entry, "title", nullptr)) {
    const morricklib::simple_font& f = FontTimes24Bold;
    f.DrawStringWithOrtho((float(WindowWidth) - f.GetStringWidth(title)) / 2, y, title);
    y -= f.GetHeight();
  }
  if (const char* description = GetSubPropertyString(entry, "description", nullptr)) {
    const morricklib::simple_font& f = FontTimes18Bold;
    std::string text = description;
    float widest = 0;
    // Wraps to 90 percent of the window, at most 800 pixels: a window 800 wide gives 720. The
    // lines then lie one after another in text, parted by zero bytes.
    const int lines = WrapTextToWidth(text, std::min(0.9f * float(WindowWidth), 800.0f), &f, &widest, nullptr);
    // All lines start at the x that centres the widest one, which makes a left-aligned block.
    const float x = (float(WindowWidth) - widest) / 2;
    const char* line = text.c_str();
    for (int i = 0; i < lines; ++i) {
      f.DrawStringWithOrtho(x, y, line);
      y -= f.GetHeight();
      line += strlen(line) + 1;
    }
  }
}

}  // namespace

// One frame of the preview: a click shows the mission's next tell, a step to another guest goes to
// another mission, and dragging turns the view.
void Tick_PRACTICE_PREVIEW(float dt) {
  PROF_ZONE("Tick_PRACTICE_PREVIEW");
  if (!HandlePracticeNetworking(dt)) {
    // A question on top leaves the preview's state underneath, and the mission must live on for
    // the return; it is ended when the state itself was left.
    if (LastNonModalGameState() != PRACTICE_PREVIEW) EndPreviewMission();
    return;
  }
  if (const int q = PromptQuitToPracticeMenu()) {
    // At 2 the prompt has already changed the state, so the mission is ended here; the other
    // nonzero results just skip the frame.
    if (q == 2) {
      ASSERT_MESSAGE(LastNonModalGameState() != PRACTICE_PREVIEW, "LastNonModalGameState() != PRACTICE_PREVIEW");
      EndPreviewMission();
    }
    return;
  }
  ASSERT_MESSAGE(PracticePreviewMission, "PracticePreviewMission");
  if (!PracticePreviewMission) return;
  situations::situation* mission = PracticePreviewMission;
  glColor4f(0, 1, 0, 0.5f);
  ChooserType = CHOOSER_CHARACTER;
  GameServices->SetMarkHighlights(false);
  // Taken before the chooser runs, so that a change of guest can be seen afterwards.
  const uint32_t prev = ChooserIndex;

  char title[256];
  snprintf(title, sizeof title, "%s Preview\n%d of %d", mission->GetName(false), int(PracticePreviewVariant + 1),
           int(PracticePreviewVariantCount));
  // A release after turning the view, or after holding still, is no click. At a low frame rate
  // one frame can see the press, the movement and the release together: that press moved too.
  ASSERT_MESSAGE(!ReleasedCharacter || LeftButtonReleased, "!CharacterUpClicked || MouseUpClicked");
  if (LeftButtonReleased && LeftPressMoved) PreviewDragged = 1;
  if (PreviewDragged) ReleasedCharacter = nullptr;
  // Cleared after the release was judged, so the next press starts fresh.
  if (LeftButtonReleased) PreviewDragged = 0;

  character_data* shown = ChooserCurrentCharacter();
  if (character_data* c = ChooseCharacter(dt, title, "Click to cycle tells for this mission, drag to rotate.",
                                          " to cycle tells for this mission.", false, false)) {
    // The guest stays on show, and stays the chooser's to show next frame. The pick ended the
    // chooser; the preview goes on choosing, so a key pressed before the next tick still steps it.
    ChooserType = CHOOSER_CHARACTER;
    // Takes back what the pick did to the guest, so that he can go on being shown and chosen.
    c->is_cast = false;
    c->Object->Flags |= object_system::object::RENDER;
    if (!(c->Object->Flags & object_system::object::UNMANAGED)) object_system::RemoveObjectFromManager(c->Object);
    if (PracticePreviewVariantCount > 1) {
      mission->EndPreview(shown ? shown : c, PracticePreviewVariant);
      // Goes round: with three tells 0, 1, 2 and then 0 again. A mission with a single tell
      // ignores the click.
      PracticePreviewVariant = (PracticePreviewVariant + 1) % PracticePreviewVariantCount;
      mission->StartPreview(c, PracticePreviewVariant);
    }
    shown = c;
  } else if (ChooserCurrentCharacter()) {
    shown = ChooserCurrentCharacter();
  }
  if (ChooserIndex != prev) {
    mission->EndPreview(shown, PracticePreviewVariant);
    // The mission goes the way the player stepped: the positions alone mislead when the step
    // passed a cast guest or wrapped past one.
    const int taken = ChooserCharacterStepTaken();
    const int step = taken != 0 ? taken : PreviewMissionStep(prev, ChooserIndex);
    // The index wraps both ways: with 8 missions, a step of -1 from 0 gives 7. The new mission
    // begins again at its first tell.
    StartPreviewMission(ChooserCurrentCharacter(),
                        uint32_t(PositiveMod(int(PracticePreviewMissionIndex) + step, int(situations::NumMissions))));
    if (!PracticePreviewMission) return;
    shown = ChooserCurrentCharacter();
  }
  // Uses the global and not mission, which still points to the old one after a switch.
  PracticePreviewMission->TickPreview(dt, shown, PracticePreviewVariant);

  property* entry = PreviewEntry();
  if (entry) DrawPreviewText(entry);
  // An entry can set its own camera height; otherwise the pitch is 0.1 pi, or 18 degrees.
  Camera.Pitch = entry ? GetSubPropertyFloat(entry, "camera_elevation", 0.1f * float(M_PI)) : 0.1f * float(M_PI);
  const float* stick = ActiveInputDevice == GAMEPAD_ACTIVE ? Joysticks.RightStick(-1) : nullptr;
  if (stick && (stick[0] != 0 || stick[1] != 0)) {
    // A fully pushed stick turns the view by 150 degrees a second.
    Camera.Yaw -= stick[0] * dt * 150.0f * float(M_PI) / 180.0f;
  } else if (ActiveInputDevice == MOUSEKEYBOARD_ACTIVE && IsLeftButtonDown()) {
    if (MouseDelta.x != 0 || MouseDelta.y != 0) {
      // 500 pixels of mouse movement make half a turn.
      Camera.Yaw -= float(M_PI) * MouseDelta.x / 500.0f;
      PreviewDragged = 1;
    } else if (GetTimeSeconds() - LastMouseMoveTime > 0.5) {
      // Half a second without movement counts as holding still, so letting go then does not change
      // the tell.
      PreviewDragged = 1;
    }
  } else {
    // With no input the view turns by itself, 45 degrees a second, a full turn in 8 seconds.
    Camera.Yaw += 0.25f * float(M_PI) * dt;
  }
  {
    PROF_ZONE("PRACTICE_PREVIEW__UpdateObjects");
    UpdateObjects(dt, false, true);
  }
  Trace("practice preview mission=" + std::to_string(PracticePreviewMissionIndex) +
        " variant=" + std::to_string(PracticePreviewVariant));
}

void DrawPracticeOverlay() {
  const practice_overlay o = Overlay;
  // Emptied before anything is drawn, so the texts show for one frame and a tick that returned
  // early leaves none.
  Overlay = practice_overlay();
  // A state left since its tick (an escape, a modal on top) shows nothing of it.
  if (o.state != GameState) return;
  // Over everything the world put down.
  const bool depth = glIsEnabled(GL_DEPTH_TEST);
  glDisable(GL_DEPTH_TEST);
  if (o.results_title) {
    Tick_CommonResults(o.dt, o.results_title);
  } else {
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    if (!o.centre_text.empty()) DrawCentredRed(o.centre_text.c_str());
    DrawModeText(o.mode_text, nullptr);
  }
  if (depth) glEnable(GL_DEPTH_TEST);
}

// Must run before the dispatcher first enters a practice state, as it fills in the table entries
// for them.
void InstallPractice() {
  GameStateTicks[PRACTICE_CHOOSE_TYPE] = &Tick_PRACTICE_CHOOSE_TYPE;
  GameStateTicks[PRACTICE_CHOOSE_LEVEL] = &Tick_PRACTICE_CHOOSE_LEVEL;
  GameStateTicks[PRACTICE_SPY] = &Tick_PRACTICE_SPY;
  GameStateTicks[PRACTICE_SNIPER] = &Tick_PRACTICE_SNIPER;
  GameStateTicks[PRACTICE_PREVIEW] = &Tick_PRACTICE_PREVIEW;
  GameStateTicks[PRACTICE_RESULTS] = &Tick_PRACTICE_RESULTS;
  // The journal of a practice round stays on this machine.
  if (!JournalServices.PracticeMode) JournalServices.PracticeMode = [] { return IsPractice != 0; };
}

}  // namespace frontend
