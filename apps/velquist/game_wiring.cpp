// The game program's wiring: the services and hooks through which the shell and each subsystem
// reach the subsystems above them, filled from the subsystems that answer them.
#include "game_wiring.h"

#include <cstdlib>

#include "frontend/chat_commands.h"
#include "frontend/chat_line_editor.h"
#include "frontend/chat_window.h"
#include "frontend/front_end_switches.h"
#include "frontend/game_hooks.h"
#include "frontend/game_states.h"
#include "frontend/hud.h"
#include "frontend/invitations.h"
#include "base/log.h"
#include "frontend/lobby_screens.h"
#include "frontend/login_screens.h"
#include "frontend/match_choosers.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "frontend/ping.h"
#include "frontend/players_list.h"
#include "frontend/practice.h"
#include "frontend/settings_screen.h"
#include "online/lobby_client_network.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "frontend/ui_trace.h"
#include "match/animation_commands.h"
#include "match/effects_packet.h"
#include "match/game_hooks.h"
#include "match/match_packets.h"
#include "match/match_play.h"
#include "match/network.h"
#include "match/network_wrappers.h"
#include "object_services.h"
#include "match/player_control.h"
#include "match/round_events.h"
#include "match/spy_server.h"
#include "match/sniper_client.h"
#include "match/sniper_client_books.h"
#include "shell/input_mapping.h"
#include "situation/behaviour_animations.h"
#include "situation/briefcase.h"
#include "situation/bug_ambassador.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_settings.h"
#include "online/main_thread_queue.h"
#include "online/p2p_wrapper.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "platform/keys.h"
#include "shell/frame_services.h"
#include "shell/game_init.h"
#include "shell/startup.h"
#include "shell/window_proc.h"
#include "situation/registry.h"
#include "situation/conversation_data.h"
#include "situation/drinks.h"
#include "situation/party_reactions.h"
#include "match/spy_server_schedule.h"
#include "object/subsystems/mesh/mesh.h"
#include "match/character_state.h"
#include "match/effects_packet.h"
#include "situation/situation.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "object/subsystems/character_data/character_data.h"
#include "world/level.h"
#include "world/portraits.h"
#include "world/render.h"
#include "world/world_services.h"

namespace {

// Copies what the command line gave over the settings already in place. An empty string, a zero
// KDC port or a false flag means "not given" and leaves the old value alone, so this can switch a
// flag on but can't switch one off.
void ApplyCommandLine(const command_line_second_pass& pass) {
  if (!pass.master_lobby_host.empty()) lobby::master_lobby_host_ = pass.master_lobby_host;
  // This port has its own flag instead of zero standing for "absent": once the flag is set the
  // value is copied whatever it is. KdcPort below works the other way, and a kdc_port of 0 leaves
  // it as it was.
  if (pass.has_master_lobby_port) lobby::master_lobby_port_ = pass.master_lobby_port;
  if (!pass.master_lobby_service_name.empty()) lobby::master_lobby_service_name_ = pass.master_lobby_service_name;
  if (pass.lobby_client_first_flag) lobby::lobby_client_first_flag_ = true;
  if (!pass.krb5_domain.empty()) krb5_settings::Domain = pass.krb5_domain;
  if (!pass.krb5_realm.empty()) krb5_settings::Realm = pass.krb5_realm;
  if (!pass.kdc_host.empty()) krb5_settings::KdcHost = pass.kdc_host;
  if (pass.kdc_port != 0) krb5_settings::KdcPort = pass.kdc_port;
  // Host and port go together. The port is taken only along with a host, and then without a test
  // of its own, so a port given alone changes nothing here. The relay pair below follows the same
  // rule.
  if (!pass.stun_host.empty()) {
    lobby::stun_host_ = pass.stun_host;
    lobby::stun_port_ = pass.stun_port;
  }
  if (!pass.relay_host.empty()) {
    lobby::relay_host_ = pass.relay_host;
    lobby::relay_port_ = pass.relay_port;
  }
  // One option sets two switches, one in the lobby client and one in the front end. Keep them
  // together, or the two sides would disagree about whether the chooser is in use.
  if (pass.lobby_chooser_enabled) {
    lobby::lobby_client_last_flag_ = true;
    frontend::LobbyChooserEnabled = true;
  }
  if (pass.verbose_network) VerboseNetwork = true;
  if (pass.lobby_chooser_hidden) frontend::LobbyChooserHidden = true;
  if (pass.auto_invite) frontend::AutoInvite = true;
  if (pass.auto_accept_invites) frontend::AutoAcceptInvites = true;
  if (pass.auto_play) frontend::AutoPlay = true;
  if (pass.visible_sfx) VisibleSfx = 1;
}

// The subsystems above the shell, answering the frame's questions.
class velquist_services : public object_game_services {
 public:
  // Runs the queued main-thread work first and then hands out the Kerberos replies. The wrapper
  // pointer can be null, in which case only the queue is processed.
  void ProcessMainThreadMessages() override {
    talk_base::ProcessMainThreadMessages();
    if (auto* krb5 = async_krb5_wrapper::Get()) krb5->ProcessReplies();
  }
  // The chat lists are refreshed after the network tick, so that they are built from the state
  // this tick has left and not from that of the frame before.
  void NetworkTick(float elapsed) override {
    network_Tick(elapsed);
    frontend::RefreshChatLists();
  }
  int GetConnectionState() override { return network::GetConnectionState(); }
  bool IsConnectedToLobby() override { return network::IsConnectedToLobby(); }
  // The leading :: is needed here and in the similar methods below. The method has the same name
  // as the free function, and without the qualifier the call would find the method itself and
  // recurse without end.
  void PushRoundEvent(const char* code, uint32_t id, uint32_t id2, uint32_t flags, uint32_t value) override {
    ::PushRoundEvent(code, id, id2, flags, value);
  }
  void LoadSounds() override { network::LoadSounds(); }
  void InitializeRoundEvents() override { ::InitializeRoundEvents(); }
  void InitializePackets() override { network::InitializePackets(); }
  void ResetNetworkState() override { network::ResetState(); }
  uint32_t QuantizeUnitFloat(float d) override { return network::QuantizeUnitFloat(d); }

  // The shell passes a const character while the situations take a plain pointer, hence the cast.
  // It is valid only as long as the character was not itself created as a const object.
  bool SituationHighlight(const character_data* c, float* rgb) override {
    return situations::GetHighlight(const_cast<character_data*>(c), rgb);
  }
  void DrawSituationsWorld(float elapsed) override { situations::DrawAllWorld(elapsed); }
  void ResetMissionProgress() override { situations::ResetAllProgress(); }
  void InitAllSituations() override { situations::InitAllSituations(); }

  // Turns the shell's set number into the live action set: 1 is the spy's, and any other number, 0
  // or 2 alike, gives the normal one. It returns a reference into the shared PlayerControl, not a
  // copy, so ActivatePlayerAction can pass on its address and work on the real set.
  static player_control::control_data& ActionSet(int set) {
    return set == 1 ? player_control::PlayerControl.Spy : player_control::PlayerControl.Normal;
  }
  // Unlike the methods around it this takes no set number; which set is cycled is left to
  // PlayerControl.
  void CycleSelectedAction(bool forward) override { player_control::PlayerControl.CycleSelectedAction(forward); }
  int ActionCount(int set) override { return int(ActionSet(set).Actions.size()); }
  int ActionIndex(int set) override { return ActionSet(set).ActionIndex; }
  // The index counts within the set that ActionSet picks, so the set number must be the one used
  // to ask for ActionCount or ActionIndex. An index taken from set 1 would mean another action in
  // set 0.
  void ActivatePlayerAction(int set, int index) override {
    player_control::PlayerControl.ActivatePlayerAction(&ActionSet(set), index);
  }
  void PlayerControlTick(float dt) override { player_control::PlayerControl.Tick(dt); }
  void PlayerControlDraw(float elapsed) override { player_control::PlayerControl.Draw(elapsed); }
  // The frame's elapsed time is dropped in the render methods that leave their float unnamed,
  // because the functions they call take no time argument.
  void SpyServerRenderEffects(float) override { ::SpyServerRenderEffects(); }
  void SpyServerRenderUI(float) override { ::SpyServerRenderUI(); }
  void SniperClientRenderUI(float) override { ::SniperClientRenderUI(); }

  void AskYesNo(const char* message, uintptr_t questioner, bool settings, bool echo, bool beep) override {
    frontend::AskYesNo(message, questioner, settings, echo, beep);
  }
  // The shell names a ticker by enum value and this turns it into the front end's function. Any
  // value but ConnectionRetry becomes a null pointer, so a new ticker needs a case here as well as
  // its enum value.
  void ShowModalMessage(const char* message, const char* title, modal_ticker ticker, bool echo, bool beep) override {
    frontend::ShowModalMessage(message, title,
                               ticker == modal_ticker::ConnectionRetry ? &frontend::ConnectionRetryTicker : nullptr,
                               echo, beep);
  }
  bool ModalStackEmpty() override { return frontend::ModalStack.empty(); }
  uint32_t LastNonModalGameState() override { return frontend::LastNonModalGameState(); }
  // The order is the drawing order: the practice overlay, then the deferred results, then the
  // front end's own top tick, whose drawing therefore comes after both.
  void TickOnTop(float elapsed) override {
    frontend::DrawPracticeOverlay();
    frontend::DrawDeferredResults();
    frontend::TickOnTop(elapsed);
  }
  // The shell's beep is a number and the front end's is a bool, so any non-zero value, not just 1,
  // asks for the beep.
  void PrintChatLine(const char* text, uint32_t beep, uint32_t extra) override {
    frontend::PrintChatLine(text, beep != 0, extra);
  }
  // The chat: its history, formatting, line editor and commands live in the front end.
  bool ChatInit(chat_state&) override { return frontend::ChatInit(); }
  // The chat_state argument goes unused in this and the other chat methods. The front end works on
  // its own chat state, so handing in a different chat_state does not select another chat.
  void ChatBeginTyping(chat_state&) override { frontend::BeginTyping(); }
  bool ChatHandleTypingKey(chat_state&, int key, bool shift) override { return frontend::HandleTypingKey(key, shift); }
  void ChatOfferCommands(chat_state&) override { frontend::OfferCommands(); }
  uint32_t ChatDisplayedState(const chat_state&) override { return frontend::GetDisplayedState(); }
  void ChatSetDisplayed(chat_state&, bool shown) override { frontend::SetDisplayed(shown); }
  // BuildHint may return null, and constructing a std::string from a null pointer is undefined, so
  // "no hint" is passed on as an empty string.
  std::string ChatBuildHint(const chat_state&) override {
    const char* hint = frontend::BuildHint();
    return hint ? hint : "";
  }
  // Lists completions for one parameter or for the command itself. A param_state from 0 up to
  // NUM_PARAMS - 1 picks that entry of Params; anything outside, such as -1 or NUM_PARAMS itself,
  // falls back to CommandState, so the array is never read out of range.
  int ChatCandidates(const chat_state&, int param_state, std::vector<std::string>* out, int max) override {
    const frontend::completion_state& state =
        param_state >= 0 && param_state < int(frontend::completion_leaf::NUM_PARAMS)
            ? frontend::ChatCompletion.Params[param_state].State
            : frontend::ChatCompletion.CommandState;
    // With no node or leaf there is nothing to complete. The vector is left as the caller passed
    // it, so go by the returned count and not by the vector's size.
    if (!state.CurrentNode || !state.CurrentLeaf) return 0;
    // The limit is converted to unsigned, so max must not be negative: -1 would turn into
    // 4294967295, which is no limit in practice.
    frontend::GetCompletionCandidates(state, *out, uint32_t(max));
    // The count is the size of the whole vector after the call, not a separate tally of what was
    // added.
    return int(out->size());
  }
  bool ShouldDisplayChatMessage(const chat_message& m) override { return frontend::ShouldDisplayChatMessage(m); }
  std::string FormatChatMessage(const chat_message& m, std::vector<text_run>* runs) override {
    return frontend::FormatChatMessage(m, runs);
  }
  uint32_t ChatLinesToDisplay(const chat_state&) override { return frontend::GetNumLinesToDisplay(); }
  // Formats into a fixed buffer of 2048 bytes and builds the string from exactly as many
  // characters as the formatter returns, so the result does not depend on a terminating zero. The
  // null stands for the text runs, which a log line has no use for.
  std::string FormatChatLogLine(const chat_message& m) override {
    char buf[2048];
    return std::string(buf, frontend::FormatChatMessage(m, buf, sizeof buf, true, nullptr));
  }
  // Whether Control is held is read at the moment of the call, so this has to run while the paging
  // key is being handled and not be put off to a later frame.
  void PageChat(int vk) override { frontend::PageChat(uint32_t(vk), IsVirtualKeyHeld(platform::VK_CONTROL)); }
  void EchoChatCommand() override { frontend::EchoChatCommand(); }
  void BeginChatUsernames() override { frontend::BeginChatUsernames(); }
  void FinishChatUsernames() override { frontend::FinishChatUsernames(); }
  void TickPings(float elapsed) override { frontend::TickPings(elapsed); }
  void HandleLobbyMessages() override { frontend::HandleLobbyMessages(); }
  bool IsLobbyUpdateAvailable() override { return frontend::IsLobbyUpdateAvailable(); }
  bool IsLobbyUpdating() override { return frontend::IsLobbyUpdating(); }
  bool IsLobbyUpdateFailed() override { return frontend::IsLobbyUpdateFailed(); }
  bool StartLobbyUpdating() override { return frontend::StartLobbyUpdating(); }
  void DrawLobbyUpdating() override { frontend::DrawLobbyUpdating(); }
  void CycleLobbySort(bool forward) override { frontend::CycleLobbySort(forward); }
  void SendPings(uint32_t sequence) override { frontend::SendPings(sequence); }
  void EscapeToLobbyChooser(bool quiet) override { frontend::EscapeToLobbyChooser(quiet); }
  void EscapeToLobby(bool quiet) override { frontend::EscapeToLobby(quiet); }
  bool FollowPeerFarewell() override { return frontend::FollowPeerFarewell(); }
  void ResetChooser() override { frontend::ResetChooser(); }
  bool CycleCurrentRoom(bool forward) override { return network::CycleCurrentRoom(forward); }
  void ResetGameObjects() override { frontend::ResetGameObjects(); }

  // The HUD: the scene's lights, the marks under and over characters, their labels, the prompts.
  void SetupSceneLighting() override { frontend::SetupSceneLighting(); }
  // A SpyID of 0 means that there is no spy. It is answered with null before any lookup, so
  // callers must be ready for a null character.
  character_data* SpyCharacter() override { return SpyID ? character::GetSubsystem(SpyID) : nullptr; }
  // For a null character the label is null too, and rgb and from are not written; set them
  // beforehand if they are read regardless. The cast is there because the character's own GetLabel
  // is not const.
  const char* GetLabel(const character_data* c, uint32_t mode, float* rgb, bool* from) override {
    return c ? const_cast<character_data*>(c)->GetLabel(int(mode), rgb, from) : nullptr;
  }
  void DrawCharacterMarker(character_data* c, int style, int kind, float progress) override {
    frontend::DrawCharacterMarker(c, uint32_t(style), uint32_t(kind), progress);
  }
  void DrawHighlightArc(const morricklib::vector_3& centre, float radius, float start, const float* colour,
                        float marked, const float* marked_colour, bool closed, float span) override {
    frontend::DrawHighlightArc(centre, radius, start, colour, marked, marked_colour, closed, span);
  }
  // The front end takes alpha before the colour, the reverse of the order here. Keep the swap when
  // changing either signature.
  void DrawObjectLabel(character_data* c, const char* text, const float* rgb, float alpha) override {
    frontend::DrawObjectLabel(c, text, alpha, rgb, false);
  }
  // The shell cannot choose the font: every prompt that comes through here is drawn in
  // LucidaFont40, and the optional argument before the textures is left null.
  void DrawButtonPrompt(float x, float y, const char* prefix, const char* suffix, uint32_t mouse_tex,
                        uint32_t pad_tex) override {
    frontend::DrawButtonPrompt(x, y, prefix, suffix, nullptr, mouse_tex, pad_tex, LucidaFont40);
  }

  uint32_t CameraMode() override { return ::CameraMode; }
  uint32_t SniperCameraMode() override { return ::SniperCameraMode; }
  // The animation sets are applied after the characters are loaded, since they are for the roster
  // which that load fills. The number returned is the global MaxNumCharacters, read after the
  // load, and not a result of the loading call.
  uint32_t LoadCharacters() override {
    ::LoadCharacters();
    situations::UseRosterAnimationSets();
    return MaxNumCharacters;
  }
  uint32_t LoadLevels() override { return ::LoadLevels(); }
  bool HasLevel() override { return Level != nullptr; }
  // Each test guards the next: no level, a level without a mesh object and a mesh object with an
  // empty list all answer false. HasLevel can therefore be true while this is false.
  bool LevelHasMeshes() override { return Level && Level->Mesh && !Level->Mesh->Meshes.empty(); }
  // The LevelHasMeshes test comes first because the hit test is given Level->Mesh, which can't be
  // read without a level. When it fails, the distance is not written, so look at t only after a
  // true result.
  bool RayHitLevel(const morricklib::vector_3& o, const morricklib::vector_3& d, float* t) override {
    return LevelHasMeshes() && mesh::RayHittest(Level->Mesh, o, d, false, false, t, nullptr, nullptr);
  }
  void LevelUpdate(float dt) override { level::Update(dt); }
  // Drawing terrain with no active level is allowed and does nothing, so the caller need not ask
  // HasLevel first.
  void RenderTerrain(bool translucent) override {
    if (Level) Level->renderTerrain(translucent);
  }
  void ClearLevel() override { level::SetLevel(nullptr); }
  float MatchTime() override { return ::MatchTime; }
  float CurrentMatchDuration() override { return ::CurrentMatchDuration; }
  void ResetSpyCamera() override { ::ResetSpyCamera(); }
  void ResetSniperCamera() override { ::ResetSniperCamera(); }
  void SimulateSpyCamera(float elapsed) override { ::SimulateSpyCamera(elapsed); }
  void SimulateSniperCamera(float elapsed) override { ::SimulateSniperCamera(elapsed); }
  void DeactivateAllCharacters() override { character::DeactivateAllCharacters(); }
  // Shutdown: the roster's characters with their models and keyframes go first (their objects may
  // be managed), then the levels with their meshes and objects (an active level hands its objects
  // back to itself first, so none is destroyed twice), then every other object; nothing of ours
  // is left for a leak check at exit.
  void DestroyAllObjects() override {
    character::ReleaseCharacters();
    ReleaseLevels();
    // The qualified name runs the base class's version, which destroys the remaining objects.
    // Unqualified, this call would come back to this override and never end.
    object_game_services::DestroyAllObjects();
  }
  void RenderObjects(bool translucent) override { ::RenderObjects(translucent); }
  // Reports what a ray hits in the shell's own terms: a character by pointer, any other object by
  // its ID. A miss returns the pick_result just as it was constructed.
  pick_result PickObject(float* max_distance, const morricklib::vector_3& o, const morricklib::vector_3& d) override {
    pick_result r;
    object_system::object* hit = nullptr;
    // A false return and a null object are both taken as a miss, so the code below can use hit
    // without a further test.
    if (!::PickObject(max_distance, &hit, &o, &d) || !hit) return r;
    // The character test has to come first: a character is an object with an ID as well, and would
    // otherwise be reported as a prop.
    if (character::character_data* c = character::GetSubsystem(hit)) {
      r.kind = pick_result::Character;
      r.character = c;
    } else {
      r.kind = pick_result::Prop;
      r.object_id = hit->ID;
    }
    return r;
  }
  void ResetMatchGlobals() override { frontend::ResetMatchGlobals(); }
  void SetVisibleSfx(bool on) override { VisibleSfx = on ? 1 : 0; }
  // Each setting is kept in two places, one for the spy's camera and one general. Both are written
  // together, so that the two views do not turn in opposite directions.
  void SetYInvert(bool mouse, bool gamepad) override {
    SpyCameraYInvertMouse = mouse;
    SpyCameraYInvertGamepad = gamepad;
    YInvertMouse = mouse;
    YInvertGamepad = gamepad;
  }
  // Flips the spy camera's flag and copies the result to the general one instead of flipping each.
  // Should the two differ, say false and true, both end up true, which is also the value returned.
  bool ToggleYInvertMouse() override {
    SpyCameraYInvertMouse = !SpyCameraYInvertMouse;
    YInvertMouse = SpyCameraYInvertMouse;
    return SpyCameraYInvertMouse;
  }

  // The spy player's control, the sniper's marks, the lobby and chat answers, the reset and clock keys.
  void SetMovementFlags(character_data* c, bool f, bool b, bool l, bool r) override {
    game_hooks::SetMovementFlags(c, f, b, l, r);
  }
  int MarkedMode(const character_data* c) override { return game_hooks::MarkedMode(c); }
  void SetMarkedMode(character_data* c, int m) override { game_hooks::SetMarkedMode(c, m); }
  uint32_t ObjectID(const character_data* c) override { return game_hooks::ObjectID(c); }
  bool HighlightFlag(const character_data* c) override { return game_hooks::HighlightFlag(c); }
  bool CompareForPortraits(const character_data* a, const character_data* b) override {
    return game_hooks::CompareForPortraits(a, b);
  }
  uint32_t PortraitTexture(const character_data* c) override { return game_hooks::PortraitTexture(c); }
  float GetMarkedModeScale(int marked_mode) override { return character::GetMarkedModeScale(marked_mode); }
  bool SniperSafetyOff() override { return game_hooks::SniperSafetyOff(); }
  uint32_t BinocularsZoomIndex() override { return game_hooks::BinocularsZoomIndex(); }
  void SetMarkHighlights(bool on) override { game_hooks::SetMarkHighlights(on); }
  void ClearSpy() override { game_hooks::ClearSpy(); }
  void StopAllGameSounds() override { game_hooks::StopAllGameSounds(); }
  void GetConversationCircles(std::vector<conversation_circle>* out) override {
    game_hooks::GetConversationCircles(out);
  }
  void GetLookAreas(std::vector<look_area_view>* out) override { game_hooks::GetLookAreas(out); }
  void AddMatchTime(bool eased) override { game_hooks::AddMatchTime(eased); }
  void RemoveMatchTime() override { game_hooks::RemoveMatchTime(); }
  void SetIdle(bool idle) override { frontend::SetLobbyIdle(idle); }
  // Despite its name this returns no ID, only whether the chat has a session. GetMatchID below is
  // likewise a yes or no.
  bool GetSessionID() override { return frontend::ChatHasSession(); }
  bool GetMatchID() override { return frontend::ChatInMatch(); }
  std::string CurrentRoomName() override { return frontend::ChatCurrentRoomName(); }
  float LobbyListWidth() override { return frontend::LobbyListWidth(); }
  // An array parameter is really a pointer, so the 4 is not enforced by the language: the caller
  // must supply room for four counters.
  bool GetConnectionNames(uint32_t counters[4]) override { return frontend::ConnectionCounters(counters); }
  void SniperClientRenderEffects(float) override { ::SniperClientRenderEffects(); }
  bool SpyActionAnimationInfo(float* t, float* d, int* s, float* w) override {
    return game_hooks::SpyActionAnimationInfo(t, d, s, w);
  }
  const char* GetConnectionStatusText() override { return network::GetConnectionStatusText(); }
  float PeerSendRate() override { return network::Link.SmoothedSendRate; }
  float PeerReceiveRate() override { return network::Link.SmoothedReceiveRate; }
};

// The one instance the shell uses. InstallGameServices hands out its address, so it has static
// storage and stays valid for as long as the program runs main.
velquist_services Services;

}  // namespace

// Mostly stores pointers and small functions for later use. The functions that read a global do so
// when they are called, which lets this run before those globals have their real values.
void InstallGameServices() {
  SetGameServices(&Services);
  // Gives the states a default tick first. The match states are picked by range, so this relies on
  // the order of the enum: a state added between SPY_SERVER_CHOOSE_LEVEL and SNIPER_CLIENT_RESULTS
  // gets the match tick without further work. Outside that range NO_GAME_STATE_38 is skipped and
  // keeps the entry it had.
  for (uint32_t s = 0; s < NUM_GAME_STATES; ++s) {
    if (s >= SPY_SERVER_CHOOSE_LEVEL && s <= SNIPER_CLIENT_RESULTS)
      GameStateTicks[s] = &Tick_MATCH_STATE;
    else if (s != NO_GAME_STATE_38)
      GameStateTicks[s] = &frontend::Tick_NOTHING;
  }
  // The menu states replace their defaults from here on. These lines must stay after the loop,
  // which would otherwise overwrite them; a new menu state without a line here keeps the
  // do-nothing tick or, inside the match range, the match tick.
  GameStateTicks[MAIN_MENU] = &frontend::Tick_MAIN_MENU;
  GameStateTicks[PROMPT_USERNAME_MENU] = &frontend::Tick_PROMPT_USERNAME_MENU;
  GameStateTicks[LOGIN] = &frontend::Tick_LOGIN;
  GameStateTicks[ENTER_USERNAME] = &frontend::Tick_ENTER_USERNAME;
  GameStateTicks[ENTER_PASSWORD] = &frontend::Tick_ENTER_PASSWORD;
  GameStateTicks[CHOOSE_LOBBY] = &frontend::Tick_CHOOSE_LOBBY;
  GameStateTicks[CHOOSE_ROOM] = &frontend::Tick_CHOOSE_ROOM;
  GameStateTicks[LOBBY_ESCAPE_MENU] = &frontend::Tick_LOBBY_ESCAPE_MENU;
  GameStateTicks[IN_LOBBY] = &frontend::Tick_IN_LOBBY;
  GameStateTicks[MODAL_MESSAGE] = &frontend::Tick_MODAL_MESSAGE;
  GameStateTicks[MODAL_YESNO] = &frontend::Tick_MODAL_YESNO;
  GameStateTicks[MODAL_SETTINGS] = &frontend::Tick_MODAL_SETTINGS;
  GameStateTicks[SETTINGS_MENU] = &frontend::Tick_SETTINGS_MENU;
  GameStateTicks[INVITING] = &frontend::Tick_INVITING;
  GameStateTicks[INVITED] = &frontend::Tick_INVITED;
  GameStateTicks[HELLO] = &frontend::Tick_HELLO;
  GameStateTicks[MATCH_MENU] = &frontend::Tick_MATCH_MENU;
  frontend::InstallPractice();
  MainWindowProc = &MainWindowProcNative;
  // The character code asks for a situation's label through this hook. The lambda converts the
  // signed mode to the unsigned one that the situations expect.
  character::Services.SituationLabel = [](int mode, character_data* c, float colour[3]) {
    return situations::GetCharacterLabel(uint32_t(mode), c, colour);
  };
  // A function and not a copied value: the game type changes after this runs, and a copy would
  // keep the value of the moment of installation. The camera modes below are passed on in the same
  // way.
  situations::Services.GameType = [] { return ::GameType; };
  RoundEventServices.CameraMode = [] { return ::CameraMode; };
  RoundEventServices.SniperCameraMode = [] { return ::SniperCameraMode; };
  // Animation changes of the object system reach the mixers (and the peer) through these.
  network::InstallReplicationWrappers();
  network::InstallAnimationHooks();
  // Sound captions on the sniper's side follow the front end's switch.
  network::VisibleSfxSetting = [] { return VisibleSfx != 0; };
  // The level loader builds its conversation groups with the situations' record.
  InstallConversationServices();
  // The match reaches the world, the roster and the situations, and the front end's choosers.
  InstallMatchHooks();
  frontend::InstallMatchChoosers();
  frontend::InstallHud();
  network::DrawRoleNonce();
  // The behaviours' object, sound, item and attention changes reach the sniper.
  spy_server::InstallScheduleServices();
  // The briefcase belongs to the ambassador the bug mission picked for the round.
  situations::BriefcaseAmbassadorID = [] { return situations::MissionBugAmbassador.AmbassadorID; };
  // The sniper fires with the left button or the pad's primary button.
  SniperClientServices.FireDown = [] { return FrameLeftButtonDown != 0 || ActionButton1.Down != 0; };
  // Pings that reach the match's own states are answered as in the menus.
  frontend::InstallMatchPings();
  // The level activates, resets and clears the roster's characters.
  character::InstallLevelHooks();
  // The situations' round events are recorded by match play.
  situations::Services.PushRoundEvent = &::PushRoundEvent;
  situations::Services.PushLoadoutEvent = &::PushLoadoutEvent;
  situations::Services.PushActionTestEvent = &::PushActionTestEvent;
  // The idle behaviour's floating test drink is a replicated object like any other.
  situations::TestDrinkHooks.Create = [](uint32_t type, uint32_t sub_type, const morricklib::vector_3& position,
                                         const morricklib::matrix_3x3& orientation) -> uint32_t {
    object_system::object* o = ::CreateObj(type, sub_type, position, orientation);
    // A failed creation is passed on as ID 0, the value that also stands for "no object" in SpyID,
    // so the caller can test the ID alone.
    return o ? o->ID : 0;
  };
  situations::TestDrinkHooks.Destroy = &::DestroyObj;
  situations::TestDrinkHooks.Place = [](uint32_t id, const morricklib::vector_3& position,
                                        const morricklib::matrix_3x3& orientation) {
    // The drink is moved by ID through the network's setters. Writing the object's position and
    // orientation directly would bypass them.
    network::SetObjectPosition(id, position);
    network::SetObjectOrientation(id, orientation);
  };
  // The spy's own shot sounds at the settings' damping.
  FrontEnd.EndgameSoundEffectsDamping = [] { return network::EndgameSoundEffectsDamping; };
  // The roster reaches the match and the situations through these.
  // A round's records are made afresh on first use, as in a new process: a record kept from an
  // earlier round would draw from the generator at other moments (some draw when made or reset),
  // and a round would no longer replay from its seed.
  character::RosterHooks.ResetSituationData = [](character::character_data* c) { situations::FreeCharacterRecords(c); };
  character::RosterHooks.CastSizeChanged = &network::SetActiveCharacterCount;
  character::RosterHooks.SoundCaption = &network::GetSoundCaption;
  // Asks the same setting that the sniper's captions use, so the two can't disagree. With no
  // setting installed the answer is false; with the visible_sfx option given, VisibleSfx is 1, the
  // setting returns true and captions are on.
  character::RosterHooks.CaptionsOn = [] { return network::VisibleSfxSetting && network::VisibleSfxSetting(); };
}

// Only fills a table and returns it by value; nothing is started here. The calls happen later,
// when start-up and shutdown reach for each entry.
startup_services GameStartupServices() {
  startup_services services;
  services.apply_command_line = &ApplyCommandLine;
  services.krb5_initialize = &async_krb5_wrapper::Initialize;
  // Without a wrapper the call is dropped silently and the directory is not remembered, so
  // krb5_initialize has to come first. The user name and the deletion of credentials below behave
  // the same way.
  services.krb5_set_client_directory = [](const char* directory, const char* prefix) {
    if (auto* w = async_krb5_wrapper::Get()) w->SetClientDirectory(directory, prefix);
  };
  services.krb5_set_username = [](const char* name) {
    if (auto* w = async_krb5_wrapper::Get()) w->SetUsername(name);
  };
  services.krb5_delete_all_credentials = [] {
    if (auto* w = async_krb5_wrapper::Get()) w->DeleteAllCredentials();
  };
  services.krb5_shutdown = &async_krb5_wrapper::Shutdown;
  // The lobby client starts with the network; an update downloaded in an earlier run comes back ready.
  services.network_initialize = [] {
    // A network failure ends here with false, before the settings are read or the lobby client is
    // started.
    if (!network::Initialize()) return false;
    // The relay's user name and password live in the configuration (in the private data folder),
    // never on the command line, where every user of the machine could read them.
    p2p::ReadSettings(Config);
    // The relay settings are read before this point, so they are in place when the client starts.
    // A client that fails to start is only logged and the function still returns true: the game
    // can be played offline, while a failed network is reported as an error.
    if (!lobby::StartLobbyClient(GetSubPropertyString(Config, "UpdatePathname", "")))
      LogPrintf(0, "Lobby client not started, playing offline.\n");
    return true;
  };
  // Stops in the reverse order of the start: the lobby client runs on top of the network, so it
  // must be gone before the network is shut down.
  services.network_shutdown = [] {
    lobby::StopLobbyClient();
    network::Shutdown();
  };
  services.send_assert_report = &network::SendAssertReport;
  services.render_portraits = &character::RenderPortraits;
  return services;
}
