// What the frame, the window procedure and game initialisation ask of the subsystems above the
// shell (objects, world, situations, match play, online services, front end). The shell cannot
// include them, so the program's entry hands it one object that answers for all of them; every
// operation has a neutral answer here (nothing loaded, not connected, nothing to draw), which is
// what runs until a subsystem overrides it. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/math3d.h"

namespace character {
struct character_data;  // the character subsystem of an object; opaque to the shell
}
using character_data = character::character_data;

struct chat_message;
struct chat_state;

// One tick of a game state, with the game step.
using game_state_tick = void (*)(float dt);

// What a pick ray hit, by the subsystems of the object it met.
struct pick_result {
  enum kind_t { Nothing, Prop, Character, Other } kind = Nothing;
  uint32_t object_id = 0;                // props: the object's id
  character_data* character = nullptr;   // characters
};

// A conversation group's circle on the floor.
struct conversation_circle {
  morricklib::vector_3 centre;
  float radius = 0, inner_radius = 0, base_angle = 0;
  bool spy_in_group = false;
};
// One rectangle of a look area: size, centre, turn about the vertical.
struct look_area_rect {
  float size_x = 0, size_y = 0, angle = 0;
  morricklib::vector_3 centre;
};
struct look_area_view {
  std::vector<look_area_rect> areas;
};

// A colour run of a formatted chat message: characters [Begin, End).
struct text_run {
  uint32_t Begin = 0, End = 0;
  float Color[3] = {1, 1, 1};
};

// Which ticker a modal message gets.
enum class modal_ticker { None, ConnectionRetry };

class game_services {
 public:
  virtual ~game_services() = default;

  // --- online services and match networking ---
  virtual void ProcessMainThreadMessages() {}  // the P2P library's main-thread queue, without waiting
  virtual void NetworkTick(float /*elapsed*/) {}
  virtual int GetConnectionState() { return 0; }
  virtual const char* GetConnectionStatusText() { return "not connected"; }
  virtual float PeerSendRate() { return 0; }     // bytes per second
  virtual float PeerReceiveRate() { return 0; }
  virtual bool IsConnectedToLobby() { return GetConnectionState() > 1; }
  virtual void SetIdle(bool /*idle*/) {}
  virtual bool CycleCurrentRoom(bool /*forward*/) { return false; }
  virtual void ResetNetworkState() {}
  virtual bool GetConnectionNames(uint32_t /*counters*/[4]) { return false; }
  virtual void PushRoundEvent(const char* /*code*/, uint32_t /*id*/, uint32_t /*id2*/, uint32_t /*flags*/,
                              uint32_t /*value*/) {}
  virtual void TickPings(float /*elapsed*/) {}
  virtual void SendPings(uint32_t /*sequence*/) {}
  virtual bool GetSessionID() { return false; }
  virtual bool GetMatchID() { return false; }
  virtual std::string CurrentRoomName() { return ""; }
  virtual void LoadSounds() {}
  virtual void InitializeRoundEvents() {}
  virtual void InitializePackets() {}
  virtual uint32_t QuantizeUnitFloat(float d) { return uint32_t(d * 1023 + 0.5f); }

  // --- front end ---
  virtual void HandleLobbyMessages() {}
  virtual void AskYesNo(const char* /*message*/, uintptr_t /*questioner*/, bool /*settings*/, bool /*echo*/,
                        bool /*beep*/) {}
  virtual void ShowModalMessage(const char* /*message*/, const char* /*title*/, modal_ticker /*ticker*/,
                                bool /*echo*/, bool /*beep*/) {}
  virtual void PrintChatLine(const char* /*text*/, uint32_t /*beep*/, uint32_t /*extra*/) {}
  virtual bool IsLobbyUpdateAvailable() { return false; }
  virtual bool IsLobbyUpdating() { return false; }
  virtual bool IsLobbyUpdateFailed() { return false; }
  virtual bool StartLobbyUpdating() { return false; }
  virtual void DrawLobbyUpdating() {}
  virtual void EscapeToLobbyChooser(bool /*quiet*/) {}
  virtual void EscapeToLobby(bool /*quiet*/) {}
  // The peer's link is gone for good: when its last words were that it left the match, follows
  // it there without an error box; true when it did.
  virtual bool FollowPeerFarewell() { return false; }
  virtual bool ModalStackEmpty() { return true; }
  virtual uint32_t LastNonModalGameState();
  virtual void TickOnTop(float /*elapsed*/) {}
  virtual void ResetChooser() {}
  virtual void ResetGameObjects() {}
  virtual void PageChat(int /*vk*/) {}
  virtual void CycleLobbySort(bool /*backward*/) {}
  virtual void EchoChatCommand() {}
  virtual void SetupSceneLighting() {}
  // The ring under a character by style (0 a pie of progress, 2 a ring, 3 a ring with an inner
  // ring...) and the mark over its head by kind (1 a triangle, 2 a square).
  virtual void DrawCharacterMarker(character_data* /*c*/, int /*style*/, int /*kind*/, float /*progress*/) {}
  virtual void DrawHighlightArc(const morricklib::vector_3& /*centre*/, float /*radius*/, float /*start_angle*/,
                                const float* /*colour*/, float /*marked_angle*/, const float* /*marked_colour*/,
                                bool /*closed*/, float /*span*/) {}
  virtual void DrawObjectLabel(character_data* /*c*/, const char* /*text*/, const float* /*rgb*/, float /*alpha*/) {}
  // The prompt centred on x in LucidaFont40: prefix, the button's icon, suffix.
  virtual void DrawButtonPrompt(float /*x*/, float /*y*/, const char* /*prefix*/, const char* /*suffix*/,
                                uint32_t /*mouse_tex*/, uint32_t /*pad_tex*/) {}
  virtual float LobbyListWidth() { return 0; }

  // The chat's completion and formatting.
  virtual bool ChatInit(chat_state& chat);
  virtual void ChatBeginTyping(chat_state& chat);
  virtual bool ChatHandleTypingKey(chat_state& /*chat*/, int /*key*/, bool /*shift*/) { return false; }
  // The line opened with the slash key: the first command is on offer at once, so the first Tab
  // offers the next one.
  virtual void ChatOfferCommands(chat_state& chat);
  virtual uint32_t ChatDisplayedState(const chat_state& chat);
  virtual void ChatSetDisplayed(chat_state& chat, bool shown);
  virtual std::string ChatBuildHint(const chat_state& /*chat*/) { return ""; }
  virtual int ChatCandidates(const chat_state& /*chat*/, int /*param_state*/, std::vector<std::string>* /*out*/,
                             int /*max*/) { return 0; }
  virtual bool ShouldDisplayChatMessage(const chat_message& /*m*/) { return true; }
  virtual std::string FormatChatMessage(const chat_message& m, std::vector<text_run>* runs);
  // A line of the copied chat log, which names the room of every say and emote.
  virtual std::string FormatChatLogLine(const chat_message& m) { return FormatChatMessage(m, nullptr); }
  virtual uint32_t ChatLinesToDisplay(const chat_state& chat);
  virtual void BeginChatUsernames() {}
  virtual void FinishChatUsernames() {}

  // --- world ---
  virtual uint32_t CameraMode() { return 0; }          // 0 none, 1 spy camera, 2 sniper camera
  virtual uint32_t SniperCameraMode() { return 0; }    // 0 scope, 1 binoculars
  virtual uint32_t BinocularsZoomIndex() { return 0; }
  virtual bool SpyMouseLook() { return false; }
  virtual bool SniperSafetyOff() { return false; }
  virtual float CurrentMatchDuration() { return 0; }
  virtual float MatchTime() { return 0; }
  virtual bool HasLevel() { return false; }
  virtual bool LevelHasMeshes() { return false; }
  virtual bool RayHitLevel(const morricklib::vector_3& /*o*/, const morricklib::vector_3& /*d*/, float* /*t*/) {
    return false;
  }
  virtual void LevelUpdate(float /*dt*/) {}
  virtual void RenderTerrain(bool /*second_pass*/) {}
  virtual void ClearLevel() {}
  virtual void DeactivateAllCharacters() {}
  virtual void ResetSpyCamera() {}
  virtual void ResetSniperCamera() {}
  virtual void SimulateSpyCamera(float /*elapsed*/) {}
  virtual void SimulateSniperCamera(float /*elapsed*/) {}
  virtual void RenderObjects(bool /*translucent*/) {}
  virtual pick_result PickObject(float* /*max_distance*/, const morricklib::vector_3& /*o*/,
                                 const morricklib::vector_3& /*d*/) { return {}; }
  virtual uint32_t LoadCharacters() { return 0; }  // the number loaded
  virtual uint32_t LoadLevels() { return 0; }
  virtual void SetYInvert(bool /*mouse*/, bool /*gamepad*/) {}
  // The sound-caption switch as game initialisation settles it (the front end's copy).
  virtual void SetVisibleSfx(bool /*on*/) {}
  virtual bool ToggleYInvertMouse() { return false; }
  virtual void ResetMatchGlobals() {}  // game type 3, overtime flags, set-up total 20, results entry 0
  virtual void SetMarkHighlights(bool /*on*/) {}
  virtual void GetConversationCircles(std::vector<conversation_circle>* /*out*/) {}
  virtual void GetLookAreas(std::vector<look_area_view>* /*out*/) {}

  // --- objects and characters ---
  virtual void GatherCharacters(std::vector<character_data*>* /*out*/) {}
  virtual void TickCharacterAnimation(character_data* /*c*/, float /*dt*/) {}
  virtual character_data* SpyCharacter() { return nullptr; }
  virtual void ClearSpy() {}
  virtual bool IsAIControlled(const character_data* /*c*/) { return false; }
  virtual void SetMovementFlags(character_data* /*c*/, bool /*f*/, bool /*b*/, bool /*l*/, bool /*r*/) {}
  virtual bool SpyPathMoving(const character_data* /*c*/, bool* /*moving*/) { return false; }
  virtual morricklib::vector_3 CharacterPosition(const character_data* /*c*/) { return {}; }
  virtual bool TakeOverCharacter(character_data* /*c*/) { return false; }  // false: no path finding
  virtual int MarkedMode(const character_data* /*c*/) { return 0; }
  virtual void SetMarkedMode(character_data* /*c*/, int /*m*/) {}
  virtual uint32_t ObjectID(const character_data* /*c*/) { return 0; }
  virtual bool HighlightFlag(const character_data* /*c*/) { return false; }
  virtual bool CompareForPortraits(const character_data* a, const character_data* b) { return a < b; }
  virtual uint32_t PortraitTexture(const character_data* /*c*/) { return 0; }
  virtual float GetMarkedModeScale(int marked_mode);
  virtual const char* GetLabel(const character_data* /*c*/, uint32_t /*mode*/, float* /*rgb*/, bool* /*from*/) {
    return nullptr;
  }
  virtual bool SpyActionAnimationInfo(float* /*time*/, float* /*duration*/, int* /*state*/, float* /*weight*/) {
    return false;
  }
  virtual void DestroyMarkedObjects() {}
  virtual void DestroyAllObjects() {}
  virtual void SetDefaultBlendTime(float /*seconds*/) {}
  virtual void PathInit() {}
  virtual void PathSetCharacterSize(int /*s*/) {}
  virtual void PathSetCharacterVersusCharacterSize(int /*s*/) {}
  virtual void StopAllGameSounds() {}  // forgets the crowd and scream sounds

  // --- situations ---
  virtual bool SituationHighlight(const character_data* /*c*/, float* /*rgb*/) { return false; }
  virtual void DrawSituationsWorld(float /*elapsed*/) {}
  virtual void ResetMissionProgress() {}
  virtual void InitAllSituations() {}

  // --- player control and the two roles ---
  virtual void CycleSelectedAction(bool /*forward*/) {}
  virtual int ActionCount(int /*set*/) { return 0; }  // set 0 Normal, 1 Spy
  virtual int ActionIndex(int /*set*/) { return -1; }
  virtual void ActivatePlayerAction(int /*set*/, int /*index*/) {}
  virtual void PlayerControlTick(float /*dt*/) {}
  virtual void PlayerControlDraw(float /*elapsed*/) {}
  virtual void SpyServerRenderEffects(float /*elapsed*/) {}
  virtual void SniperClientRenderEffects(float /*elapsed*/) {}
  virtual void SpyServerRenderUI(float /*elapsed*/) {}
  virtual void SniperClientRenderUI(float /*elapsed*/) {}
  virtual void RemoveMatchTime() {}
  virtual void AddMatchTime(bool /*eased*/) {}
};

// Never null: a neutral set until the program's entry installs its own.
extern game_services* GameServices;
void SetGameServices(game_services* services);  // null restores the neutral set

// The tick of every game state, filled by the program's entry from the owners' tick functions;
// null entries run nothing.
constexpr uint32_t NUM_GAME_STATES = 43;
extern game_state_tick GameStateTicks[NUM_GAME_STATES];
