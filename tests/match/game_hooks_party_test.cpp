// The game's answers to the frame for the spy player, the sniper's marks, the spy's floor
// overlays, the reset routine and the practice clock keys, on a real party.
#include <string>
#include <vector>

#include "match/game_hooks.h"
#include "match/player_control.h"
#include "object/subsystems/animation/animation.h"
#include "situation/object_commands.h"
#include "match/match_play.h"
#include "match/spy_server.h"
#include "object/subsystems/look_area/look_area.h"
#include "party_fixture.h"
#include "shell/frame_services.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "situation/character_fields.h"
#include "world/cameras.h"
#include "world/render.h"

namespace {

// The frame's services as the game answers them for taking the spy over.
class takeover_services : public game_services {
 public:
  // A null character counts as not AI controlled.
  bool IsAIControlled(const character_data* c) override { return c && c->is_ai_controlled; }
  bool TakeOverCharacter(character_data* c) override { return game_hooks::TakeOverCharacter(c); }
  // Keeps the code and the last value and drops the three arguments between them, so an event
  // reads like "Sai/101".
  void PushRoundEvent(const char* code, uint32_t, uint32_t, uint32_t, uint32_t value) override {
    events.push_back(std::string(code) + "/" + std::to_string(value));
  }
  std::vector<std::string> events;
};

// Puts one partygoer at (30, 30) to serve as the spy and installs the recording services. The
// services object is a member of the fixture, so the global pointer to it has to be cleared before
// the fixture goes. SpyID and the player control state are global too and are reset before the
// party is torn down.
class GameHooks : public PartyTest {
 protected:
  void SetUp() override {
    PartyTest::SetUp();
    spy_ = AddCharacter(character::PARTYGOER, 30, 30);
    party_test::SpyObject = spy_->Object->ID;
    SetGameServices(&services_);
  }
  void TearDown() override {
    SetGameServices(nullptr);
    player_control::PlayerControl.Reset();
    SpyID = 0;
    PartyTest::TearDown();
  }
  // Steps one frame with both action lists emptied first, so that entries from earlier frames
  // don't pile up over a long loop.
  void SpyFrame() {
    player_control::PlayerControl.Normal.Actions.clear();
    player_control::PlayerControl.Spy.Actions.clear();
    Step();
  }
  takeover_services services_;
  character_data* spy_ = nullptr;
};

// A takeover has to break off what the AI was doing: the goal held by the conversation is
// released, or the conversation would still own a spy that now answers to the keys. The event list
// is compared whole, so exactly one event may be sent.
TEST_F(GameHooks, TakingOverTheAISpyHandsItToTheKeys) {
  ASSERT_TRUE(spy_->is_ai_controlled);
  ASSERT_TRUE(spy_->AcquireGoal(&situations::Conversation));  // the AI is using it
  TakeOverSpy(spy_);
  EXPECT_FALSE(spy_->is_ai_controlled);
  EXPECT_TRUE(spy_->goal_released);
  EXPECT_FALSE(spy_->IsGoalOwner(&situations::Conversation));
  EXPECT_EQ(services_.events, std::vector<std::string>{"Sai/101"});

  // The forward key, as the frame sets it, walks the spy along the view (+y here).
  const vector_3 start = spy_->Object->Position;
  // The flags are set once and hold until they are changed; the 60 frames below walk on this
  // single call, and a second call with all four false is what stops the spy.
  game_hooks::SetMovementFlags(spy_, true, false, false, false);
  for (int i = 0; i < 60; ++i) SpyFrame();
  const vector_3 moved = spy_->Object->Position - start;
  EXPECT_GT(moved.y, 0.5f);
  EXPECT_NEAR(moved.x, 0.0f, 0.1f);
  EXPECT_TRUE(situations::KeyWalking(spy_));
  game_hooks::SetMovementFlags(spy_, false, false, false, false);
  SpyFrame();
  EXPECT_FALSE(situations::KeyWalking(spy_));
}

// This character is built by hand with nothing but its character data, so it has no path finding
// to walk with. The takeover must then fail without side effects and leave the AI in charge. Null
// is refused the same way.
TEST_F(GameHooks, TakeOverNeedsPathFinding) {
  object_system::object* o = object_system::CreateObject(true);
  auto* c = new character_data(o);
  EXPECT_FALSE(game_hooks::TakeOverCharacter(c));
  EXPECT_TRUE(c->is_ai_controlled);
  EXPECT_FALSE(game_hooks::TakeOverCharacter(nullptr));
  object_system::DestroyObject(o);
}

// A mark is held within -1 to 1, so 5 becomes 1 and -3 becomes -1. The comparison works as a
// sort's "comes before": marked 1 first, then the unmarked spy, then marked -1.
TEST_F(GameHooks, MarksAreClampedAndOrderThePortraits) {
  character_data* up = AddCharacter(character::PARTYGOER, 40, 40);
  character_data* down = AddCharacter(character::PARTYGOER, 50, 50);
  const struct {
    int set, want;
  } rows[] = {{1, 1}, {-1, -1}, {0, 0}, {5, 1}, {-3, -1}};
  for (auto r : rows) {
    game_hooks::SetMarkedMode(up, r.set);
    EXPECT_EQ(game_hooks::MarkedMode(up), r.want) << r.set;
  }
  // The loop above left this character at -1, so the mark is set again before the order is
  // checked.
  game_hooks::SetMarkedMode(up, 1);
  game_hooks::SetMarkedMode(down, -1);
  EXPECT_TRUE(game_hooks::CompareForPortraits(up, spy_));
  EXPECT_TRUE(game_hooks::CompareForPortraits(spy_, down));
  EXPECT_FALSE(game_hooks::CompareForPortraits(down, up));
  EXPECT_EQ(game_hooks::ObjectID(up), up->Object->ID);
  EXPECT_EQ(game_hooks::ObjectID(nullptr), 0u);
}

// The fallback holds only while the character has no portrait of its own: 77 at first, then 5 once
// portrait_texid is set. The fallback texture is a global, so the old value is put back at the
// end.
TEST_F(GameHooks, PortraitFallsBackToTheUnknownImage) {
  const uint32_t saved = UnknownPortraitTexture;
  UnknownPortraitTexture = 77;
  EXPECT_EQ(game_hooks::PortraitTexture(spy_), 77u);
  spy_->portrait_texid = 5;
  EXPECT_EQ(game_hooks::PortraitTexture(spy_), 5u);
  UnknownPortraitTexture = saved;
}

// These answers read and write plain globals. The zoom comes from entry 1 of the zoom table, and
// the aiming and zoom values are returned to 0 because they outlive the test.
TEST_F(GameHooks, SniperCameraAndResetAnswers) {
  SniperAiming = 1;
  SniperCameraZoomIndex[1] = 2;
  EXPECT_TRUE(game_hooks::SniperSafetyOff());
  EXPECT_EQ(game_hooks::BinocularsZoomIndex(), 2u);
  SniperAiming = 0;
  SniperCameraZoomIndex[1] = 0;
  EXPECT_FALSE(game_hooks::SniperSafetyOff());

  game_hooks::SetMarkHighlights(false);
  EXPECT_FALSE(game_hooks::HighlightFlag(spy_));
  game_hooks::SetMarkHighlights(true);
  EXPECT_TRUE(game_hooks::HighlightFlag(spy_));

  SpyID = spy_->Object->ID;
  game_hooks::ClearSpy();
  EXPECT_EQ(SpyID, 0u);
  // Any nonzero values would do here; the check is that stopping the sounds also forgets their
  // ids.
  CrowdWallaSound = 3;
  ScreamSound = 4;
  game_hooks::StopAllGameSounds();
  EXPECT_EQ(CrowdWallaSound, 0u);
  EXPECT_EQ(ScreamSound, 0u);
}

// Circles come back in the order the groups were added. The spy counts as in a group when its
// group pointer names it, so only the second circle is flagged.
TEST_F(GameHooks, ConversationCirclesMarkTheSpysGroup) {
  conversation_data* a = AddGroup(60, 60);
  conversation_data* b = AddGroup(90, 90, 1.5f);
  spy_->group = b;
  SpyID = spy_->Object->ID;
  std::vector<conversation_circle> circles;
  game_hooks::GetConversationCircles(&circles);
  ASSERT_EQ(circles.size(), 2u);
  EXPECT_EQ(circles[0].centre.x, a->centre.x);
  EXPECT_FALSE(circles[0].spy_in_group);
  EXPECT_FLOAT_EQ(circles[1].radius, 1.5f);
  EXPECT_FLOAT_EQ(circles[1].inner_radius, b->inner_radius);
  EXPECT_TRUE(circles[1].spy_in_group);
  // The link was set by hand and not by joining the group, so it is undone by hand before the
  // party is torn down.
  spy_->group = nullptr;
}

// Areas are gathered per object: two areas on one object give one view holding both. The sizes are
// asserted before indexing, so a wrong count ends the test and doesn't read past the end.
TEST_F(GameHooks, LookAreasOfLiveObjects) {
  object_system::object* o = object_system::CreateObject(true);
  auto* la = new look_area::look_area_data(o);
  look_area::area area;
  area.size_x = 2;
  area.size_y = 1;
  area.angle = 0.5f;
  area.centre = vector_3(3, 4, 0);
  la->Areas = {area, area};
  std::vector<look_area_view> views;
  game_hooks::GetLookAreas(&views);
  ASSERT_EQ(views.size(), 1u);
  ASSERT_EQ(views[0].areas.size(), 2u);
  EXPECT_FLOAT_EQ(views[0].areas[0].size_x, 2);
  EXPECT_FLOAT_EQ(views[0].areas[0].angle, 0.5f);
  EXPECT_FLOAT_EQ(views[0].areas[0].centre.y, 4);
  object_system::DestroyObject(o);
}

// One step forward takes 120 to 165, and two steps back take that to 75. The duration is a global,
// so it is restored for later tests.
TEST_F(GameHooks, PracticeClockKeysMoveTheEndByFortyFiveSeconds) {
  const float saved = CurrentMatchDuration;
  CurrentMatchDuration = 120;
  game_hooks::AddMatchTime(false);
  EXPECT_FLOAT_EQ(CurrentMatchDuration, 165);
  game_hooks::RemoveMatchTime();
  game_hooks::RemoveMatchTime();
  EXPECT_FLOAT_EQ(CurrentMatchDuration, 75);
  CurrentMatchDuration = saved;
}

// Follows one 2 s clip from request to end. The outputs start at -1, a value no good answer gives,
// so the zeros checked below prove that they were written.
TEST_F(GameHooks, SpyMarkerFollowsTheActionAnimation) {
  float time = -1, duration = -1, weight = -1;
  int state = -1;
  // No spy: the plain ring.
  EXPECT_FALSE(game_hooks::SpyActionAnimationInfo(&time, &duration, &state, &weight));

  TakeOverSpy(spy_);
  SpyID = spy_->Object->ID;
  animation::animated_model* am = animation::GetSubsystem(spy_->Object);
  // With a spy in place but a handle of -1 there is no action to report, so the answer is still
  // false.
  situations::SpyActionAnimHandle = -1;
  EXPECT_FALSE(game_hooks::SpyActionAnimationInfo(&time, &duration, &state, &weight));

  situations::SpyActionAnimHandle = animation::PlayAnimation(am, Clip(anim_test::CLIP_A), 0, animation::PLAY_INTERRUPT,
                                                             false, nullptr, 0);
  // Asked for but not mixed yet: fading in from nothing.
  ASSERT_TRUE(game_hooks::SpyActionAnimationInfo(&time, &duration, &state, &weight));
  EXPECT_EQ(time, 0);
  EXPECT_FLOAT_EQ(duration, 2.0f);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(weight, 0);

  // One second into a 2 s clip is a fraction of 0.5. The blend state is only held to the range 3
  // to 5, since the exact phase depends on the fades.
  Run(1.0f);
  ASSERT_TRUE(game_hooks::SpyActionAnimationInfo(&time, &duration, &state, &weight));
  EXPECT_FLOAT_EQ(duration, 2.0f);
  EXPECT_NEAR(time / duration, 0.5f, 0.05f);
  EXPECT_GE(state, 3);
  EXPECT_LE(state, 5);
  EXPECT_GT(weight, 0);

  // Once the action has played out its handle answers no more.
  Run(3.0f);
  EXPECT_FALSE(game_hooks::SpyActionAnimationInfo(&time, &duration, &state, &weight));
  // The handle is a global and would otherwise carry over into the next test.
  situations::SpyActionAnimHandle = 0;
}

}  // namespace
