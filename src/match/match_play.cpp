/*
 * Gives the match its shared state, its link to the front end and its per-tick dispatch. The
 * functions in match_ui forward to a slot of FrontEnd when it is filled and otherwise fall back to
 * a plain result or a bare state change, so a match can run without a front end. InstallMatchHooks
 * lends this state and the world's functions to the level, characters, situations, round events,
 * network and journal, and has to run before they call through those hooks. Tick_MATCH_STATE then
 * picks one handler per tick from GameState, while TickMatchClock moves the match time and tells
 * when it ran out.
 */
#include "match/match_play.h"

#include <GL/glew.h>

#include <cstring>
#include <string>

#include "base/assert.h"
#include "base/log.h"
#include "match/effects_packet.h"
#include "match/journal.h"
#include "match/network.h"
#include "match/round_events.h"
#include "match/spy_server.h"
#include "match/spy_server_schedule.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "platform/gl_window.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "situation/registry.h"
#include "world/attach.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

// The level, character, situation and round-event hooks return this at the moment they are called,
// so a new value reaches all four without installing anything again.
uint32_t SpyID = 0;
uint32_t LastGameResult = 0;
uint8_t Overtime = 0;
uint8_t OvertimeQueried = 0;
uint8_t CurrentGameID[16] = {};
uint8_t DeferredGameStartPending = 0;
uint32_t DeferredGameStartType = 0;
uint32_t SessionResultCounts[4] = {};
// These two and the Own/Peer pair below leave for the journal through one four-entry array, in an
// order that differs from the declarations; see the PairingWins hook.
uint32_t PairingSpyWins = 0, PairingSniperWins = 0;
uint32_t SniperSessionResultCounts[4] = {};
uint32_t PairingOwnSniperWins = 0, PairingPeerSpyWins = 0;

// A slot may stay null. The match_ui wrappers test it on every call, so a front end can be filled
// in at any time.
match_front_end FrontEnd;
void (*SelectedGameInfoPanel)(float x, float y, bool final) = nullptr;

namespace match_ui {

// Null comes back without anyone having been asked when the slot is empty, so callers have to cope
// with a null level.
level* ChooseLevel(float dt, const char* title) { return FrontEnd.ChooseLevel ? FrontEnd.ChooseLevel(dt, title) : nullptr; }
bool SetupChooseCharacters() { return FrontEnd.SetupChooseCharacters ? FrontEnd.SetupChooseCharacters() : false; }
character::character_data* ChooseCharacter(float dt, const char* title) {
  return FrontEnd.ChooseCharacter ? FrontEnd.ChooseCharacter(dt, title) : nullptr;
}
character::character_data* ChooserCurrentCharacter() {
  return FrontEnd.ChooserCurrentCharacter ? FrontEnd.ChooserCurrentCharacter() : nullptr;
}
void ListChooser(float dt, const char* title, uint32_t n, const char* const* rows, const char* description,
                 uint32_t flags, const uint8_t* row_flags, float max_width) {
  if (FrontEnd.ListChooser) FrontEnd.ListChooser(dt, title, n, rows, description, flags, row_flags, max_width);
}
uint32_t PromptQuitToMatchMenu() { return FrontEnd.PromptQuitToMatchMenu ? FrontEnd.PromptQuitToMatchMenu() : 0; }
void DrawHeadline(const char* prefix, const char* middle) {
  if (FrontEnd.DrawHeadline) FrontEnd.DrawHeadline(prefix, middle);
}
void DrawTitleText(const char* text, float y, const float rgba[4]) {
  if (FrontEnd.DrawTitleText) FrontEnd.DrawTitleText(text, y, rgba);
}

namespace {
// Without a front end an escape leaves the match for no menu: the state goes back to the main
// menu and the peer is told, as the front end would.
void Escape(bool answer, uint8_t packet_type, uint32_t state, const char* where) {
  LogPrintf(0, "Escaping to %s from state %u\n", where, GameState);
  if (!answer && network::IsPeerConnected()) {
    const uint8_t packet = packet_type;
    verify(network::SendPacket(&packet, 1, true));
  }
  GameState = state;
}
}  // namespace

void EscapeToMainMenu(bool answer) {
  // Returning here keeps the fallback from running as well: a front end that fills the slot takes
  // over both the state change and telling the peer. The other escapes and the two set-ups below
  // work alike.
  if (FrontEnd.EscapeToMainMenu) return FrontEnd.EscapeToMainMenu(answer);
  Escape(answer, network::TYPE_ESCAPE_TO_MAIN_MENU, MAIN_MENU, "the main menu");
}
void EscapeToLobby(bool answer) {
  if (FrontEnd.EscapeToLobby) return FrontEnd.EscapeToLobby(answer);
  Escape(answer, network::TYPE_ESCAPE_TO_LOBBY, IN_LOBBY, "the lobby");
}
void EscapeToLobbyChooser(bool answer) {
  if (FrontEnd.EscapeToLobbyChooser) return FrontEnd.EscapeToLobbyChooser(answer);
  Escape(answer, network::TYPE_ESCAPE_TO_LOBBY_CHOOSER, CHOOSE_LOBBY, "the lobby chooser");
}
void EscapeToMatchMenu(bool answer) {
  if (FrontEnd.EscapeToMatchMenu) return FrontEnd.EscapeToMatchMenu(answer);
  Escape(answer, network::TYPE_ESCAPE_TO_MATCH_MENU, MATCH_MENU, "the match menu");
}
void ResetGameInput() {
  if (FrontEnd.ResetGameInput) FrontEnd.ResetGameInput();
}
void SetupForSniper() {
  if (FrontEnd.SetupForSniper) return FrontEnd.SetupForSniper();
  GameState = SNIPER_CLIENT_SYNCING;
  GameMode = MODE_SNIPER;
}
// Only the spy's fallback draws a play id; the sniper's does not. The id heads the coded packets,
// and a new one is what lets decoders tell a leftover packet of an earlier play as OTHER_PLAY.
void SetupForSpy() {
  if (FrontEnd.SetupForSpy) return FrontEnd.SetupForSpy();
  GameState = SPY_SERVER_CHOOSE_LEVEL;
  GameMode = MODE_SPY;
  network::GenerateNewPlayID();
}
void ShowModalMessage(const char* message, const char* title) {
  if (FrontEnd.ShowModalMessage) FrontEnd.ShowModalMessage(message, title);
}
void AskYesNo(const char* question, uintptr_t asker) {
  if (FrontEnd.AskYesNo) FrontEnd.AskYesNo(question, asker);
}
bool HandleDeferredGameStartPrompt(uintptr_t asker) {
  return FrontEnd.HandleDeferredGameStartPrompt ? FrontEnd.HandleDeferredGameStartPrompt(asker) : false;
}
void HandlePingPacket(const uint8_t* data, uint32_t size) {
  if (FrontEnd.HandlePingPacket) FrontEnd.HandlePingPacket(data, size);
}
bool SendPlayIDToLobby(uint16_t play_id, uint8_t game_id[16], bool request) {
  return FrontEnd.SendPlayIDToLobby ? FrontEnd.SendPlayIDToLobby(play_id, game_id, request) : false;
}
bool ConfirmGameIDToLobby(uint16_t play_id, const uint8_t game_id[16]) {
  return FrontEnd.ConfirmGameIDToLobby ? FrontEnd.ConfirmGameIDToLobby(play_id, game_id) : false;
}
bool TickCountdownBeep(float dt, float start_duration) {
  // Unlike most fallbacks this one does real work, since the clock must run without a front end
  // too. A front end that fills the slot has to advance MatchTime itself, because
  // AdvanceMatchClock is not called for it here.
  return FrontEnd.TickCountdownBeep ? FrontEnd.TickCountdownBeep(dt, start_duration)
                                    : AdvanceMatchClock(dt, start_duration);
}
void CommonResults(float dt, const char* text) {
  if (FrontEnd.CommonResults) FrontEnd.CommonResults(dt, text);
}
void SetVisibleSfxText(const char* text, float seconds) {
  if (FrontEnd.SetVisibleSfxText) FrontEnd.SetVisibleSfxText(text, seconds);
}
bool VisibleSfx() { return FrontEnd.VisibleSfx ? FrontEnd.VisibleSfx() : false; }
void ShowAllObjects() {
  if (FrontEnd.ShowAllObjects) FrontEnd.ShowAllObjects();
}
void ResetCharactersToStart() {
  if (FrontEnd.ResetCharactersToStart) FrontEnd.ResetCharactersToStart();
}
float EndgameSoundEffectsDamping() {
  // A factor of 1 leaves whatever it multiplies unchanged, so without a front end nothing is
  // damped.
  return FrontEnd.EndgameSoundEffectsDamping ? FrontEnd.EndgameSoundEffectsDamping() : 1.0f;
}
void DrawWalkableMarker(character::character_data* spy, const vector_3& position, float facing) {
  if (FrontEnd.DrawWalkableMarker) FrontEnd.DrawWalkableMarker(spy, position, facing);
}

}  // namespace match_ui

bool TickMatchClock(float step) {
  // The time left at the step's start is judged on the duration as it stood before the step:
  // eased over the step first, it has grown by up to half of it, and while added time eased in
  // the frame after the one that crossed a whole second crossed it again (a second beep), and the
  // frame after the one that ran out found time left and ran out a second time.
  const float start_duration = CurrentMatchDuration;
  // MatchTime has not moved yet, so the easing is given the time at the step's end. A paused frame
  // skips it, just as AdvanceMatchClock leaves the clock alone, so duration and time stand still
  // together.
  if (!FramePaused) level::EaseAddedTime(MatchTime + step);
  return match_ui::TickCountdownBeep(step, start_duration);
}

// True only for the step that takes the time left from above zero to zero or below. With a
// duration of 60, MatchTime 59.9 and a step of 0.2, the time left goes from 0.1 to -0.1 and the
// answer is true; the next step starts at -0.1 and answers false. Had added time eased the
// duration to 60.3 in that step, 0.2 would be left and the match would go on.
bool AdvanceMatchClock(float dt, float start_duration) {
  if (FramePaused) return false;
  const float before = start_duration - MatchTime;
  MatchTime += dt;
  const float after = CurrentMatchDuration - MatchTime;
  return before > 0 && after <= 0;
}

namespace {

// On false, lo and hi are left as they were, so the caller must check the result before reading
// them.
bool LevelBounds(vector_3* lo, vector_3* hi) {
  if (!Level) return false;
  *lo = Level->BoundsMin;
  *hi = Level->BoundsMax;
  return true;
}

// Gives each situation the first line that begins with its content name; what follows the name in
// that line is not compared. A situation without a name or a matching line gets null, so every
// situation is set on each call. The pointer handed over points into the caller's strings and
// lives no longer than they do.
void SetSituationParams(const std::vector<std::string>& missions) {
  for (situations::situation* s : situations::AllSituations) {
    const char* name = s->GetContentName();
    const std::string* line = nullptr;
    for (const std::string& m : missions)
      if (name && m.compare(0, strlen(name), name) == 0) {
        line = &m;
        break;
      }
    s->SetParams(line ? line->c_str() : nullptr);
  }
}

void EnableMissions(uint32_t type) {
  // Only the spy's type is checked: out of range, it enables nothing. In any other mode the type
  // is ignored and the available missions are enabled. Flags are only ever set here, never
  // cleared.
  if (GameMode == MODE_SPY && type >= game_types::NUM_GAME_TYPES) return;
  for (uint32_t i = 0; i < situations::NumMissions; ++i)
    if (situations::Missions[i]->available) situations::Missions[i]->enabled = 1;
}

}  // namespace

// The lambdas capture nothing and read the globals when called, so this may run before a level is
// loaded or a spy is chosen.
void InstallMatchHooks() {
  LevelHooks.SpyID = [] { return SpyID; };
  // Raw: the cast packet names characters that are not in the party yet (unmanaged until the cast
  // activates them); whoever needs a live object looks the id up itself.
  LevelHooks.NetIDToObjectID = [](uint8_t id) { return network::NetIDToObjectID(id, true); };
  // The statues' variants are dressed on both machines alike: through the effects packet.
  LevelHooks.SwapStatue = [](uint32_t statue, uint32_t mesh) { network::SwapStatue(statue, mesh, true, false, 0.0f); };
  // These two slots keep a function that was put there earlier, whereas the other hooks are
  // overwritten. Whoever wants a replacement must install it before this call or after it.
  if (!LevelHooks.SetSituationParams) LevelHooks.SetSituationParams = &SetSituationParams;
  if (!LevelHooks.EnableMissions) LevelHooks.EnableMissions = &EnableMissions;
  character::Services.SpyID = [] { return SpyID; };
  // The cast is unchecked: it relies on CharacterSniped being null or pointing to a character.
  character::Services.CharacterSniped = [] { return static_cast<character::character_data*>(CharacterSniped); };
  character::Services.ObjectIDToNetID = [](uint32_t id) { return network::ObjectIDToNetID(id); };
  situations::Services.SpyID = [] { return SpyID; };
  situations::Services.ObjectIDToNetID = [](uint32_t id) { return network::ObjectIDToNetID(id); };
  // Here the raw flag is off, unlike in the level's hook above: the situations do not ask for
  // characters that are still unmanaged.
  situations::Services.NetIDToObjectID = [](uint8_t id) { return network::NetIDToObjectID(id, false); };
  RoundEventServices.SpyID = [] { return SpyID; };
  RoundEventServices.MatchTime = [] { return MatchTime; };
  RoundEventServices.HasLevel = [] { return Level != nullptr; };
  RoundEventServices.CameraMode = [] { return CameraMode; };
  RoundEventServices.SniperCameraMode = [] { return SniperCameraMode; };
  // Any nonzero mode reads entry 1, so an unexpected mode of 5 does not index past the second
  // entry.
  RoundEventServices.SniperModeIndex = [](uint32_t mode) { return SniperCameraZoomIndex[mode ? 1 : 0]; };
  // A change of mode or zoom step is recorded at once, outside the two-second rhythm.
  SniperCameraChanged = [] { PushLaserEvent(true); };
  RoundEventServices.GetNormalizedSniperCamera = [](float* distance, float* pitch, float* yaw) {
    const vector_3 n = GetNormalizedSniperCamera();
    *distance = n.x;
    *pitch = n.y;
    *yaw = n.z;
  };
  network::World.LevelBounds = &LevelBounds;
  // Appends to the caller's list without clearing it, and skips empty entries so that the receiver
  // gets no null objects.
  network::World.LoadedCharacterObjects = [](std::vector<object_system::object*>& out) {
    for (object_system::object* o : character::CharacterObjects)
      if (o) out.push_back(o);
  };
  network::World.CreateDynamicObject = [](uint32_t type, uint32_t sub, const vector_3& p, const matrix_3x3& r) {
    // Without a level there is nothing to create in and the caller gets null; the attached variant
    // below does the same.
    return Level ? Level->CreateDynamicObject(type, sub, p, r) : nullptr;
  };
  network::World.CreateAttachedDynamicObject = [](uint32_t type, uint32_t sub, uint32_t parent, uint32_t hp) {
    return Level ? Level->CreateAttachedDynamicObject(type, sub, parent, hp) : nullptr;
  };
  network::World.AttachObjectToParent = [](object_system::object* o, bool first, bool second, uint32_t parent,
                                           uint32_t hp) { AttachObjectToParent(o, first, second, parent, hp); };
  network::World.SetStatueMesh = [](uint32_t statue, uint32_t mesh, bool immediate, bool second, float time) {
    SetStatueMesh(statue, mesh, immediate, second ? 1 : 0, time);
  };
  network::World.FadeObject = [](uint32_t id, bool in, bool second, float duration) {
    FadeObject(id, in, second ? 1 : 0, duration);
  };
  network::World.AddMatchTime = [](bool eased, float at) { level::AddMatchTime(eased, at); };
  network::World.MatchTime = [] { return MatchTime; };
  // A loopback writer's hidden object stays hidden when it is attached to a character later.
  network::World.MarkDynamicHidden = [](object_system::object* o) {
    if (o && o->Properties) SetSubPropertyInt(o->Properties, "DynamicHidden", 1);
  };
  spy_server::ScheduleHooks.UpdateObjects = [](float dt) { UpdateObjects(dt, true, false); };
  JournalServices.LastGameResult = [] { return LastGameResult; };
  JournalServices.CurrentGameID = [](uint8_t out[16]) { memcpy(out, CurrentGameID, 16); };
  // This machine's tallies of the pairing: each side counts the wins it saw.
  JournalServices.PairingWins = [](uint32_t out[4]) {
    // The reader knows the tallies by position alone. PairingSniperWins goes last although it is
    // declared beside PairingSpyWins; a changed order would swap the counts without any error.
    out[0] = PairingSpyWins;
    out[1] = PairingOwnSniperWins;
    out[2] = PairingPeerSpyWins;
    out[3] = PairingSniperWins;
  };
  // A journal written without a window (tests, a headless run) carries empty GL strings.
  JournalServices.GLString = [](const char* name) -> const char* {
    // glGetString needs a current context, so this test has to come before it.
    if (!platform::HasCurrentGLContext()) return nullptr;
    const GLenum which = !strcmp(name, "GL_VENDOR")     ? GL_VENDOR
                         : !strcmp(name, "GL_VERSION")  ? GL_VERSION
                         : !strcmp(name, "GL_RENDERER") ? GL_RENDERER
                                                        : 0;
    // A name other than the three above maps to 0 and yields null rather than a GL call with a bad
    // enum. The string belongs to GL and must not be freed.
    return which ? reinterpret_cast<const char*>(glGetString(which)) : nullptr;
  };
}

void Tick_MATCH_STATE(float dt) {
  // The range test relies on the sniper's states lying together in the enum, with SYNCING first
  // and RESULTS last; a sniper state added outside them would fall through to the spy's switch.
  // Returning here also keeps the journal from being pumped twice in a tick.
  if (GameState >= SNIPER_CLIENT_SYNCING && GameState <= SNIPER_CLIENT_RESULTS) return Tick_SNIPER_CLIENT_STATE(dt);
  // The sniper's states pump the journal writer themselves; the spy's are pumped here.
  PumpJournalWriter();
  // GameState is read once for the switch, so when a handler changes it the new state's handler
  // first runs on the next tick. A state without a case does nothing beyond the journal pump
  // above.
  switch (GameState) {
    case SPY_SERVER_CHOOSE_LEVEL: return Tick_SPY_SERVER_CHOOSE_LEVEL(dt);
    case SPY_SERVER_CHOOSE_GAME_TYPE: return Tick_SPY_SERVER_CHOOSE_GAME_TYPE(dt);
    case SPY_SERVER_CHOOSE_SELECTED_MISSIONS: return Tick_SPY_SERVER_CHOOSE_SELECTED_MISSIONS(dt);
    case SPY_SERVER_CHOOSE_ENABLED_MISSIONS: return Tick_SPY_SERVER_CHOOSE_ENABLED_MISSIONS(dt);
    case SPY_SERVER_CHOOSE_SPY: return Tick_SPY_SERVER_CHOOSE_SPY(dt);
    case SPY_SERVER_PICK_MISSION_DATA: return Tick_SPY_SERVER_PICK_MISSION_DATA(dt);
    case SPY_SERVER_SYNCING: return Tick_SPY_SERVER_SYNCING(dt);
    case SPY_SERVER_WAITING_FOR_GAME_ID: return Tick_SPY_SERVER_WAITING_FOR_GAME_ID(dt);
    case SPY_SERVER_PLAYING: return Tick_SPY_SERVER_PLAYING(dt);
    case SPY_SERVER_SNIPED: return Tick_SPY_SERVER_SNIPED(dt);
    case SPY_SERVER_WAITING_FOR_RESULTS: return Tick_SPY_SERVER_WAITING_FOR_RESULTS(dt);
    case SPY_SERVER_RESULTS: return Tick_SPY_SERVER_RESULTS(dt);
    default: return;
  }
}
