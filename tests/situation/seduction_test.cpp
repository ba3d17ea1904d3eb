/*
 * Drives the seduction mission with a spy and a target placed at chosen distances, and checks how
 * much a flirt is worth, when its effect lands, what the meter draws and how a target is picked. A
 * flirt goes through Step, Press and Result, after which a test reads the mission's fields and the
 * event codes gathered in events_. The mission is one global object, so each test starts from the
 * SetParams call in SetUp. After a flirt, contact between the two must be broken before the next
 * one is offered.
 */
#include "situation/seduction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mission_fixture.h"
#include "situation/bookcase.h"
#include "situation/conversation.h"
#include "situation/looking.h"
#include "situation/pedestal.h"

using situations::MissionSeduction;
using namespace player_control;

// Starts with a cast target and the spy 0.5 to its side, inside the 0.8 within which a flirt has
// full value. The two share no activity yet, so a test sets one up through AtBookcase, a group or
// the target's GoalOwner_.
class Seduction : public MissionTest {
 protected:
  void SetUp() override {
    MissionTest::SetUp();
    MissionSeduction.SetParams("seduction");
    MissionSeduction.enabled = 1;
    target_ = AddCharacter(Cell(60, 60));
    target_->is_cast = true;
    MissionSeduction.TargetID = target_->Object->ID;
    AddSpy(Cell(60, 60) + vector_3(0.5f, 0, 0));
    run_ = {&MissionSeduction};
  }
  // Both at the same bookcase, d apart.
  void AtBookcase(float d) {
    // The target's goal owner decides which kind of shared activity the mission looks for; the
    // matching bookcase ID on both records then makes it the same bookcase.
    target_->GoalOwner_ = &situations::Bookcase;
    for (character_data* c : {target_, spy_})
      situations::GetData<situations::bookcase_data>(&situations::Bookcase, c, true)->NearBookcaseID = 77;
    Place(spy_, target_->Object->Position + vector_3(d, 0, 0));
  }
  // One flirt with the given result; the effect comes 3 s after the test began.
  void Flirt(int32_t r) {
    // The first Step lets the mission offer the action and the second starts the test, so Result
    // has a running test to answer. A failed ASSERT here returns from Flirt only, and the calling
    // test goes on.
    Step();
    ASSERT_TRUE(Press("Flirt With Seduction Target"));
    Step();
    Result(r);
    Run(3.0f);
  }
  // Moves the spy 3 further along x, so from 0.5 it stands 3.5 away, past the 1.5 limit, and one
  // Step lets the mission notice. The spy is put back without another Step, so the next Flirt
  // finds contact made again.
  void BreakContact() {
    const vector_3 back = spy_->Object->Position;
    Place(spy_, back + vector_3(3, 0, 0));
    Step();
    EXPECT_TRUE(MissionSeduction.FlirtReady);
    Place(spy_, back);
  }
  // Keeps the order in which the events were recorded, so a test can compare the whole sequence of
  // values for one code.
  std::vector<uint32_t> Values(const char* code) const {
    std::vector<uint32_t> v;
    for (const auto& e : events_)
      if (e.code == code) v.push_back(e.value);
    return v;
  }
  character_data* target_ = nullptr;
};

// The amount is full up to 0.8, falls evenly to half at 1.5 and is zero beyond. At 1.15, halfway,
// white gives 34 - 17 * 0.35 / 0.7 = 25.5, and green is one and a half times that, 38.25.
TEST_F(Seduction, AmountShrinksWithDistanceOutsideAGroup) {
  struct {
    float d, white, green;
  } rows[] = {{0.5f, 34, 51}, {0.8f, 34, 51}, {1.15f, 25.5f, 38.25f}, {1.5f, 17, 25.5f}, {1.6f, 0, 0}};
  for (auto r : rows) {
    AtBookcase(r.d);
    EXPECT_NEAR(MissionSeduction.FlirtAmount(spy_, false), r.white, 1e-3) << r.d;
    EXPECT_NEAR(MissionSeduction.FlirtAmount(spy_, true), r.green, 1e-3) << r.d;
  }
  // A different bookcase is no shared activity.
  AtBookcase(0.5f);
  // The distance stays at 0.5, so the refusal can come only from the differing bookcase IDs.
  situations::GetData<situations::bookcase_data>(&situations::Bookcase, spy_, false)->NearBookcaseID = 78;
  EXPECT_FALSE(MissionSeduction.CanFlirt(spy_, nullptr));
  // At a pedestal any pedestal near the spy will do.
  target_->GoalOwner_ = &situations::Pedestal;
  EXPECT_FALSE(MissionSeduction.CanFlirt(spy_, nullptr));
  // The target gets no pedestal ID of its own, so nothing is there to compare with the spy's 5.
  situations::GetData<situations::pedestal_data>(&situations::Pedestal, spy_, true)->NearPedestalID = 5;
  EXPECT_TRUE(MissionSeduction.CanFlirt(spy_, nullptr));
  TakeAsserts();
}

// Between 0.8 and 2.0 of arc the amount falls from 34 to 17, so 1.4 gives 34 - 17 * 0.6 / 1.2 =
// 25.5. Past 2.0 it stays at 17 instead of dropping to zero, and the flirt remains possible.
TEST_F(Seduction, InAGroupTheArcCountsAndTheFarLimitIsTwo) {
  conversation_data* g = AddGroup(Cell(60, 60) + vector_3(0, -1, 0), 0.9f);
  struct {
    float arc, white;
  } rows[] = {{0.6f, 34}, {1.4f, 25.5f}, {2.0f, 17}, {2.5f, 17}};
  for (auto r : rows) {
    const float R = 1.0f, a = r.arc / R;
    Place(target_, g->centre + vector_3(0, R, 0));
    // The spy is turned by angle a about the centre from the target's place. At an arc of 2.5 the
    // straight distance is only about 1.9, so the check on d tells the two measures apart.
    Place(spy_, g->centre + vector_3(-std::sin(a) * R, std::cos(a) * R, 0));
    g->Join(target_);
    g->Join(spy_);
    target_->GoalOwner_ = &situations::Conversation;
    float d = 0;
    ASSERT_TRUE(MissionSeduction.CanFlirt(spy_, &d)) << r.arc;
    EXPECT_NEAR(d, r.arc, 1e-3);
    EXPECT_NEAR(MissionSeduction.FlirtAmount(spy_, false), r.white, 1e-3) << r.arc;
    // Both leave so that the next row can join them again at their new places.
    g->Leave(target_);
    g->Leave(spy_);
  }
}

// A scripted spy at a bookcase: three close white flirts make 34, 68 and 102; each needs contact
// broken first.
TEST_F(Seduction, ThreeCloseWhiteFlirtsSeduceAtTheThird) {
  AtBookcase(0.5f);
  Step();
  EXPECT_EQ(MissionSeduction.Score(spy_), 1.1f);
  Flirt(RESULT_WHITE);
  EXPECT_EQ(MissionSeduction.FlirtLevel, 34.0f);
  EXPECT_FALSE(MissionSeduction.FlirtReady);
  Step();
  EXPECT_FALSE(Offered("Flirt With Seduction Target"));
  BreakContact();
  Flirt(RESULT_WHITE);
  EXPECT_EQ(MissionSeduction.FlirtLevel, 68.0f);
  EXPECT_FALSE(MissionSeduction.achieved);
  BreakContact();
  Flirt(RESULT_WHITE);
  EXPECT_EQ(MissionSeduction.FlirtLevel, 102.0f);
  EXPECT_TRUE(MissionSeduction.achieved);
  // The level itself runs on to 102, but the value sent with the event is capped at 100.
  EXPECT_EQ(Values("STf"), (std::vector<uint32_t>{34, 68, 100}));
  // A flirt records STb and then STf; the one that takes the level past 100 adds STS after its own
  // STf.
  EXPECT_EQ(Codes(), (std::vector<std::string>{"STb", "STf", "STb", "STf", "STb", "STf", "STS"}));
  EXPECT_EQ(events_.back().object, target_->Object->ID);
}

TEST_F(Seduction, EffectWaitsThreeSecondsFromTheStartOutsideAGroup) {
  AtBookcase(0.5f);
  Step();
  ASSERT_TRUE(Press("Flirt With Seduction Target"));
  Step();
  // The timer starts at 3 s, and the Step that begins the test already takes one Dt off it.
  EXPECT_EQ(MissionSeduction.FlirtTimer, 3.0f - Dt);
  Result(RESULT_GREEN);
  Step();
  Step();
  EXPECT_TRUE(Busy(&situations::Conversation));
  // Three steps and 2.5 s still fall short of 3 s, so nothing has landed; the next half second
  // passes the mark.
  Run(2.5f);
  EXPECT_EQ(Count("STf"), 0u);
  Run(0.5f);
  EXPECT_EQ(Values("STf"), std::vector<uint32_t>{51});
}

// Red records STn in place of STf and leaves the level at 0. FlirtReady stays off as after any
// other result, so contact has to be broken here too.
TEST_F(Seduction, RedAddsNothingAndSendsTheTargetAway) {
  AtBookcase(0.5f);
  Flirt(RESULT_RED);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"STb", "STn"}));
  EXPECT_EQ(MissionSeduction.FlirtLevel, 0.0f);
  EXPECT_TRUE(situations::HasRequest(target_, situations::RequestCode("bail")));
  EXPECT_FALSE(MissionSeduction.FlirtReady);
}

// Within a group there is no 3 s wait: the single Step after Result is enough for the effect.
TEST_F(Seduction, InAConversationTheFlirtTakesEffectWithItsResult) {
  conversation_data* g = AddGroup(Cell(60, 60) + vector_3(0, -1, 0), 0.9f);
  Place(target_, g->centre + vector_3(0, 1, 0));
  Place(spy_, g->centre + vector_3(-1, 0, 0));
  g->Join(target_);
  g->Join(spy_);
  target_->GoalOwner_ = &situations::Conversation;
  Step();
  ASSERT_TRUE(Press("Flirt With Seduction Target"));
  Step();
  EXPECT_TRUE(situations::PlaysSet(Anim(spy_), situations::AnimationSets.talks));
  EXPECT_EQ(situations::GetData<situations::character_conversation_data>(&situations::Conversation, spy_, false)->State,
            situations::character_conversation_data::TALKING);
  Result(RESULT_WHITE);
  Step();
  ASSERT_EQ(Count("STf"), 1u);
  // Arc of a quarter circle of radius 1: between the near and far limits.
  const float arc = 3.14159265f / 2;
  // With an arc of about 1.571 this comes to 34 - 17 * 0.642, or about 23.08.
  EXPECT_NEAR(MissionSeduction.FlirtLevel, 34 - 17 * (arc - 0.8f) / 1.2f, 1e-3);
}

TEST_F(Seduction, LosingTheActivityDuringTheTestCancelsIt) {
  AtBookcase(0.5f);
  Step();
  ASSERT_TRUE(Press("Flirt With Seduction Target"));
  Step();
  control_.Focus = &control_.Spy;
  // From 0.5 the spy ends 3.5 away, beyond the bookcase limit, while the test is still without a
  // result.
  Place(spy_, spy_->Object->Position + vector_3(3, 0, 0));
  Step();
  EXPECT_EQ(control_.Spy.ActionTestResult, OFF);
  EXPECT_EQ(MissionSeduction.SpyCheck, OFF);
  EXPECT_EQ(MissionSeduction.FlirtLevel, 0.0f);
}

TEST_F(Seduction, StateCarriesTheTargetAndMarksItCastNotSpecial) {
  MissionSeduction.achieved = 1;
  arithmetic_encoder e;
  MissionSeduction.WriteState(e);
  const std::vector<uint8_t> body = Bytes(e);
  MissionSeduction.SetParams("seduction");
  // Both flags are set the wrong way round first, so the values checked below must come from
  // ReadState acting on the character it finds by ID.
  target_->is_cast = false;
  target_->is_special = true;
  arithmetic_decoder d(body.data(), uint32_t(body.size()));
  MissionSeduction.ReadState(d);
  EXPECT_EQ(MissionSeduction.TargetID, target_->Object->ID);
  EXPECT_TRUE(target_->is_cast);
  EXPECT_FALSE(target_->is_special);
  EXPECT_TRUE(MissionSeduction.achieved);
}

TEST_F(Seduction, MeterShowsTheLevelAndThePossibleGains) {
  AtBookcase(0.5f);
  MissionSeduction.FlirtLevel = 50;
  // The bar runs from x = 10 to 50, so a level of 50 ends at 30. White adds 34 and ends at 10 + 40
  // * 0.84 = 43.6; green would reach 101 and is cut at 50.
  std::vector<situations::hud_quad> q = MissionSeduction.HUDQuads(0, 0, 20, 0);
  // Frames of bar and text box, the level in red, the white gain in pink, the green gain reaching
  // the end in pale green.
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[2], situations::Quad(10, 6, 30, 14, 1, 0, 0));
  EXPECT_EQ(q[3], situations::Quad(30, 6, 10 + 40 * 0.84f, 14, 1, 0.6f, 0.6f));
  EXPECT_EQ(q[4], situations::Quad(10 + 40 * 0.84f, 6, 50, 14, 0.5f, 0.9f, 0.5f));
  // Nearly full: the level stops at 95 % and the rest pulses green.
  MissionSeduction.FlirtLevel = 96;
  q = MissionSeduction.HUDQuads(0, 0, 20, 0);
  ASSERT_EQ(q.size(), 4u);
  // A level of 96 is drawn only to 10 + 38 = 48, which leaves room for the single pulsing quad
  // that replaces both gains.
  EXPECT_EQ(q[2].x1, 10 + 40 * 0.95f);
  EXPECT_EQ(q[3].g, 0.85f);
}

TEST_F(Seduction, TheSpyChoosesTheTargetOrOneIsPickedAtRandom) {
  std::vector<character_data*> roster = Roster(2);
  // Static, because the service lambda below captures nothing and can name only a variable of
  // static storage.
  static character_data* chosen = nullptr;
  chosen = roster[0];
  chosen->is_special = true;
  situations::MissionServices.SetupChooseCharacters = [] { return 2u; };
  situations::MissionServices.ChooseCharacter = [](float, const char* title, const float* rgba) -> character_data* {
    // Answers only to the right title with full red and alpha, so a wrong prompt leaves the
    // mission without its target.
    return std::string(title) == "Choose Seduction Target" && rgba[0] == 1 && rgba[3] == 1 ? chosen : nullptr;
  };
  MissionSeduction.SetParams("seduction");
  MissionSeduction.BeginPickMissionData();
  EXPECT_TRUE(MissionSeduction.TickPickMissionData(Dt));
  EXPECT_EQ(MissionSeduction.TargetID, chosen->Object->ID);
  EXPECT_FALSE(chosen->is_special);
  ASSERT_EQ(Codes(), std::vector<std::string>{"STc"});
  EXPECT_EQ(events_[0].flags, 3u);
  // Without the pick phase: at random, cast and not special.
  MissionSeduction.SetParams("seduction");
  MissionSeduction.Activate();
  character_data* t = MissionSeduction.Target();
  ASSERT_TRUE(t);
  EXPECT_TRUE(MissionSeduction.enabled);
  EXPECT_TRUE(t->is_cast);
  EXPECT_FALSE(t->is_special);
  // Nobody left: unavailable.
  for (character_data* c : roster) c->is_cast = true;
  // With the whole roster cast, Activate finds no candidate and must turn off all three flags.
  MissionSeduction.SetParams("seduction");
  MissionSeduction.Activate();
  EXPECT_FALSE(MissionSeduction.available || MissionSeduction.enabled || MissionSeduction.selected);
}

// An area of 2 by 1 centred on the target reaches 1 along x and 0.5 along y. So (0.99, 0.4) is
// inside, while (0, 0.6) and (1.2, 0) are refused although both are nearer than 1.5.
TEST_F(Seduction, AtAPaintingTheSpyMustStandInTheTargetsLookArea) {
  object_system::object* painting = object_system::CreateObject(true);
  auto* la = new look_area::look_area_data(painting);
  look_area::area a;
  a.size_x = 2;
  a.size_y = 1;
  a.centre = target_->Object->Position;
  la->Areas.push_back(a);
  target_->GoalOwner_ = &situations::Looking;
  auto* ld = situations::GetData<situations::looking_data>(&situations::Looking, target_, true);
  ld->State = situations::looking_data::LOOKING;
  ld->LookAreaID = painting->ID;
  struct {
    vector_3 offset;
    bool can;
  } rows[] = {{{0.5f, 0, 0}, true}, {{0.99f, 0.4f, 0}, true}, {{0, 0.6f, 0}, false}, {{1.2f, 0, 0}, false}};
  for (auto r : rows) {
    Place(spy_, target_->Object->Position + r.offset);
    float d = 0;
    EXPECT_EQ(MissionSeduction.CanFlirt(spy_, &d), r.can) << r.offset.x << "," << r.offset.y;
    if (r.can) {
      EXPECT_NEAR(d, r.offset.Length(), 1e-4);
    }
  }
  // Within the area but beyond 1.5 of the target.
  la->Areas[0].size_x = 4;
  Place(spy_, target_->Object->Position + vector_3(1.6f, 0, 0));
  EXPECT_FALSE(MissionSeduction.CanFlirt(spy_, nullptr));
  target_->GoalOwner_ = nullptr;
  object_system::DestroyObject(painting);
}
