// Behaviour scheduling: the ranking order, the three phases per character, the life of a request,
// and the human spy's conversation membership.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../object/animation_fixture.h"
#include "match/network_wrappers.h"
#include "match/player_control.h"
#include "match/spy_server_schedule.h"
#include "object/object_manager.h"
#include "object/subsystems/pathing/pathing.h"
#include "situation/character_fields.h"
#include "situation/conversation_data.h"
#include "situation/drinks.h"
#include "situation/object_commands.h"
#include "situation/registry.h"
#include "support/test_fixture.h"
#include "world/level.h"

namespace {

using spy_server::situation_score;
using situations::situation;

// Records every call as "<name>:<what>" and scores as told.
std::vector<std::string>* Log = nullptr;

class probe final : public situation {
 public:
  probe(const char* name, float score, bool mission) : situation(mission, false, false), name_(name), score_(score) {}
  ~probe() = default;
  float Score(character_data*) override {
    Note("score");
    return score_;
  }
  // The log entry is built before the request is posted, so a probe never sees its own post in the
  // same call: with post_in at 1 the frame reads "p1", then "p2+".
  void CharacterTick_Phase1(float, character_data* cd, player_control::state*) override {
    Note("p1" + Seen(cd));
    if (post_in == 1) situations::PostRequest(cd, situations::RequestCode("disl"));
  }
  void CharacterTick_Phase2(float, character_data* cd, player_control::state*) override { Note("p2" + Seen(cd)); }
  void CharacterTick_Phase3(float, character_data* cd, player_control::state*) override {
    Note("p3" + Seen(cd));
    if (post_in == 3) situations::PostRequest(cd, situations::RequestCode("disl"));
  }
  const char* GetContentName() override { return name_; }
  void GetDebugString(morricklib::text_block&, character_data*) override {}
  // Phase in which to post the request. Only 1 and 3 have an effect; 0 posts nothing, and phase 2
  // never looks at it.
  int post_in = 0;

 private:
  static std::string Seen(character_data* cd) {
    return situations::HasRequest(cd, situations::RequestCode("disl")) ? "+" : "";
  }
  void Note(const std::string& what) {
    // Log is null outside ScheduleTest, where a probe call records nothing.
    if (Log) Log->push_back(std::string(name_) + ":" + what);
  }
  const char* name_;
  float score_;
};

// One install routes every change the behaviours make through match play: the object table and
// the item table alike, so neither is left making changes the sniper never sees.
TEST(ScheduleServices, OneInstallFillsBothCommandTables) {
  // The command tables and the writer are process-wide, so they are copied here and put back at
  // the end. Otherwise later tests would run with the match-play functions installed.
  const situations::object_commands saved_objects = situations::ObjectCommands;
  const situations::item_commands saved_items = situations::ItemCommands;
  auto* const saved_writer = situations::ObjectOfInterestWriter;
  spy_server::InstallScheduleServices();
  const situations::object_commands& o = situations::ObjectCommands;
  const situations::item_commands& i = situations::ItemCommands;
  const bool object_slots[] = {o.CreateAttachedObj != nullptr, o.AttachObj != nullptr, o.DestroyObj != nullptr,
                               o.DetachHolding != nullptr,     o.PlaySound != nullptr, o.AddMatchTime != nullptr,
                               o.SwapStatue != nullptr};
  const bool item_slots[] = {i.CreateAttached != nullptr, i.Destroy != nullptr,        i.Attach != nullptr,
                             i.ClearCycle != nullptr,     i.PlaySound != nullptr,      i.FadeObject != nullptr,
                             i.QueueListening != nullptr, i.LookAtTalker != nullptr,   i.RestingFacing != nullptr};
  // EXPECT rather than ASSERT: a missing slot does not end the test, so the remaining slots are
  // still checked and the saved tables are still restored.
  for (bool filled : object_slots) EXPECT_TRUE(filled);
  for (bool filled : item_slots) EXPECT_TRUE(filled);
  EXPECT_NE(situations::ObjectOfInterestWriter, nullptr);
  situations::ObjectCommands = saved_objects;
  situations::ItemCommands = saved_items;
  situations::ObjectOfInterestWriter = saved_writer;
}

// Each entry reads list index, score, mission flag. The rules apply in turn: the mission flag
// first, then the score, then the index. So {2, 7} beats {1, 0} on score despite its later
// position, while {3, 1} beats {3, 4} only because 1 is less than 4.
TEST(RankingOrder, Table) {
  const float inf = std::numeric_limits<float>::infinity();
  struct row {
    situation_score a, b;
    bool a_first;
  } rows[] = {
      {{0, 5, false}, {9, 0, true}, true},     // behaviours before missions whatever the score
      {{9, 0, true}, {0, 5, false}, false},
      {{2, 7, false}, {1, 0, false}, true},    // higher score first
      {{1, 0, false}, {2, 7, false}, false},
      {{3, 1, true}, {3, 4, true}, true},      // equal scores: list position
      {{3, 4, true}, {3, 1, true}, false},
      {{0, 2, false}, {0, 2, false}, false},   // irreflexive
      {{inf, 3, false}, {1, 0, false}, true},  // an infinite score still ranks, first
  };
  for (const row& r : rows) EXPECT_EQ(spy_server::RanksBefore(r.a, r.b), r.a_first) << r.a.Index << " " << r.b.Index;
}

class ScheduleTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    Log = &log_;
    o_ = object_system::CreateObject(true);
    cd_ = new character_data(o_);
  }
  void TearDown() override {
    // Log points into this fixture's own log_, so it must be cleared before the fixture goes away,
    // or the next probe call would write through a dangling pointer.
    Log = nullptr;
    object_system::DestroyObject(o_);
    VqAssertTest::TearDown();
  }
  std::vector<std::string> log_;
  object_system::object* o_ = nullptr;
  character_data* cd_ = nullptr;
};

TEST_F(ScheduleTest, EachScoreOnceThenThreePhasesInRankingOrder) {
  // The values make each ranking rule matter. The mission has the highest score, 50, and the first
  // list position, yet must run last; a and b tie at 2 and fall back to list order; low, at 1,
  // follows them.
  probe mission("m", 50, true), low("low", 1, false), tie_a("a", 2, false), tie_b("b", 2, false);
  situation* list[] = {&mission, &low, &tie_a, &tie_b};
  spy_server::RunCharacterSituations(1.0f / 60, cd_, list, 4, nullptr);
  const std::vector<std::string> want = {
      "m:score", "low:score", "a:score", "b:score",  // once each, in list order
      "a:p1", "b:p1", "low:p1", "m:p1", "a:p2", "b:p2", "low:p2", "m:p2", "a:p3", "b:p3", "low:p3", "m:p3"};
  EXPECT_EQ(log_, want);
  // The tick count goes up once per call, not once per phase or per situation.
  EXPECT_EQ(situations::TickCount(cd_), 1u);
}

// With one entry there is nothing to rank, but the score is still asked for, exactly once, before
// phase 1.
TEST_F(ScheduleTest, ASingleSituationRunsEachPhaseOnce) {
  probe only("x", 0, false);
  situation* list[] = {&only};
  spy_server::RunCharacterSituations(1.0f / 60, cd_, list, 1, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"x:score", "x:p1", "x:p2", "x:p3"}));
}

TEST_F(ScheduleTest, EmptyOrOversizedListsAreReportedAndSkipped) {
  probe only("x", 0, false);
  // The list holds exactly MaxNumAllSituations entries, so the limit is exclusive: a list of that
  // length is already refused.
  std::vector<situation*> big(situations::MaxNumAllSituations, &only);
  spy_server::RunCharacterSituations(0.1f, cd_, big.data(), uint32_t(big.size()), nullptr);
  spy_server::RunCharacterSituations(0.1f, cd_, big.data(), 0, nullptr);
  // One report for each refused call. The empty log below shows that the refusal comes before any
  // scoring, not just before the phases.
  EXPECT_EQ(TakeAsserts().size(), 2u);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ScheduleTest, RequestLifetimeAcrossPhases) {
  // Posted in phase 3: seen by the next frame's phases 1 and 2, gone by its phase 3.
  probe poster("r", 0, false);
  poster.post_in = 3;
  situation* list[] = {&poster};
  spy_server::RunCharacterSituations(0.1f, cd_, list, 1, nullptr);
  // Posting is switched off and the first frame's log dropped, so any "+" in the second frame can
  // only come from the request carried over.
  poster.post_in = 0;
  log_.clear();
  spy_server::RunCharacterSituations(0.1f, cd_, list, 1, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"r:score", "r:p1+", "r:p2+", "r:p3"}));
  // Posted in phase 1: seen by phase 2 of the same frame only.
  poster.post_in = 1;
  log_.clear();
  spy_server::RunCharacterSituations(0.1f, cd_, list, 1, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"r:score", "r:p1", "r:p2+", "r:p3"}));
}

// The human spy walking in and out of a group's circle.
std::vector<std::string>* Events = nullptr;
// Kept at namespace scope, like Events, so that the service lambdas can reach it without capturing
// anything.
uint32_t TheSpy = 0;

class SpyMembershipTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    InstallConversationServices();
    Events = &events_;
    o_ = object_system::CreateObject(true);
    ps_ = new pathing::pathing_state(o_);
    spy_ = new character_data(o_);
    spy_->is_ai_controlled = false;
    TheSpy = o_->ID;
    situations::Services.SpyID = [] { return TheSpy; };
    situations::Services.PushRoundEvent = [](const char* code, uint32_t, uint32_t, uint32_t, uint32_t value) {
      // Only the event code and the last value are kept, joined as "code/value"; the three ids in
      // between are ignored.
      if (Events) Events->push_back(std::string(code) + "/" + std::to_string(value));
    };
    // The level only borrows a pointer to this fixture member. group_ is declared after level_ and
    // so is destroyed first, which is why TearDown empties the list.
    level_.ConversationGroups.push_back(&group_);
    saved_level_ = Level;
    Level = &level_;
  }
  void TearDown() override {
    Level = saved_level_;
    level_.ConversationGroups.clear();
    group_.people.clear();
    situations::Services = {};
    situations::FreeCharacterRecords(spy_);
    object_system::DestroyObject(o_);
    player_control::PlayerControl.Reset();
    Events = nullptr;
    VqAssertTest::TearDown();
  }
  // One frame with the spy at x on the group's axis, walking or standing.
  void Frame(float x, bool walking) {
    o_->Position = vector_3(x, 0, 0);
    ps_->goal = o_->Position;
    ps_->status = walking ? pathing::PATH_in_progress : pathing::PATH_success;
    player_control::PlayerControl.Normal.Actions.clear();
    player_control::PlayerControl.Spy.Actions.clear();
    spy_server::TickSpy(1.0f / 60);
  }
  std::vector<std::string> events_;
  level level_{nullptr};
  level* saved_level_ = nullptr;
  // Centred on the origin with radius 1, so the x given to Frame is the distance to the centre:
  // 0.5 is inside, 1 is on the circle, 3 is outside.
  conversation_data group_{vector_3(0, 0, 0), 1.0f};
  object_system::object* o_ = nullptr;
  pathing::pathing_state* ps_ = nullptr;
  character_data* spy_ = nullptr;
};

TEST_F(SpyMembershipTest, StoppingInsideJoinsOnceAndSettingOffLeavesOnce) {
  Frame(3, false);  // outside
  Frame(0.5f, true);  // walking inside: a group, no membership
  EXPECT_EQ(spy_->group, &group_);
  EXPECT_FALSE(group_.IsMember(spy_, false));
  for (int i = 0; i < 3; ++i) Frame(0.5f, false);  // standing inside: joins once
  EXPECT_TRUE(group_.IsMember(spy_, true));
  for (int i = 0; i < 3; ++i) Frame(0.5f, true);  // sets off: leaves once
  EXPECT_FALSE(group_.IsMember(spy_, false));
  // The two codes differ only in the case of the last letter: "Cnv" is pushed on joining, "CnV" on
  // leaving. Three frames in each state still give one event apiece.
  EXPECT_EQ(events_, (std::vector<std::string>{"Cnv/101", "CnV/101"}));
}

TEST_F(SpyMembershipTest, StandingExactlyOnTheCircleKeepsButDoesNotStart) {
  // All the numbers are exact in floating point, so this really tests equality: 1 * 1 against a
  // squared radius of 1. Joining needs a strictly smaller distance.
  Frame(1.0f, false);  // d² = r²: no membership starts
  EXPECT_EQ(spy_->group, nullptr);
  Frame(0.5f, false);
  ASSERT_TRUE(group_.IsMember(spy_, true));
  // The same spot that could not start a membership does not end one, so a spy resting on the edge
  // does not flicker in and out.
  Frame(1.0f, false);  // standing on the circle keeps it
  EXPECT_TRUE(group_.IsMember(spy_, true));
  EXPECT_EQ(events_, (std::vector<std::string>{"Cnv/101"}));
}

// The position passed in decides the result, not the object's own, and no membership is needed,
// since no frame has run. At 5, outside the circle, the last argument chooses: true gives the
// object's current facing, 0.25, and false gives PATH_KEEP_FACING.
TEST_F(SpyMembershipTest, RestingFacingLooksAtTheGroupCentre) {
  const float f = spy_server::ChooseRestingFacing(spy_, vector_3(0.5f, 0, 0), false);
  EXPECT_NEAR(f, spy_server::FacingTowards(vector_3(0.5f, 0, 0), vector_3(0, 0, 0)), 1e-6);
  o_->Facing = 0.25f;
  EXPECT_FLOAT_EQ(spy_server::ChooseRestingFacing(spy_, vector_3(5, 0, 0), true), 0.25f);
  EXPECT_EQ(spy_server::ChooseRestingFacing(spy_, vector_3(5, 0, 0), false), pathing::PATH_KEEP_FACING);
}


// A spy standing still with its walk cycle still blended in: the cycle fades out over its blend
// time, asked for once and not again while it fades.
class StandingSpyTest : public AnimationTest {};

TEST_F(StandingSpyTest, WalkCycleFadesOutOnce) {
  network::InstallReplicationWrappers();
  animation::animated_model* am = MakeCharacter();
  auto* ps = new pathing::pathing_state(am->Object);
  ps->walk_cycle.animid = anim_test::CLIP_WALK;
  ps->walk_cycle.blend_out = 0.5f;
  ps->status = pathing::PATH_success;
  auto* spy = new character_data(am->Object);
  spy->is_ai_controlled = false;
  TheSpy = am->Object->ID;
  situations::Services.SpyID = [] { return TheSpy; };
  // An empty level has no conversation groups, so the spy has none to join while the fade is
  // measured.
  level lvl{nullptr};
  level* saved_level = Level;
  Level = &lvl;
  RigMixer* mixer = am->model->getMixer();
  // Blended in with no delay and then stepped once, so the cycle is already active when the first
  // tick looks for it.
  mixer->blendCycle(anim_test::CLIP_WALK, 1.0f, 0.0f, 0);
  mixer->updateAnimation(0.01f);
  for (int frame = 0; frame < 10; ++frame) {
    spy_server::TickSpy(1.0f / 60);
    RigAnimationCycle* cycle = mixer->getAnimationCycle(anim_test::CLIP_WALK, 0);
    // Ten frames of 1/60 s take about 0.17 s, well short of the 0.5 s fade, so the cycle must
    // still exist on every pass.
    ASSERT_TRUE(cycle) << frame;
    EXPECT_EQ(cycle->getTargetWeight(), 0.0f) << frame;
    // Asked again, the fade would start over at its full time every frame and never end.
    if (frame == 0)
      EXPECT_FLOAT_EQ(cycle->getTargetDelay(), 0.5f);
    else
      EXPECT_LT(cycle->getTargetDelay(), 0.5f - 1.0f / 120) << frame;
    // Advancing after the checks lets frame 0 read the untouched 0.5. By frame 1 about 0.483 is
    // left, under the bound of about 0.492, whereas a fade asked for again would read 0.5.
    mixer->updateAnimation(1.0f / 60);
  }
  Level = saved_level;
  situations::Services = {};
  situations::FreeCharacterRecords(spy);
  player_control::PlayerControl.Reset();
  // Takes whatever asserts the run reported and discards them; this test does not judge them.
  TakeAsserts();
}

}  // namespace
