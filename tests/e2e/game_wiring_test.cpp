// The game program's wiring as apps/velquist fills it: every operation of the shell's game
// services and every entry of the subsystems' service and hook tables has a neutral default ("not
// connected", "nothing to draw"), so one left unfilled fails quietly in play. After the program's
// own installation every one must be answered, except the few below that are neutral by design.
// A member added to a table without a place in these lists fails to compile (the tables) or fails
// the header count (the game services).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/chat_window.h"
#include "frontend/hud.h"
#include "frontend/practice.h"
#include "frontend/widgets.h"
#include "frontend/chooser.h"
#include "game_wiring.h"
#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/match_play.h"
#include "match/network.h"
#include "match/round_events.h"
#include "match/sniper_client.h"
#include "match/spy_server_schedule.h"
#include "object/replication.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/startup.h"
#include "situation/behaviour_animations.h"
#include "situation/briefcase.h"
#include "situation/character_fields.h"
#include "situation/drinks.h"
#include "situation/mission_services.h"
#include "situation/object_commands.h"
#include "situation/party_reactions.h"
#include "situation/registry.h"
#include "support/test_fixture.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/level.h"

namespace {

// Every virtual operation of game_services, in the header's order.
#define GAME_SERVICES(X) \
  X(ProcessMainThreadMessages) X(NetworkTick) X(GetConnectionState) X(GetConnectionStatusText) \
  X(PeerSendRate) X(PeerReceiveRate) X(IsConnectedToLobby) X(SetIdle) X(CycleCurrentRoom) \
  X(ResetNetworkState) X(GetConnectionNames) X(PushRoundEvent) X(TickPings) X(SendPings) \
  X(GetSessionID) X(GetMatchID) X(CurrentRoomName) X(LoadSounds) X(InitializeRoundEvents) \
  X(InitializePackets) X(QuantizeUnitFloat) X(HandleLobbyMessages) X(AskYesNo) X(ShowModalMessage) \
  X(PrintChatLine) X(IsLobbyUpdateAvailable) X(IsLobbyUpdating) X(IsLobbyUpdateFailed) \
  X(StartLobbyUpdating) X(DrawLobbyUpdating) X(EscapeToLobbyChooser) X(EscapeToLobby) X(FollowPeerFarewell) \
  X(ModalStackEmpty) X(LastNonModalGameState) X(TickOnTop) X(ResetChooser) X(ResetGameObjects) \
  X(PageChat) X(CycleLobbySort) X(EchoChatCommand) X(SetupSceneLighting) X(DrawCharacterMarker) \
  X(DrawHighlightArc) X(DrawObjectLabel) X(DrawButtonPrompt) X(LobbyListWidth) X(ChatInit) \
  X(ChatBeginTyping) X(ChatHandleTypingKey) X(ChatOfferCommands) X(ChatDisplayedState) X(ChatSetDisplayed) \
  X(ChatBuildHint) X(ChatCandidates) X(ShouldDisplayChatMessage) X(FormatChatMessage) \
  X(FormatChatLogLine) X(ChatLinesToDisplay) X(BeginChatUsernames) X(FinishChatUsernames) \
  X(CameraMode) X(SniperCameraMode) X(BinocularsZoomIndex) X(SpyMouseLook) X(SniperSafetyOff) \
  X(CurrentMatchDuration) X(MatchTime) X(HasLevel) X(LevelHasMeshes) X(RayHitLevel) X(LevelUpdate) \
  X(RenderTerrain) X(ClearLevel) X(DeactivateAllCharacters) X(ResetSpyCamera) X(ResetSniperCamera) \
  X(SimulateSpyCamera) X(SimulateSniperCamera) X(RenderObjects) X(PickObject) X(LoadCharacters) \
  X(LoadLevels) X(SetYInvert) X(SetVisibleSfx) X(ToggleYInvertMouse) X(ResetMatchGlobals) \
  X(SetMarkHighlights) X(GetConversationCircles) X(GetLookAreas) X(GatherCharacters) \
  X(TickCharacterAnimation) X(SpyCharacter) X(ClearSpy) X(IsAIControlled) X(SetMovementFlags) \
  X(SpyPathMoving) X(CharacterPosition) X(TakeOverCharacter) X(MarkedMode) X(SetMarkedMode) \
  X(ObjectID) X(HighlightFlag) X(CompareForPortraits) X(PortraitTexture) X(GetMarkedModeScale) \
  X(GetLabel) X(SpyActionAnimationInfo) X(DestroyMarkedObjects) X(DestroyAllObjects) \
  X(SetDefaultBlendTime) X(PathInit) X(PathSetCharacterSize) X(PathSetCharacterVersusCharacterSize) \
  X(StopAllGameSounds) X(SituationHighlight) X(DrawSituationsWorld) X(ResetMissionProgress) \
  X(InitAllSituations) X(CycleSelectedAction) X(ActionCount) X(ActionIndex) X(ActivatePlayerAction) \
  X(PlayerControlTick) X(PlayerControlDraw) X(SpyServerRenderEffects) X(SniperClientRenderEffects) \
  X(SpyServerRenderUI) X(SniperClientRenderUI) X(RemoveMatchTime) X(AddMatchTime)
// The entries of each table.
#define STARTUP_HOOKS(X) \
  X(apply_command_line) X(krb5_initialize) X(krb5_set_client_directory) X(krb5_set_username) \
  X(krb5_delete_all_credentials) X(krb5_shutdown) X(network_initialize) X(network_shutdown) \
  X(send_assert_report) X(render_portraits)
// Within a table's list the order sets only the order of the report, because the size checks below
// count entries and look at nothing else. The game services' list is stricter: its order must
// match the header's.
#define CHARACTER_HOOKS(X) \
  X(IsGroupMember) X(GroupSize) X(GroupPerson) X(LeaveGroup) X(SituationLabel) X(SpyID) \
  X(CharacterSniped) X(ObjectIDToNetID)
// The same member name may stand in several tables, as SpyID does here and in the character hooks.
// The report keeps them apart by the table's name in front, "LevelHooks.SpyID" against
// "character::Services.SpyID".
#define LEVEL_HOOKS(X) \
  X(MakeConversationGroup) X(FreeConversationGroup) X(SetSituationParams) X(EnableMissions) \
  X(ResetCharactersForLevel) X(ActivateCharacters) X(ClearAllCycles) X(NetIDToObjectID) X(SwapStatue) \
  X(SpyID) X(LoadedCharacters)
#define ROSTER_HOOKS(X) \
  X(ResetSituationData) X(CastSizeChanged) X(SoundCaption) X(CaptionsOn)
#define MISSION_HOOKS(X) \
  X(SetupChooseCharacters) X(ChooseCharacter)
#define SITUATIONS_HOOKS(X) \
  X(SpyID) X(GameType) X(ObjectIDToNetID) X(NetIDToObjectID) X(PushRoundEvent) X(PushLoadoutEvent) \
  X(PushActionTestEvent)
#define TEST_DRINK_HOOKS(X) \
  X(Create) X(Destroy) X(Place)
// WallClock stays in this list although it is neutral by design: the size check needs every
// member, and the exemption is made by name in NeutralByDesign.
#define ROUND_EVENTS_HOOKS(X) \
  X(MatchTime) X(SpyID) X(HasLevel) X(CameraMode) X(SniperCameraMode) X(SniperModeIndex) \
  X(GetNormalizedSniperCamera) X(WallClock)
#define SNIPER_CLIENT_HOOKS(X) \
  X(FireDown)
#define JOURNAL_HOOKS(X) \
  X(PracticeMode) X(LastGameResult) X(CurrentGameID) X(SessionID) X(MatchID) X(PairingWins) \
  X(GLString) X(Now) X(SendJournalToLobby)
// One of these two is expected to be filled and the other to stay neutral: GatherCharacters is
// exempted by name further down, UpdateObjects is not.
#define SCHEDULE_HOOKS(X) \
  X(UpdateObjects) X(GatherCharacters)
#define FRONT_END_HOOKS(X) \
  X(ChooseLevel) X(SetupChooseCharacters) X(ChooseCharacter) X(ChooserCurrentCharacter) \
  X(ListChooser) X(PromptQuitToMatchMenu) X(DrawHeadline) X(DrawTitleText) X(EscapeToMainMenu) \
  X(EscapeToLobby) X(EscapeToLobbyChooser) X(EscapeToMatchMenu) X(ResetGameInput) X(SetupForSpy) \
  X(SetupForSniper) X(ShowModalMessage) X(AskYesNo) X(HandleDeferredGameStartPrompt) \
  X(HandlePingPacket) X(SendPlayIDToLobby) X(ConfirmGameIDToLobby) X(TickCountdownBeep) \
  X(CommonResults) X(SetVisibleSfxText) X(VisibleSfx) X(ShowAllObjects) X(ResetCharactersToStart) \
  X(EndgameSoundEffectsDamping) X(DrawWalkableMarker)
#define REPLICATION_HOOKS(X) \
  X(NewActionHandle) X(ExecuteAction) X(AtomicRemoveExecuteAction) X(AtomicRemoveAllExecuteAction) \
  X(RemoveAction) X(RemoveAllActionsOverTime) X(ClearAllCycles) X(BlendCycle) X(SetTimeFactor)
#define OBJECT_COMMANDS_HOOKS(X) \
  X(CreateAttachedObj) X(AttachObj) X(DestroyObj) X(DetachHolding) X(PlaySound) X(AddMatchTime) \
  X(SwapStatue)
#define ITEM_COMMANDS_HOOKS(X) \
  X(CreateAttached) X(Destroy) X(Attach) X(ClearCycle) X(PlaySound) X(FadeObject) X(PlaceObject) \
  X(QueueListening) X(LookAtTalker) X(RestingFacing)
#define WORLD_HOOKS(X) \
  X(LevelBounds) X(LoadedCharacterObjects) X(CreateDynamicObject) X(CreateAttachedDynamicObject) \
  X(AttachObjectToParent) X(SetStatueMesh) X(FadeObject) X(AddMatchTime) X(MatchTime) X(MarkDynamicHidden)

// Hooks of their own, empty by default (those whose default is the real thing, such as the codec's
// clock, are test seams and not listed).
#define SINGLE_HOOKS(X) \
  X(object_system::ObjectMixer) \
  X(animation::NetTestTwin) \
  X(animation::MatchNetTestMode) \
  X(SniperCameraChanged) \
  X(situations::BriefcaseAmbassadorID) \
  X(situations::ObjectOfInterestWriter) \
  X(network::AssertReportSink) \
  X(SelectedGameInfoPanel) \
  X(network::VisibleSfxSetting) \
  X(frontend::ChooserAfterDraw) \
  X(frontend::ChatMessageTrace) \
  X(frontend::TextEntryTrace) \
  X(frontend::PracticeTrace) \
  X(GameStateTrace)
// Turns a list into a sum: each entry becomes "1 +" and the 0 written after the list closes it.
// TEST_DRINK_HOOKS(ONE) 0 expands to 1 + 1 + 1 + 0, which is 3.
#define ONE(member) 1 +
// This and the checks after it compare a table's size with its number of listed names, so they
// hold only while every member is exactly one pointer wide. A wider member, or a data field of
// another size, would break the equation even with a complete list. The brackets around the sum
// matter: without them only the closing 0 would be multiplied.
static_assert(sizeof(startup_services) == (STARTUP_HOOKS(ONE) 0) * sizeof(void*),
              "a member of startup_services is missing from the list");
static_assert(sizeof(character::character_services) == (CHARACTER_HOOKS(ONE) 0) * sizeof(void*),
              "a member of character::Services is missing from the list");
static_assert(sizeof(level_hooks) == (LEVEL_HOOKS(ONE) 0) * sizeof(void*),
              "a member of LevelHooks is missing from the list");
static_assert(sizeof(character::roster_hooks) == (ROSTER_HOOKS(ONE) 0) * sizeof(void*),
              "a member of character::RosterHooks is missing from the list");
static_assert(sizeof(situations::mission_services) == (MISSION_HOOKS(ONE) 0) * sizeof(void*),
              "a member of situations::MissionServices is missing from the list");
static_assert(sizeof(situations::services) == (SITUATIONS_HOOKS(ONE) 0) * sizeof(void*),
              "a member of situations::Services is missing from the list");
// Worked through with 8-byte pointers: three names give 3 * 8 = 24 bytes. A fourth pointer in the
// struct makes it 32, and the build stops here until the name is listed.
static_assert(sizeof(situations::test_drink_hooks) == (TEST_DRINK_HOOKS(ONE) 0) * sizeof(void*),
              "a member of situations::TestDrinkHooks is missing from the list");
static_assert(sizeof(round_event_services) == (ROUND_EVENTS_HOOKS(ONE) 0) * sizeof(void*),
              "a member of RoundEventServices is missing from the list");
static_assert(sizeof(sniper_client_services) == (SNIPER_CLIENT_HOOKS(ONE) 0) * sizeof(void*),
              "a member of SniperClientServices is missing from the list");
static_assert(sizeof(journal_services) == (JOURNAL_HOOKS(ONE) 0) * sizeof(void*),
              "a member of JournalServices is missing from the list");
static_assert(sizeof(spy_server::schedule_hooks) == (SCHEDULE_HOOKS(ONE) 0) * sizeof(void*),
              "a member of spy_server::ScheduleHooks is missing from the list");
static_assert(sizeof(match_front_end) == (FRONT_END_HOOKS(ONE) 0) * sizeof(void*),
              "a member of FrontEnd is missing from the list");
static_assert(sizeof(object_system::replication_wrappers) == (REPLICATION_HOOKS(ONE) 0) * sizeof(void*),
              "a member of object_system::Replication is missing from the list");
static_assert(sizeof(situations::object_commands) == (OBJECT_COMMANDS_HOOKS(ONE) 0) * sizeof(void*),
              "a member of situations::ObjectCommands is missing from the list");
static_assert(sizeof(situations::item_commands) == (ITEM_COMMANDS_HOOKS(ONE) 0) * sizeof(void*),
              "a member of situations::ItemCommands is missing from the list");
static_assert(sizeof(network::world_access) == (WORLD_HOOKS(ONE) 0) * sizeof(void*),
              "a member of network::World is missing from the list");

// Neutral by design: the program leaves these at their defaults on purpose.
const std::set<std::string> NeutralByDesign = {
    // The world's spy camera has no mouse-look mode: the flag stays 0, and the buttons act.
    "GameServices.SpyMouseLook",
    // Empty means the real thing: the program's clock, the calendar, the object manager's list.
    "RoundEventServices.WallClock",
    "JournalServices.Now",
    "spy_server::ScheduleHooks.GatherCharacters",
    // Filled by their owners while they exist: the animation system with its first animated model
    // (no mixer exists before), the lobby client while it runs.
    "object_system::ObjectMixer",
    "network::AssertReportSink",
    // The test trace, filled only when VELQUIST_UI_TRACE asks for one.
    "frontend::ChooserAfterDraw",
    "frontend::ChatMessageTrace",
    "frontend::TextEntryTrace",
    "frontend::PracticeTrace",
    "GameStateTrace",
};

// The slot of a virtual operation in the vtable (the Itanium C++ ABI's pointer to a virtual member
// holds 1 + the slot's byte offset).
template <typename M>
size_t VirtualSlot(M m) {
  // Mirrors the two words of a pointer to a member function in this ABI, so that its bytes can be
  // read as plain integers.
  struct rep {
    uintptr_t ptr;
    // The correction applied to the object pointer before the call. It plays no part in finding
    // the slot, but it must be here for the size and layout to match.
    ptrdiff_t adj;
  };
  // Guards the copy below: on a platform whose member pointers have another size, the bytes would
  // not mean what rep says, so the build stops instead.
  static_assert(sizeof(M) == sizeof(rep));
  rep r;
  // The language has no cast from a member pointer to an integer, so the representation is copied
  // out byte by byte.
  memcpy(&r, &m, sizeof r);
  // The low bit tells a vtable offset from the address of an ordinary function. This is an EXPECT
  // because gtest's fatal ASSERT can be used only in functions that return void; after a failure
  // the slot returned has no meaning.
  EXPECT_EQ(r.ptr & 1, 1u) << "not a virtual member";
  // Example with 8-byte pointers: a stored value of 17 is 1 + 16, so the byte offset is 16 and the
  // slot is 2. Taking the slot from the pointer, and not from the name's place in the list, keeps
  // it right when a virtual destructor occupies entries of its own.
  return (r.ptr - 1) / sizeof(void*);
}

// The virtual operations the header declares, without the destructor.
std::vector<std::string> HeaderVirtuals() {
  // The header is read as text when the test runs, from the source tree the build was configured
  // with. If it cannot be opened the text is empty, no names are found, and the comparison with
  // the listed operations fails.
  std::ifstream in(std::string(VQ_SOURCE_DIR) + "/src/shell/frame_services.h");
  // The extra brackets around the first iterator keep the compiler from reading this line as the
  // declaration of a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  // A plain text search, not a parser: the word "virtual" followed by a space counts wherever it
  // stands, in a comment of that header too. An operation marked only with override, without the
  // word, would not be found.
  for (size_t at = text.find("virtual "); at != std::string::npos; at = text.find("virtual ", at + 1)) {
    const size_t paren = text.find('(', at);
    size_t end = paren;
    while (end > at && text[end - 1] == ' ') --end;
    // Walks back from the bracket over the characters of an identifier. For "virtual bool
    // HasLevel() const" it stops at the space after bool and yields "HasLevel". The tilde is
    // accepted so that a destructor's name comes out with it and can be recognised below.
    size_t begin = end;
    while (begin > at && (isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_' ||
                          text[begin - 1] == '~'))
      --begin;
    const std::string name = text.substr(begin, end - begin);
    // A name with a leading tilde is the destructor, which is no service and has no place in the
    // list.
    if (!name.empty() && name[0] != '~') names.push_back(name);
  }
  // The names keep the header's order, and the caller compares them as a sequence, so operations
  // that merely changed places are reported as well.
  return names;
}

// Gathers every entry with its verdict first and judges them together at the end, so one run names
// all the unfilled entries and not just the first.
class GameWiring : public VqTest {
 protected:
  void Add(const std::string& name, bool answered) { entries_.push_back({name, answered}); }
  // Kept in the order of checking and not sorted, so the printed lists follow the tables.
  std::vector<std::pair<std::string, bool>> entries_;
};

// The order of steps matters: neutral copies are built, the program's installation runs, and only
// then are the live tables read and compared with the copies. An entry counts as answered when its
// pointer differs from the neutral one. This shows that something was installed, not that it does
// the right thing.
TEST_F(GameWiring, EveryServiceAndHookIsAnsweredOrNeutralByDesign) {
  // The neutral defaults: each table as constructed, hooks of their own and ticks empty.
  const character::character_services neutral_character{};
  const level_hooks neutral_level{};
  const character::roster_hooks neutral_roster{};
  const situations::mission_services neutral_mission{};
  const situations::services neutral_situations{};
  const situations::test_drink_hooks neutral_test_drink{};
  const round_event_services neutral_round_events{};
  const sniper_client_services neutral_sniper_client{};
  const journal_services neutral_journal{};
  const spy_server::schedule_hooks neutral_schedule{};
  const match_front_end neutral_front_end{};
  const object_system::replication_wrappers neutral_replication{};
  const situations::object_commands neutral_object_commands{};
  const situations::item_commands neutral_item_commands{};
  const network::world_access neutral_world{};
  // All null, so a state's tick counts as answered once it is not null. The loop further down
  // skips NO_GAME_STATE_38; any other state left empty is reported by its number, such as
  // "GameStateTicks[13]".
  const game_state_tick neutral_ticks[NUM_GAME_STATES] = {};
  // Holds where a hook lives, not what it contains: the hooks have different types, and their
  // contents are read only after the installation.
  struct single {
    const char* name;
    const void* address;
  };
// The name is the hook's spelling in the list, qualifiers included, so an exemption in
// NeutralByDesign must be written the same way, as "frontend::PracticeTrace".
#define SINGLE(hook) single{#hook, static_cast<const void*>(&hook)},
  std::vector<single> singles = {SINGLE_HOOKS(SINGLE)};
  static_assert(sizeof(&GameStateTrace) == sizeof(uintptr_t));
  InstallGameServices();
  // The startup table is handed out by a function instead of being a global, so its entries appear
  // in the report under this variable's name, as "startup.network_initialize".
  const startup_services startup = GameStartupServices();

  // The game services: an operation the program's object does not override keeps the neutral
  // set's entry in its vtable.
  const game_services neutral;
  // In this ABI the first word of an object with virtual functions points to its vtable.
  // GameServices is itself a pointer, so it is cast directly, while the local neutral object needs
  // its address taken.
  void* const* const answered = *reinterpret_cast<void* const* const*>(GameServices);
  void* const* const defaults = *reinterpret_cast<void* const* const*>(&neutral);
  // Equal tables mean the object is a plain game_services. The test stops here, as going on would
  // only report every operation one by one.
  ASSERT_NE(answered, defaults) << "the program installed no game services";
  std::vector<std::string> listed;
// An override puts another function's address in the slot, while an operation that is not
// overridden keeps the neutral one. The name is also recorded for the comparison with the header.
#define CHECK_GAME_SERVICE(name)                                                    \
  {                                                                                 \
    const size_t slot = VirtualSlot(&game_services::name);                          \
    Add("GameServices." #name, answered[slot] != defaults[slot]);                   \
    listed.push_back(#name);                                                        \
  }
  // Each name is used as &game_services::name, so it must be accessible and not overloaded: with
  // two functions of one name the compiler could not choose which slot is meant.
  GAME_SERVICES(CHECK_GAME_SERVICE)
  EXPECT_EQ(HeaderVirtuals(), listed) << "game_services changed: list every operation here";

// Builds the entry's name from the table and member as written. The exemptions are matched against
// this text, so renaming a table's global here means renaming its exemptions too.
#define CHECK_IN(table, neutral_table, member) Add(#table "." #member, table.member != neutral_table.member);
  const startup_services neutral_startup{};
// The lists pass on a single argument, the member, so each table needs a small macro of its own
// that supplies the live table and its neutral counterpart.
#define CHECK_STARTUP(member) CHECK_IN(startup, neutral_startup, member)
#define CHECK_CHARACTER(member) CHECK_IN(character::Services, neutral_character, member)
#define CHECK_LEVEL(member) CHECK_IN(LevelHooks, neutral_level, member)
#define CHECK_ROSTER(member) CHECK_IN(character::RosterHooks, neutral_roster, member)
#define CHECK_MISSION(member) CHECK_IN(situations::MissionServices, neutral_mission, member)
#define CHECK_SITUATIONS(member) CHECK_IN(situations::Services, neutral_situations, member)
#define CHECK_TEST_DRINK(member) CHECK_IN(situations::TestDrinkHooks, neutral_test_drink, member)
#define CHECK_ROUND_EVENTS(member) CHECK_IN(RoundEventServices, neutral_round_events, member)
#define CHECK_SNIPER_CLIENT(member) CHECK_IN(SniperClientServices, neutral_sniper_client, member)
#define CHECK_JOURNAL(member) CHECK_IN(JournalServices, neutral_journal, member)
#define CHECK_SCHEDULE(member) CHECK_IN(spy_server::ScheduleHooks, neutral_schedule, member)
#define CHECK_FRONT_END(member) CHECK_IN(FrontEnd, neutral_front_end, member)
#define CHECK_REPLICATION(member) CHECK_IN(object_system::Replication, neutral_replication, member)
#define CHECK_OBJECT_COMMANDS(member) CHECK_IN(situations::ObjectCommands, neutral_object_commands, member)
#define CHECK_ITEM_COMMANDS(member) CHECK_IN(situations::ItemCommands, neutral_item_commands, member)
#define CHECK_WORLD(member) CHECK_IN(network::World, neutral_world, member)
  // Each list is expanded a second time here, now with real member accesses, so a listed name that
  // the table does not have fails to compile.
  STARTUP_HOOKS(CHECK_STARTUP)
  CHARACTER_HOOKS(CHECK_CHARACTER)
  LEVEL_HOOKS(CHECK_LEVEL)
  ROSTER_HOOKS(CHECK_ROSTER)
  MISSION_HOOKS(CHECK_MISSION)
  SITUATIONS_HOOKS(CHECK_SITUATIONS)
  TEST_DRINK_HOOKS(CHECK_TEST_DRINK)
  ROUND_EVENTS_HOOKS(CHECK_ROUND_EVENTS)
  SNIPER_CLIENT_HOOKS(CHECK_SNIPER_CLIENT)
  JOURNAL_HOOKS(CHECK_JOURNAL)
  SCHEDULE_HOOKS(CHECK_SCHEDULE)
  FRONT_END_HOOKS(CHECK_FRONT_END)
  REPLICATION_HOOKS(CHECK_REPLICATION)
  OBJECT_COMMANDS_HOOKS(CHECK_OBJECT_COMMANDS)
  ITEM_COMMANDS_HOOKS(CHECK_ITEM_COMMANDS)
  WORLD_HOOKS(CHECK_WORLD)

  for (uint32_t s = 0; s < NUM_GAME_STATES; ++s)
    if (s != NO_GAME_STATE_38)
      Add("GameStateTicks[" + std::to_string(s) + "]", GameStateTicks[s] != neutral_ticks[s]);
  // There is no neutral version of this one to compare with; null is its unfilled state.
  Add("MainWindowProc", MainWindowProc != nullptr);
  for (const single& h : singles) {
    uintptr_t now = 0;
    // Copies the hook's first pointer-sized bytes without knowing its type. All zero means empty,
    // which requires a hook of at least that size whose empty state is null.
    memcpy(&now, h.address, sizeof now);
    Add(h.name, now != 0);
  }

  std::string answered_list, neutral_list;
  // Every name checked, kept so that the exemptions can be tested against it afterwards.
  std::set<std::string> seen;
  for (const auto& [name, is_answered] : entries_) {
    seen.insert(name);
    const bool neutral_by_design = NeutralByDesign.count(name) != 0;
    // Together the two checks allow exactly two cases: answered and not exempt, or neutral and
    // exempt. Filling an exempted hook therefore fails too, which keeps the list of exemptions
    // from going stale.
    EXPECT_TRUE(is_answered || neutral_by_design) << name << " is left at its neutral default";
    EXPECT_FALSE(is_answered && neutral_by_design) << name << " is answered: take it off the neutral list";
    (is_answered ? answered_list : neutral_list) += "  " + name + "\n";
  }
  // Catches an exemption that matches nothing, through a misspelling or because its entry was
  // renamed or removed; otherwise it would sit in the list unnoticed.
  for (const std::string& name : NeutralByDesign) EXPECT_TRUE(seen.count(name)) << name << " is no entry";
  // The count is worked out by subtraction, so it agrees with the printed list only when the
  // checks above have passed: an entry wrongly left neutral is still counted as answered here,
  // though it is printed among the neutral ones.
  printf("answered (%zu):\n%sneutral by design:\n%s", entries_.size() - NeutralByDesign.size(),
         answered_list.c_str(), neutral_list.c_str());
}

}  // namespace
