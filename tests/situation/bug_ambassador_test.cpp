/*
 * Plays the bug-planting mission frame by frame and checks its scores, offers, events, coded
 * bodies and marker. The fixture gives the one global mission object an ambassador; a scene then
 * places the spy or a guest, steps frames, presses an action by its title and reads the recorded
 * event codes and the mission's own fields. Ranges are measured in one frame and used in the next,
 * which is why a move is often followed by two steps. Because the mission object outlives a test,
 * its parameters are set afresh before each one.
 */
#include "situation/bug_ambassador.h"

#include <gtest/gtest.h>

#include "mission_fixture.h"
#include "shell/frame.h"

using situations::MissionBugAmbassador;
using B = situations::mission_bug_ambassador;

// Holds an ambassador cast by hand, so a test need not go through the casting steps. The spy is
// absent until SpyAt or AddSpy makes one.
class BugAmbassador : public MissionTest {
 protected:
  void SetUp() override {
    MissionTest::SetUp();
    using namespace anim_test;
    character::core_plant_bug_stand_left = Clip(CLIP_REACH);
    character::core_plant_bug_stand_right = Clip(CLIP_REACH);
    character::core_plant_bug_walk_left = Clip(CLIP_GRAB);
    character::core_plant_bug_walk_right = Clip(CLIP_GRAB);
    MissionBugAmbassador.SetParams("bug_ambassador");
    amb_ = AddCharacter(Cell(60, 60));
    amb_->is_cast = amb_->is_special = true;
    MissionBugAmbassador.AmbassadorID = amb_->Object->ID;
    run_ = {&MissionBugAmbassador};
  }
  // The spy stands d metres east of the ambassador, facing north (the ambassador on its left).
  void SpyAt(float d) {
    const vector_3 p = amb_->Object->Position + vector_3(d, 0, 0);
    // The first call creates the spy and later calls only move the same one, so a running
    // animation or a full hand survives the move.
    if (!spy_)
      AddSpy(p);
    else
      Place(spy_, p);
  }
  character_data* amb_ = nullptr;
};

TEST_F(BugAmbassador, ScoreFallsWithDistanceAndEndsAtTheStartDistance) {
  struct {
    // The rows lie on (1.3 - d) / 0.7, held at 0 from 1.3 m outwards. At 0.95 m that is 0.35 / 0.7
    // = 0.5, and at 1.4 m the negative result becomes 0. Nearer than 0.6 m the score goes above 1.
    float d, score;
  } rows[] = {{0.3f, 1.0f + 0.3f / 0.7f}, {0.6f, 1.0f}, {0.95f, 0.5f}, {1.3f, 0.0f}, {1.4f, 0.0f}};
  for (auto r : rows) {
    SpyAt(r.d);
    EXPECT_NEAR(MissionBugAmbassador.Score(spy_), r.score, 1e-4) << r.d;
  }
  // The distance is one that has just scored 1.0, so the 0 can only come from the AI flag.
  spy_->is_ai_controlled = true;
  SpyAt(0.6f);
  EXPECT_EQ(MissionBugAmbassador.Score(spy_), 0.0f);
}

TEST_F(BugAmbassador, WalkingOfferReachesExactlyTheStartDistanceAndNeedsTheNearHandFree) {
  // The ambassador at the origin makes 1.3 m exact.
  Place(amb_, vector_3(0, 0, 0));
  SpyAt(1.3f);
  Step();
  Step();
  EXPECT_TRUE(Offered("Start Planting Bug on Ambassador"));
  SpyAt(1.31f);
  Step();
  Step();
  EXPECT_FALSE(Offered("Start Planting Bug on Ambassador"));
  // Facing north with the ambassador to the west: the left hand is the near one.
  SpyAt(1.0f);
  spy_->holding_left = 99;
  Step();
  Step();
  EXPECT_FALSE(Offered("Start Planting Bug on Ambassador"));
  spy_->holding_left = 0;
  spy_->holding_right = 99;
  // One step is enough here: the spy has not moved, so the range from the earlier frames still
  // holds and only the hands have changed.
  Step();
  EXPECT_TRUE(Offered("Start Planting Bug on Ambassador"));
  EXPECT_FALSE(B::AmbassadorOnRight(spy_, amb_));
  // Half a turn puts the ambassador on the spy's right, and that hand is still full from above.
  // The offer must therefore vanish although neither of them has moved.
  spy_->Object->Facing = 3.14159265f;
  EXPECT_TRUE(B::AmbassadorOnRight(spy_, amb_));
  Step();
  EXPECT_FALSE(Offered("Start Planting Bug on Ambassador"));
}

TEST_F(BugAmbassador, StandingPlantInTheSameGroupSucceedsAtEightyPercent) {
  // The group's centre lies midway between the two in x and 0.3 m to the side, so both stand about
  // 0.46 m from it.
  conversation_data* g = AddGroup(amb_->Object->Position + vector_3(0.35f, 0.3f, 0));
  SpyAt(0.7f);
  g->Join(amb_);
  g->Join(spy_);
  Step();
  Step();
  // Checked before the press so that a failure in the group's set-up is not mistaken for a missing
  // action.
  ASSERT_TRUE(MissionBugAmbassador.InConversationRange);
  ASSERT_TRUE(Press("Plant Bug on Ambassador"));
  Step();
  EXPECT_EQ(Codes(), std::vector<std::string>{"BAp"});
  EXPECT_EQ(situations::SpyActionAnimHandle, Anim(spy_)->playing.handle);
  Step();
  EXPECT_TRUE(Busy(&MissionBugAmbassador));
  EXPECT_FALSE(Offered("Plant Bug on Ambassador"));
  ASSERT_TRUE(RunUntil([] { return MissionBugAmbassador.achieved != 0; }, 600));
  float time = 0, duration = 0;
  // The success is looked for once a frame, so the animation time is read within a frame or so of
  // the 80% point. The upper bound of two frames allows for that and still catches a plant that
  // succeeds late.
  animation::GetPlayingAnimationInfo(Anim(spy_), &time, &duration, nullptr, nullptr);
  EXPECT_GT(time, 0.8f * duration);
  EXPECT_LT(time, 0.8f * duration + 2 * Dt);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"BAp", "BAb"}));
  EXPECT_EQ(events_[1].object, amb_->Object->ID);
  Step();
  EXPECT_FALSE(Offered("Plant Bug on Ambassador"));
}

TEST_F(BugAmbassador, LeavingTheGroupBeforeEightyPercentLeavesTheMissionOpen) {
  conversation_data* g = AddGroup(amb_->Object->Position + vector_3(0.35f, 0.3f, 0));
  SpyAt(0.7f);
  g->Join(amb_);
  g->Join(spy_);
  Step();
  Step();
  ASSERT_TRUE(Press("Plant Bug on Ambassador"));
  // Half a second must fall short of 80% of the standing clip, or the plant would already have
  // succeeded before the spy leaves the group.
  Run(0.5f);
  g->Leave(spy_);
  Run(3.0f);
  EXPECT_FALSE(MissionBugAmbassador.achieved);
  EXPECT_EQ(Codes(), std::vector<std::string>{"BAp"});
}

// The walking plant takes when the spy is within 0.6 m at a frame whose animation time lies in
// [0.45, 0.55] of its duration, bounds included.
TEST_F(BugAmbassador, WalkingPlantTakesOnlyInsideTheWindow) {
  struct {
    float fraction;
    // The pairs 0.449 and 0.45, and 0.55 and 0.551, sit on either side of the two bounds, so a
    // changed comparison or limit shows up in one of them.
    bool takes;
  } rows[] = {{0.30f, false}, {0.449f, false}, {0.45f, true}, {0.5f, true}, {0.55f, true}, {0.551f, false}, {0.7f, false}};
  for (auto r : rows) {
    // SetUp ran once for the whole table, so each row must clear the last row's success, animation
    // handle and events itself. Otherwise a row that takes would make the next one look taken too.
    MissionBugAmbassador.achieved = 0;
    MissionBugAmbassador.WalkingPlantHandle = -1;
    events_.clear();
    animation::ClearAnimations(Anim(spy_ ? spy_ : AddSpy(amb_->Object->Position)), true, true, true);
    // 1 m is inside the 1.3 m start distance but outside the 0.6 m needed to plant, so the walk
    // can begin without taking.
    SpyAt(1.0f);
    Step();
    Step();
    ASSERT_TRUE(Press("Start Planting Bug on Ambassador")) << r.fraction;
    Step();
    ASSERT_EQ(Codes(), std::vector<std::string>{"BAP"});
    ASSERT_NE(MissionBugAmbassador.WalkingPlantHandle, -1);
    // Close for one frame, at exactly the row's point of the animation.
    SpyAt(0.5f);
    Step();  // the ranges are measured
    float time = 0, duration = 0;
    ASSERT_TRUE(animation::GetPlayingAnimationInfo(Anim(spy_), &time, &duration, nullptr, nullptr));
    // The time is set after the close range was measured and before the frame that uses it.
    // Setting it earlier would let the step in between move it off the row's exact value.
    animation::SetPlayingAnimationTime(Anim(spy_), r.fraction * duration);
    Step();
    // Out of range from here on, and past the window for the frame that still sees the range.
    SpyAt(1.0f);
    // Without this jump the 0.449 row could advance into the window while the old close range
    // still counts, and would take wrongly.
    animation::SetPlayingAnimationTime(Anim(spy_), 0.9f * duration);
    Step();
    Step();
    EXPECT_EQ(MissionBugAmbassador.achieved != 0, r.takes) << r.fraction;
    EXPECT_EQ(Count("BAB"), r.takes ? 1u : 0u) << r.fraction;
  }
}

TEST_F(BugAmbassador, PersonalSpaceMakesTheAmbassadorLeaveOncePerVisit) {
  // The spy waits 5 m off so that the guest is the only one inside the ambassador's personal
  // space.
  SpyAt(5.0f);
  character_data* guest = AddCharacter(amb_->Object->Position + vector_3(0, 0.6f, 0));
  Step();
  EXPECT_EQ(MissionBugAmbassador.RudeID, guest->Object->ID);
  // The frame that first notices the guest already counts, hence 8 s less one frame.
  EXPECT_NEAR(MissionBugAmbassador.RudeTimer, 8.0f - Dt, 1e-4);
  // 7.9 s and then 0.2 s more bracket the 8 s limit, with room for frame rounding on both sides.
  Run(7.9f);
  EXPECT_EQ(Count("BAL"), 0u);
  Run(0.2f);
  ASSERT_EQ(Count("BAL"), 1u);
  EXPECT_EQ(events_.back().object, amb_->Object->ID);
  EXPECT_EQ(events_.back().secondary, guest->Object->ID);
  EXPECT_TRUE(situations::HasRequest(amb_, situations::RequestCode("bail")));
  // The guest stays put for longer than a whole count, which shows that the ambassador is not
  // driven off twice by one visit.
  Run(10.0f);
  EXPECT_EQ(Count("BAL"), 1u);
  // Away and back: a new count of 8 s.
  Place(guest, amb_->Object->Position + vector_3(0, 2, 0));
  Step();
  EXPECT_EQ(MissionBugAmbassador.RudeID, 0u);
  Place(guest, amb_->Object->Position + vector_3(0, 0.65f, 0));
  Run(7.9f);
  EXPECT_EQ(Count("BAL"), 1u);
  Run(0.2f);
  EXPECT_EQ(Count("BAL"), 2u);
  // The spy's HUD shows the running count in the lower half of the bar.
  Place(guest, amb_->Object->Position + vector_3(0, 2, 0));
  Step();
  Place(guest, amb_->Object->Position + vector_3(0, 0.5f, 0));
  Run(4.0f);
  const std::vector<situations::hud_quad> q = MissionBugAmbassador.HUDQuads(100, 200, 20);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0], situations::Quad(108, 204, 152, 216, 0.65f, 0.65f, 0.65f));
  // The fill starts at x 110 and is 40 wide at a full 8 s. With about 4 s left its right edge is
  // near 130, so the bar shrinks as the time runs out.
  EXPECT_NEAR(q[1].x1, 110 + 40 * MissionBugAmbassador.RudeTimer / 8, 1e-3);
  EXPECT_EQ(q[1].y0, 206);
  EXPECT_EQ(q[1].y1, 210);
  EXPECT_EQ(q[1].r, 0.68f);
}

TEST_F(BugAmbassador, SetupAlwaysCarriesTheIdAndReadersSkipAMissingCharacter) {
  AddSpy(Cell(10, 10));
  // No ambassador: the id 0 still travels, and what follows stays in step.
  MissionBugAmbassador.AmbassadorID = 0;
  {
    arithmetic_encoder e;
    MissionBugAmbassador.WriteSetup(e);
    // This extra symbol is a probe. If the id were left out when there is no ambassador, the
    // reader would take these bits for the id and the 5 would be lost.
    e.encode(5, 7);
    const std::vector<uint8_t> body = Bytes(e);
    arithmetic_decoder d(body.data(), uint32_t(body.size()));
    MissionBugAmbassador.ReadSetup(d);
    EXPECT_EQ(MissionBugAmbassador.AmbassadorID, 0u);
    EXPECT_EQ(d.decode(7), 5u);
  }
  // With one: the sniper's copy learns him and marks him.
  MissionBugAmbassador.AmbassadorID = amb_->Object->ID;
  MissionBugAmbassador.achieved = 1;
  {
    arithmetic_encoder e;
    MissionBugAmbassador.WriteSetup(e);
    MissionBugAmbassador.WriteState(e);
    const std::vector<uint8_t> body = Bytes(e);
    // One mission object plays both sides, so what the writer knew is wiped before reading.
    // Otherwise the checks would pass on leftovers.
    MissionBugAmbassador.SetParams("bug_ambassador");
    amb_->is_cast = amb_->is_special = false;
    arithmetic_decoder d(body.data(), uint32_t(body.size()));
    MissionBugAmbassador.ReadSetup(d);
    EXPECT_EQ(MissionBugAmbassador.AmbassadorID, amb_->Object->ID);
    EXPECT_TRUE(amb_->is_cast && amb_->is_special);
    MissionBugAmbassador.ReadState(d);
    EXPECT_TRUE(MissionBugAmbassador.achieved);
  }
  // A net id that names nobody: reported, nothing marked, the state's flag still read.
  {
    arithmetic_encoder e;
    // The first id is consumed by ReadSetup and the second by ReadState, which has a character
    // reference of its own ahead of the achieved flag.
    e.encode_bits(200, 8);
    e.encode_bits(200, 8);
    e.encode(1, 2);
    const std::vector<uint8_t> body = Bytes(e);
    MissionBugAmbassador.SetParams("bug_ambassador");
    arithmetic_decoder d(body.data(), uint32_t(body.size()));
    MissionBugAmbassador.ReadSetup(d);
    MissionBugAmbassador.ReadState(d);
    EXPECT_EQ(MissionBugAmbassador.AmbassadorID, 0u);
    EXPECT_TRUE(MissionBugAmbassador.achieved);
  }
}

TEST_F(BugAmbassador, LabelAndHighlightNameOnlyTheAmbassador) {
  float rgb[3] = {0, 0, 0};
  // A null character still gets the label, and the colour is written over the black set above.
  EXPECT_STREQ(MissionBugAmbassador.GetCharacterLabel(MODE_SPY, nullptr, rgb), "Ambassador");
  EXPECT_EQ(rgb[0], 1.0f);
  EXPECT_EQ(rgb[1], 0.0f);
  EXPECT_STREQ(MissionBugAmbassador.GetCharacterLabel(MODE_SNIPER, amb_, rgb), "Ambassador");
  character_data* other = AddCharacter(Cell(20, 20));
  EXPECT_EQ(MissionBugAmbassador.GetCharacterLabel(MODE_SPY, other, rgb), nullptr);
  EXPECT_TRUE(MissionBugAmbassador.GetHighlight(amb_, nullptr));
  EXPECT_FALSE(MissionBugAmbassador.GetHighlight(other, rgb));
}

TEST_F(BugAmbassador, PreviewHasFourVariants) {
  character_data* c = AddCharacter(Cell(30, 30));
  // An index of all ones asks for the number of variants; a real index starts that one and returns
  // 1.
  EXPECT_EQ(MissionBugAmbassador.StartPreview(c, ~0u), 4u);
  EXPECT_EQ(MissionBugAmbassador.StartPreview(c, 0), 1u);
  MissionBugAmbassador.TickPreview(Dt, c, 0);
  EXPECT_TRUE(situations::PlaysListening(Anim(c)));
  ASSERT_EQ(Anim(c)->queue.size(), 1u);  // then the plant
  EXPECT_EQ(Anim(c)->queue[0].type, situations::AnimationType(character::core_plant_bug_stand_left));
  MissionBugAmbassador.EndPreview(c, 0);
  // Variant 2 is a walking plant and plays at once, whereas variant 0 listens first and has its
  // plant queued.
  EXPECT_EQ(MissionBugAmbassador.StartPreview(c, 2), 1u);
  MissionBugAmbassador.TickPreview(Dt, c, 2);
  EXPECT_TRUE(situations::PlaysType(Anim(c), character::core_plant_bug_walk_left));
}

TEST_F(BugAmbassador, CastAtRandomOrChosenByTheSpy) {
  std::vector<character_data*> roster = Roster(2);
  // Not selected: cast at random all the same, with its event.
  MissionBugAmbassador.SetParams("bug_ambassador");
  MissionBugAmbassador.selected = 0;
  MissionBugAmbassador.BeginPickMissionData();
  character_data* amb = MissionBugAmbassador.Ambassador();
  ASSERT_TRUE(amb);
  EXPECT_TRUE(std::find(roster.begin(), roster.end(), amb) != roster.end());
  EXPECT_TRUE(amb->is_cast && amb->is_special);
  ASSERT_EQ(Codes(), std::vector<std::string>{"BAc"});
  EXPECT_EQ(events_[0].flags, 3u);
  EXPECT_TRUE(MissionBugAmbassador.TickPickMissionData(Dt));
  // Selected: the spy chooses; nothing to choose from makes the mission unavailable.
  MissionBugAmbassador.SetParams("bug_ambassador");
  // No character chooser has been set up yet, so the selected mission has to withdraw itself.
  MissionBugAmbassador.BeginPickMissionData();
  EXPECT_FALSE(MissionBugAmbassador.available || MissionBugAmbassador.selected || MissionBugAmbassador.enabled);
  // Static, so that the lambda below can use it without a capture.
  static character_data* chosen = nullptr;
  chosen = roster[1];
  situations::MissionServices.SetupChooseCharacters = [] { return 2u; };
  situations::MissionServices.ChooseCharacter = [](float, const char* title, const float*) -> character_data* {
    return std::string(title) == "Choose Ambassador" ? chosen : nullptr;
  };
  AddSpy(Cell(5, 5));
  MissionBugAmbassador.SetParams("bug_ambassador");
  MissionBugAmbassador.BeginPickMissionData();
  EXPECT_TRUE(MissionBugAmbassador.selected);
  EXPECT_TRUE(MissionBugAmbassador.TickPickMissionData(Dt));
  EXPECT_EQ(MissionBugAmbassador.AmbassadorID, chosen->Object->ID);
  // One event comes from the random casting and one from the spy's choice; the withdrawn attempt
  // between them adds none.
  EXPECT_EQ(Codes(), (std::vector<std::string>{"BAc", "BAc"}));
}

TEST_F(BugAmbassador, MarkerFlashesAfterTheAmbassadorLeftAndShowsTheRanges) {
  struct {
    float flash;
    uint8_t achieved, start, bug;
    float alpha;
    // A flash of -1 means no flashing, and an alpha of -1 marks the flashing row, which is checked
    // against 0.4 instead. When both ranges hold, the planting range decides the style: 0 rather
    // than 3.
    int style;
  } rows[] = {{-1, 0, 0, 0, 0.5f, 2}, {-1, 0, 1, 0, 0.8f, 3}, {-1, 0, 1, 1, 0.8f, 0},
              {-1, 1, 0, 0, 0.4f, 0}, {2, 0, 0, 0, -1, 0}};
  // The time is pinned so that the flashing row gives the same alpha on every run.
  LastFrameTime = 0;
  MissionBugAmbassador.enabled = 1;
  for (auto r : rows) {
    MissionBugAmbassador.BailFlashTimer = r.flash;
    MissionBugAmbassador.achieved = r.achieved;
    MissionBugAmbassador.InWalkingStartRange = r.start;
    MissionBugAmbassador.InWalkingBugRange = r.bug;
    float alpha = 0;
    int style = -1;
    MissionBugAmbassador.MarkerLook(&alpha, &style);
    EXPECT_NEAR(alpha, r.alpha < 0 ? 0.4f : r.alpha, 1e-6) << r.flash << " " << int(r.start);
    EXPECT_EQ(style, r.style);
  }
  // The sniper sees the plain ring.
  GameMode = MODE_SNIPER;
  float alpha = 0;
  int style = -1;
  // The flash timer is still 2 from the last row, so an alpha of 0.5 shows that the sniper's view
  // ignores it.
  MissionBugAmbassador.MarkerLook(&alpha, &style);
  EXPECT_EQ(alpha, 0.5f);
}
