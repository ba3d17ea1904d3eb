// The briefcase in the headless party: the ambassador sets it down and walks off; a guest carries it
// back or gives up and sets it down elsewhere; the human spy picks it up and hands it over only
// within a metre of the ambassador.
#include <set>

#include "drinks_party_fixture.h"
#include "match/player_control.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "situation/briefcase.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "situation/character_fields.h"
#include "skeletal/coreanimation.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"

namespace {

using situations::briefcase_data;
using B = briefcase_data;

inline uint32_t Ambassador = 0;
std::vector<std::pair<uint32_t, vector_3>>* Placed = nullptr;

class Briefcase : public ItemPartyTest {
 protected:
  void SetUp() override {
    ItemPartyTest::SetUp();
    scientist_ = AddCharacter(character::PARTYGOER, 40, 40);
    StartsEmpty(scientist_);
    Ambassador = scientist_->Object->ID;
    situations::BriefcaseAmbassadorID = [] { return Ambassador; };
    Placed = &placed_;
    situations::ItemCommands.PlaceObject = [](uint32_t id, const vector_3& p, const matrix_3x3&) {
      Placed->push_back({id, p});
    };
  }
  void TearDown() override {
    situations::ItemCommands.PlaceObject = nullptr;
    Placed = nullptr;
    situations::BriefcaseAmbassadorID = nullptr;
    Ambassador = 0;
    ItemPartyTest::TearDown();
  }
  B* Of(character_data* c) { return situations::GetBriefcaseData(c, false); }
  attachment::attachment_data* Case() { return attachment::GetSubsystem(situations::BriefcaseObjectID()); }
  uint8_t CaseCell() { return CellValue(Case()->Object->Position); }
  static uint8_t CellValue(const vector_3& p) {
    int x = 0, y = 0;
    pathing::pathWorldToCell(&x, &y, p);
    return pathing::pathGetCharacterValue(x, y);
  }
  // The ambassador's first frames: the case in his right hand; then he sets it down at his side.
  void CaseSetDown() {
    Tick();
    ASSERT_TRUE(Case());
    EXPECT_EQ(scientist_->holding_right, situations::BriefcaseObjectID());
    EXPECT_EQ(Of(scientist_)->State, B::SCIENTIST_HOLDING_BRIEFCASE);
    for (int i = 0; i < 30 * 60 && Of(scientist_)->State != B::SCIENTIST_LEFT_BRIEFCASE; ++i) Tick();
    ASSERT_EQ(Of(scientist_)->State, B::SCIENTIST_LEFT_BRIEFCASE);
    EXPECT_EQ(scientist_->holding_right, 0u);
    EXPECT_EQ(Case()->ParentID, 0u);
    EXPECT_EQ(Case()->Object->Position.z, 0.0f);
    EXPECT_EQ(CaseCell(), situations::BriefcasePathValue);
    // The sniper's machine only sees the hand let go: the flat place goes to it as well.
    ASSERT_FALSE(placed_.empty());
    EXPECT_EQ(placed_.back().first, situations::BriefcaseObjectID());
    EXPECT_EQ(placed_.back().second, Case()->Object->Position);
  }
  void WalkScientistTo(int x, int y) {
    pathing::pathing_state* ps = pathing::GetSubsystem(scientist_->Object);
    pathing::pathTo(ps, Cell(x, y), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  }
  character_data* scientist_ = nullptr;
  std::vector<std::pair<uint32_t, vector_3>> placed_;
};

TEST_F(Briefcase, AGuestCarriesItBackOrSetsItDownElsewhere) {
  character_data* courier = AddCharacter(character::PARTYGOER, 40, 58);
  StartsEmpty(courier);
  party_test::SpyObject = courier->Object->ID;  // the computer plays the spy
  init_genrand(12);
  CaseSetDown();
  EXPECT_EQ(Of(courier)->State, B::INVALID) << "no trip while the ambassador stands by the case";
  WalkScientistTo(40, 72);
  const vector_3 where = Case()->Object->Position;
  std::set<uint32_t> states;
  bool cleared = false, handed = false;
  for (int i = 0; i < 90 * 60; ++i) {
    Tick();
    states.insert(Of(courier)->State);
    if (Of(courier)->State == B::COURIER_LOOKING_WITH_BRIEFCASE) cleared = CellValue(where) == 1;
    if (Of(courier)->State == B::COURIER_WAITING_AFTER_HANDOFF)
      handed = handed || (scientist_->holding_right == situations::BriefcaseObjectID() && courier->holding_right == 0);
    if (states.count(B::COURIER_PICKING_UP_BRIEFCASE) && Of(courier)->State == B::INVALID) break;
  }
  for (uint32_t s : {B::COURIER_TURNING_TO_BRIEFCASE, B::COURIER_PICKING_UP_BRIEFCASE, B::COURIER_TURN_WITH_BRIEFCASE,
                     B::COURIER_LOOKING_WITH_BRIEFCASE})
    EXPECT_TRUE(states.count(s)) << situations::BriefcaseStateName(s);
  EXPECT_TRUE(cleared) << "the floor cell is free once the case is carried";
  EXPECT_EQ(courier->holding_right, 0u);
  if (handed) {
    // Handed over: back in the ambassador's hand while the courier waits before going about.
    EXPECT_TRUE(states.count(B::COURIER_HANDING_BRIEFCASE));
    EXPECT_FALSE(Of(courier)->GaveUp);
  } else {
    // Given up: set down somewhere and marked on the map; the courier keeps away for 20 s.
    EXPECT_TRUE(Of(courier)->GaveUp);
    EXPECT_EQ(Case()->ParentID, 0u);
    EXPECT_EQ(CaseCell(), situations::BriefcasePathValue);
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// Another behaviour cutting the ambassador's put-down short (a conversation he is bailed out of
// clears his animations) leaves its release to come as the put-down fades out: the case is on the
// floor then, and he goes on as one who has set it down, without a check firing.
TEST_F(Briefcase, APutDownCutShortJustBeforeItsReleaseStillSetsTheCaseDown) {
  init_genrand(12);
  Tick();
  ASSERT_EQ(Of(scientist_)->State, B::SCIENTIST_HOLDING_BRIEFCASE);
  animation::animated_model* am = animation::GetSubsystem(scientist_->Object);
  RigMixer* mixer = am->model->getMixer();
  // How far the put-down has played (the release comes at 1.05 s), or -1 before it plays.
  auto put_down_time = [&] {
    if (Of(scientist_)->State != B::SCIENTIST_LEAVING_BRIEFCASE || am->playing.animid == -1) return -1.0f;
    RigMixer::ActionEntry* e = mixer->findAction(uint32_t(am->playing.handle));
    return e && e->action ? e->action->getTime() : -1.0f;
  };
  for (int i = 0; i < 30 * 60 && put_down_time() < 0.95f; ++i) Tick();
  ASSERT_GE(put_down_time(), 0.95f);
  ASSERT_LT(put_down_time(), 1.05f);
  ASSERT_EQ(scientist_->holding_right, situations::BriefcaseObjectID());
  // The other behaviour's own animation follows at once.
  animation::ClearAnimations(am, true, true, false);
  animation::PlayAnimation(am, situations::AnimationSets.listens[0], 0, animation::PLAY_QUEUE, false, nullptr, 0);
  RunFor(1);
  EXPECT_EQ(scientist_->holding_right, 0u);
  EXPECT_EQ(Case()->ParentID, 0u);
  EXPECT_EQ(CaseCell(), situations::BriefcasePathValue);
  EXPECT_EQ(Of(scientist_)->State, B::SCIENTIST_LEFT_BRIEFCASE);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(Briefcase, ABailedCourierSetsItDownAndKeepsAwayForTwentySeconds) {
  character_data* courier = AddCharacter(character::PARTYGOER, 40, 58);
  StartsEmpty(courier);
  party_test::SpyObject = courier->Object->ID;
  init_genrand(12);
  CaseSetDown();
  WalkScientistTo(40, 72);
  for (int i = 0; i < 30 * 60 && Of(courier)->State != B::COURIER_LOOKING_WITH_BRIEFCASE; ++i) Tick();
  ASSERT_EQ(Of(courier)->State, B::COURIER_LOOKING_WITH_BRIEFCASE);
  situations::PostRequest(courier, situations::RequestCode("bail"));
  for (int i = 0; i < 20 * 60 && Of(courier)->State != B::INVALID; ++i) Tick();
  ASSERT_EQ(Of(courier)->State, B::INVALID);
  EXPECT_TRUE(Of(courier)->GaveUp);
  EXPECT_EQ(courier->holding_right, 0u);
  EXPECT_EQ(Case()->ParentID, 0u);
  EXPECT_EQ(CaseCell(), situations::BriefcasePathValue);
  EXPECT_EQ(situations::Briefcase.Score(courier), 0.0f);
  RunFor(19);
  EXPECT_TRUE(Of(courier)->GaveUp);
  RunFor(2);
  EXPECT_FALSE(Of(courier)->GaveUp);
  EXPECT_EQ(situations::Briefcase.Score(courier), 100.0f);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// A walker crossing the case's cell stamps over its mark and clears the stamp again; the mark is
// still there for the pick-up, which takes it away.
TEST_F(Briefcase, AWalkerCrossingTheCaseLeavesItsMarkForThePickUp) {
  character_data* courier = AddCharacter(character::PARTYGOER, 40, 58);
  StartsEmpty(courier);
  party_test::SpyObject = courier->Object->ID;
  init_genrand(12);
  CaseSetDown();
  const vector_3 where = Case()->Object->Position;
  int x = 0, y = 0;
  pathing::pathWorldToCell(&x, &y, where);
  pathing::pathSetCharacterFacing(x, y, 0.0f);
  EXPECT_NE(CaseCell(), situations::BriefcasePathValue);
  pathing::pathClearCharacterValue(x, y);
  EXPECT_EQ(CaseCell(), situations::BriefcasePathValue);
  WalkScientistTo(40, 72);
  for (int i = 0; i < 30 * 60 && Of(courier)->State != B::COURIER_LOOKING_WITH_BRIEFCASE; ++i) Tick();
  ASSERT_EQ(Of(courier)->State, B::COURIER_LOOKING_WITH_BRIEFCASE);
  EXPECT_EQ(courier->holding_right, situations::BriefcaseObjectID());
  EXPECT_EQ(CellValue(where), 1);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The shot takes every guest's goal: a courier carrying the case stops steering at once and keeps it
// in hand while the reaction walks him; nothing of the trip is checked against a walk it no longer owns.
TEST_F(Briefcase, TheShotEndsACouriersTripWithTheCaseInHand) {
  character_data* courier = AddCharacter(character::PARTYGOER, 40, 58);
  character_data* victim = AddCharacter(character::PARTYGOER, 70, 90);
  StartsEmpty(courier);
  StartsEmpty(victim);
  party_test::SpyObject = victim->Object->ID;
  init_genrand(12);
  CaseSetDown();
  WalkScientistTo(40, 72);
  for (int i = 0; i < 30 * 60 && Of(courier)->State != B::COURIER_LOOKING_WITH_BRIEFCASE; ++i) Tick();
  ASSERT_EQ(Of(courier)->State, B::COURIER_LOOKING_WITH_BRIEFCASE);
  victim->is_sniped = true;
  CharacterSniped = victim;
  animation::PlayRandomAnimation(animation::GetSubsystem(victim->Object), situations::AnimationSets.deads,
                                 animation::PLAY_INTERRUPT, true, nullptr, 0, 0);
  std::set<uint32_t> states;
  for (int i = 0; i < 10 * 60; ++i) {
    Tick();
    states.insert(Of(courier)->State);
  }
  EXPECT_TRUE(courier->IsGoalOwner(&situations::Sniped));
  EXPECT_EQ(states, std::set<uint32_t>{B::COURIER_LOOKING_WITH_BRIEFCASE});
  EXPECT_EQ(courier->holding_right, situations::BriefcaseObjectID());
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// A courier following the walking ambassador aims at him every frame; while the courier's own walk
// waits to re-plan after a blocked step (its path emptied), the aim only sets the goal of that
// re-plan, and the courier goes on after the ambassador.
TEST_F(Briefcase, ACourierWaitingToReplanStillFollowsTheWalkingAmbassador) {
  character_data* courier = AddCharacter(character::PARTYGOER, 40, 58);
  StartsEmpty(courier);
  party_test::SpyObject = courier->Object->ID;
  init_genrand(12);
  CaseSetDown();
  WalkScientistTo(40, 72);
  pathing::pathing_state* ps = pathing::GetSubsystem(courier->Object);
  for (int i = 0; i < 60 * 60; ++i) {
    Tick();
    if (Of(courier)->State == B::COURIER_WALKING_TO_SCIENTIST && Of(courier)->GoalSet &&
        ps->status == pathing::PATH_in_progress)
      break;
  }
  ASSERT_EQ(Of(courier)->State, B::COURIER_WALKING_TO_SCIENTIST);
  ASSERT_EQ(ps->status, pathing::PATH_in_progress);
  ASSERT_EQ(TakeAsserts(), std::vector<std::string>{});
  // The ambassador sets off while the courier's walk waits to re-plan.
  WalkScientistTo(70, 72);
  ps->path.clear();  // as a blocked step leaves it
  const vector_3 aim = scientist_->Object->Position;
  Tick();
  EXPECT_EQ(ps->goal.x, aim.x);
  EXPECT_EQ(ps->goal.y, aim.y);
  EXPECT_EQ(ps->partner, pathing::GetSubsystem(scientist_->Object));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  for (int i = 0; i < 2 * 60; ++i) Tick();
  EXPECT_EQ(courier->holding_right, situations::BriefcaseObjectID());
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The human spy beside the case.
class SpyBriefcase : public Briefcase {
 protected:
  void SetUp() override {
    Briefcase::SetUp();
    spy_ = AddCharacter(character::PARTYGOER, 70, 40);
    spy_->is_ai_controlled = false;
    StartsEmpty(spy_);
    party_test::SpyObject = spy_->Object->ID;
  }
  void TearDown() override {
    player_control::PlayerControl.Reset();
    Briefcase::TearDown();
  }
  void SpyFrame() {
    player_control::PlayerControl.Normal.Actions.clear();
    player_control::PlayerControl.Spy.Actions.clear();
    Tick();
  }
  std::vector<std::string> Offered() {
    std::vector<std::string> labels;
    for (const auto& a : player_control::PlayerControl.Normal.Actions)
      if (a.Owner == &situations::Briefcase && a.Label) labels.push_back(a.Label);
    return labels;
  }
  void Choose(int32_t id) {
    player_control::state& control = player_control::PlayerControl;
    control.Normal.Owner = &situations::Briefcase;
    control.Normal.ActionID = id;
    control.Normal.ActionTestResult = player_control::RESULT_WHITE;
    SpyFrame();
    control.Normal = {};
  }
  void Place(character_data* c, const vector_3& p) {
    pathing::pathing_state* ps = pathing::GetSubsystem(c->Object);
    pathing::pathUnstampCharacter(ps);
    c->Object->Position = vector_3(p.x, p.y, 0);
    pathing::pathRestampCharacter(ps);
  }
  // The case set down, the spy beside it chooses to pick it up; where the case lies.
  vector_3 SpyPicksUpTheCase() {
    CaseSetDown();
    const vector_3 at = Case()->Object->Position;
    Place(spy_, at + vector_3(0.6f, 0, 0));
    SpyFrame();
    EXPECT_EQ(Offered(), std::vector<std::string>{"Pick Up Briefcase"});
    Choose(-1);
    return at;
  }
  character_data* spy_ = nullptr;
};

TEST_F(SpyBriefcase, PickUpThenHandOffOnlyWithinAMetre) {
  init_genrand(4);
  CaseSetDown();
  // Farther than 0.8 m from the case: nothing offered; beside it: the pick-up.
  SpyFrame();
  EXPECT_EQ(Offered(), std::vector<std::string>{});
  const vector_3 at = Case()->Object->Position;
  Place(spy_, at + vector_3(0.6f, 0, 0));
  SpyFrame();
  ASSERT_EQ(Offered(), std::vector<std::string>{"Pick Up Briefcase"});
  Choose(-1);
  for (int i = 0; i < 10 * 60 && Of(spy_)->State != B::COURIER_SPY_HOLDING_BRIEFCASE; ++i) SpyFrame();
  ASSERT_EQ(Of(spy_)->State, B::COURIER_SPY_HOLDING_BRIEFCASE);
  EXPECT_EQ(spy_->holding_right, situations::BriefcaseObjectID());
  EXPECT_EQ(CellValue(at), 1) << "the floor cell is free again";
  // The ambassador stands 3 m away: only the put-down.
  WalkScientistTo(40, 60);
  for (int i = 0; i < 10 * 60; ++i) SpyFrame();
  Place(spy_, scientist_->Object->Position + vector_3(1.2f, 0, 0));
  SpyFrame();
  EXPECT_EQ(Offered(), std::vector<std::string>{"Put Down Briefcase"});
  Place(spy_, scientist_->Object->Position + vector_3(0.8f, 0, 0));
  SpyFrame();
  ASSERT_EQ(Offered(), (std::vector<std::string>{"Hand Off Briefcase", "Put Down Briefcase"}));
  Choose(0);
  for (int i = 0; i < 60 && Of(spy_)->State != B::INVALID; ++i) SpyFrame();
  EXPECT_EQ(scientist_->holding_right, situations::BriefcaseObjectID());
  EXPECT_EQ(spy_->holding_right, 0u);
  EXPECT_EQ(Of(scientist_)->State, B::SCIENTIST_HOLDING_BRIEFCASE);
  std::vector<std::string> codes;
  for (const std::string& e : events_)
    if (e.find(" Br") != e.npos) codes.push_back(e.substr(e.find(' ') + 1, 3));
  EXPECT_EQ(codes, (std::vector<std::string>{"Brp", "Brr"}));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The floor arcs the briefcase asks the frame for.
class arc_services : public game_services {
 public:
  struct arc {
    vector_3 centre;
    float radius, span;
    float colour[4];
  };
  void DrawHighlightArc(const vector_3& centre, float radius, float, const float* colour, float, const float*, bool,
                        float span) override {
    arcs.push_back({centre, radius, span, {colour[0], colour[1], colour[2], colour[3]}});
  }
  std::vector<arc> arcs;
};

TEST_F(SpyBriefcase, TheSpySeesARingRoundTheCaseThenRoundTheStandingAmbassador) {
  init_genrand(4);
  arc_services arcs;
  SetGameServices(&arcs);
  const uint32_t saved_mode = GameMode;
  auto draw = [&] {
    arcs.arcs.clear();
    situations::Briefcase.DrawWorld(Dt);
    return arcs.arcs;
  };
  CaseSetDown();
  GameMode = MODE_SNIPER;
  EXPECT_TRUE(draw().empty()) << "the sniper sees no ring";
  GameMode = MODE_SPY;
  std::vector<arc_services::arc> drawn = draw();
  ASSERT_EQ(drawn.size(), 1u);
  const vector_3 at = Case()->Object->Position;
  EXPECT_EQ(drawn[0].centre, at + vector_3(0, 0, 0.05f));
  EXPECT_FLOAT_EQ(drawn[0].radius, 0.8f);
  EXPECT_FLOAT_EQ(drawn[0].span, 2 * 3.14159265f);
  EXPECT_FLOAT_EQ(drawn[0].colour[0], 0.2f);
  EXPECT_FLOAT_EQ(drawn[0].colour[1], 0.7f);
  EXPECT_FLOAT_EQ(drawn[0].colour[3], 1.0f);

  // Carried: the ring moves to the ambassador once he stands.
  Place(spy_, at + vector_3(0.6f, 0, 0));
  SpyFrame();
  Choose(-1);
  for (int i = 0; i < 10 * 60 && Of(spy_)->State != B::COURIER_SPY_HOLDING_BRIEFCASE; ++i) SpyFrame();
  ASSERT_EQ(Of(spy_)->State, B::COURIER_SPY_HOLDING_BRIEFCASE);
  WalkScientistTo(40, 60);
  SpyFrame();
  EXPECT_TRUE(draw().empty()) << "no ring while he walks";
  for (int i = 0; i < 10 * 60; ++i) SpyFrame();
  drawn = draw();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].centre, scientist_->Object->Position + vector_3(0, 0, 0.05f));
  EXPECT_FLOAT_EQ(drawn[0].radius, 1.0f);

  GameMode = saved_mode;
  SetGameServices(nullptr);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}


// The spy sets off by the keys late in his pick-up, its attach still to come as the walk fades it
// out: the case stays on the floor, marked, and he walks away empty-handed.
TEST_F(SpyBriefcase, APickUpCutShortByTheKeysLeavesTheCaseOnTheFloor) {
  init_genrand(4);
  const vector_3 at = SpyPicksUpTheCase();
  ASSERT_FALSE(HasFailure());
  for (int i = 0; i < 75; ++i) SpyFrame();
  ASSERT_EQ(spy_->holding_right, 0u);
  spy_->key_down = true;
  for (int i = 0; i < 60; ++i) SpyFrame();
  spy_->key_down = false;
  for (int i = 0; i < 60; ++i) SpyFrame();
  EXPECT_EQ(spy_->holding_right, 0u);
  EXPECT_EQ(Of(spy_)->State, B::INVALID);
  EXPECT_EQ(CellValue(at), situations::BriefcasePathValue);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The keys send the spy off in the very frame the pick-up's attach comes: the walk has already
// taken his eyes off the case, yet the case is in his hand and he carries it away.
TEST_F(SpyBriefcase, SettingOffAsTheAttachComesCarriesTheCaseAway) {
  init_genrand(4);
  const vector_3 at = SpyPicksUpTheCase();
  ASSERT_FALSE(HasFailure());
  for (int i = 0; i < 82; ++i) SpyFrame();
  ASSERT_EQ(spy_->holding_right, 0u);
  ASSERT_EQ(Of(spy_)->State, B::COURIER_PICKING_UP_BRIEFCASE);
  spy_->key_down = true;
  SpyFrame();
  ASSERT_EQ(spy_->holding_right, situations::BriefcaseObjectID()) << "the attach came in this frame";
  for (int i = 0; i < 60; ++i) SpyFrame();
  spy_->key_down = false;
  for (int i = 0; i < 60; ++i) SpyFrame();
  EXPECT_EQ(spy_->holding_right, situations::BriefcaseObjectID());
  EXPECT_EQ(Of(spy_)->State, B::COURIER_SPY_HOLDING_BRIEFCASE);
  EXPECT_EQ(CellValue(at), 1) << "the floor cell is free again";
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// At the edge of the walking map, turned to the wall, the spy's put-down lays the case past the
// edge: the edge cell beside it carries its mark, and the pick-up frees that cell again.
TEST_F(SpyBriefcase, ACaseLaidPastTheMapsEdgeMarksTheEdgeCell) {
  init_genrand(4);
  CaseSetDown();
  Place(spy_, Case()->Object->Position + vector_3(0.6f, 0, 0));
  SpyFrame();
  Choose(-1);
  for (int i = 0; i < 10 * 60 && Of(spy_)->State != B::COURIER_SPY_HOLDING_BRIEFCASE; ++i) SpyFrame();
  ASSERT_EQ(Of(spy_)->State, B::COURIER_SPY_HOLDING_BRIEFCASE);
  const float west = 3.1415927f;
  Place(spy_, vector_3(0.7f, 40 * pathing::PATH_CELL_SIZE, 0));
  spy_->Object->Facing = west;
  pathing::pathing_state* ps = pathing::GetSubsystem(spy_->Object);
  pathing::pathTo(ps, spy_->Object->Position, 0, &ps->walk_cycle, -1.0f, 0.0f, west);
  for (int i = 0; i < 30; ++i) SpyFrame();
  ASSERT_EQ(Offered().back(), "Put Down Briefcase");
  Choose(1);
  for (int i = 0; i < 10 * 60 && Of(spy_)->State != B::INVALID; ++i) SpyFrame();
  ASSERT_EQ(spy_->holding_right, 0u);
  const vector_3 at = Case()->Object->Position;
  ASSERT_LT(at.x, 0.0f) << "past the edge";
  int x = 0, y = 0;
  pathing::pathWorldToCell(&x, &y, at);
  EXPECT_EQ(pathing::pathGetCharacterValue(0, y), situations::BriefcasePathValue);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  // Beside it again, the spy picks it up: the edge cell is free.
  for (int i = 0; i < 10 * 60 && Offered().empty(); ++i) SpyFrame();
  ASSERT_EQ(Offered(), std::vector<std::string>{"Pick Up Briefcase"});
  Choose(-1);
  for (int i = 0; i < 10 * 60 && Of(spy_)->State != B::COURIER_SPY_HOLDING_BRIEFCASE; ++i) SpyFrame();
  EXPECT_EQ(spy_->holding_right, situations::BriefcaseObjectID());
  EXPECT_EQ(pathing::pathGetCharacterValue(0, y), 1);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
