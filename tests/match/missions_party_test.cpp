// The missions at the party, each completed by a scripted human spy through the real scheduler,
// player control and action tests: the bug planted standing beside the ambassador, the code phrase
// spoken to the double agent, and the seduction target flirted with until the meter is full, with
// contact broken between flirts. The guest joins the spy's conversation group on its own. Every
// run has a frame limit.
#include <algorithm>

#include "object/subsystems/pathing/pathing_map.h"
#include "object_party_fixture.h"
#include "situation/bug_ambassador.h"
#include "situation/double_agent.h"
#include "situation/seduction.h"
#include "situation/conversation.h"

namespace {

using namespace situations;

class MissionsParty : public ObjectParty {
 protected:
  void SetUp() override {
    ObjectParty::SetUp();
    init_genrand(23);
    // A small circle whose centre is free of the spy standing at its edge: wherever the guest
    // stands in it, the two are within the planting distance.
    spy_ = HumanSpy(60, 60);
    group_ = new conversation_data(At(60, 60) + vector_3(0.3f, 0, 0), 0.35f);
    level_.ConversationGroups.push_back(group_);
    guest_ = AddCharacter(character::PARTYGOER, 70, 60);
    using namespace character;
    core_plant_bug_stand_left = core_plant_bug_stand_right = extra_[BOOK_READ];
    core_contacts = {extra_[STATUE_LOOK]};
  }
  void TearDown() override {
    using namespace character;
    core_plant_bug_stand_left = core_plant_bug_stand_right = nullptr;
    core_contacts.clear();
    // Off the level again, as the next level's activation takes them: a mission left offered would
    // show in the runner's next game settings and act on its next party.
    for (situation* m : {static_cast<situation*>(&MissionBugAmbassador), static_cast<situation*>(&MissionDoubleAgent),
                         static_cast<situation*>(&MissionSeduction)})
      m->SetParams(nullptr);
    ObjectParty::TearDown();
  }
  // The spy rests in the circle and the guest comes to stand in it too.
  void TogetherInTheGroup() {
    const bool ok = FramesUntil(20, [&] {
      return spy_->IsParticipatingInSameGroup(guest_) && pathing::GetSubsystem(guest_->Object)->status == pathing::PATH_success;
    });
    ASSERT_TRUE(ok);
  }
  void Walk(const vector_3& to) {
    pathing::pathing_state* ps = pathing::GetSubsystem(spy_->Object);
    pathing::pathTo(ps, to, 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
    ASSERT_TRUE(FramesUntil(10, [&] { return ps->status == pathing::PATH_success; }));
  }
  // Back into the circle: where the spy stood, or, when the guest has come to stand there
  // meanwhile, the free place of the circle nearest to it.
  void Rejoin(const vector_3& at) {
    pathing::pathing_state* ps = pathing::GetSubsystem(spy_->Object);
    for (int attempt = 0; attempt < 3; ++attempt) {
      vector_3 spots[32], spot = at;
      const float r = group_->radius;
      const int n = pathing::SpiralSearch(group_->centre, spots, 32, pathing::pathGetCharacterVersusCharacterSize(), 4,
                                          0.0f, r * r);
      for (int i = 0; i < n; ++i)
        if (i == 0 || Dist2(spots[i], at) < Dist2(spot, at)) spot = spots[i];
      pathing::pathTo(ps, spot, 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
      if (FramesUntil(10, [&] { return ps->status != pathing::PATH_in_progress; }) && ps->status == pathing::PATH_success)
        return;
    }
    FAIL() << "the spy found no way back into the circle";
  }
  static float Dist2(const vector_3& a, const vector_3& b) { return (a - b).Length() * (a - b).Length(); }
  size_t Count(const char* code) const {
    const std::vector<std::string> c = Codes();
    return size_t(std::count(c.begin(), c.end(), code));
  }
  conversation_data* group_ = nullptr;
  character_data* spy_ = nullptr;
  character_data* guest_ = nullptr;
};

TEST_F(MissionsParty, TheSpyBugsTheAmbassadorStandingBesideHim) {
  MissionBugAmbassador.SetParams("bug_ambassador");
  MissionBugAmbassador.AmbassadorID = guest_->Object->ID;
  guest_->is_cast = guest_->is_special = true;
  TogetherInTheGroup();
  ASSERT_TRUE(FramesUntil(2, [] { return MissionBugAmbassador.InConversationRange != 0; }));
  ASSERT_TRUE(FramesUntil(2, [&] { return Offered("Plant Bug on Ambassador"); }));
  ASSERT_TRUE(Choose("Plant Bug on Ambassador"));
  ASSERT_TRUE(FramesUntil(3, [] { return MissionBugAmbassador.achieved != 0; }));
  EXPECT_EQ(Count("BAp"), 1u);
  EXPECT_EQ(Count("BAb"), 1u);
  Frames(0.5f);
  EXPECT_FALSE(Offered("Plant Bug on Ambassador"));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(MissionsParty, TheSpyContactsTheDoubleAgent) {
  MissionDoubleAgent.SetParams("double_agent, 0");
  MissionDoubleAgent.AgentID = guest_->Object->ID;
  guest_->is_cast = true;
  // Nobody presses during the test: it runs out white and the phrase comes during the talk. A
  // guest who steps away meanwhile leaves the spy alone and the attempt is over; the spy tries again.
  for (int attempt = 0; attempt < 4 && !MissionDoubleAgent.achieved; ++attempt) {
    TogetherInTheGroup();
    ASSERT_TRUE(FramesUntil(2, [&] { return Offered("Signal Double Agent"); }));
    ASSERT_TRUE(Choose("Signal Double Agent"));
    Frame();
    FramesUntil(6, [] { return MissionDoubleAgent.achieved || MissionDoubleAgent.SpyCheck == player_control::OFF; });
  }
  ASSERT_TRUE(MissionDoubleAgent.achieved);
  EXPECT_GE(Count("DAr"), 1u);
  EXPECT_EQ(Count("DAc"), 1u);
  EXPECT_EQ(Count("DAC"), 0u);
  EXPECT_NE(std::find(effects_.begin(), effects_.end(), "sound content/sounds/bananabread.ogg captioned"), effects_.end());
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(MissionsParty, TheSpySeducesTheTargetFlirtByFlirt) {
  MissionSeduction.SetParams("seduction");
  MissionSeduction.TargetID = guest_->Object->ID;
  guest_->is_cast = true;
  const vector_3 inside = spy_->Object->Position, outside = At(60, 45);
  int flirts = 0;
  while (!MissionSeduction.achieved && flirts < 5) {
    TogetherInTheGroup();
    ASSERT_TRUE(FramesUntil(2, [&] { return Offered("Flirt With Seduction Target"); })) << flirts;
    ASSERT_TRUE(Choose("Flirt With Seduction Target"));
    ASSERT_TRUE(FramesUntil(3, [] { return !MissionSeduction.FlirtReady; })) << flirts;
    ++flirts;
    Frame();
    EXPECT_FALSE(Offered("Flirt With Seduction Target"));
    if (MissionSeduction.achieved) break;
    Walk(outside);
    EXPECT_TRUE(MissionSeduction.FlirtReady);
    Rejoin(inside);
  }
  EXPECT_TRUE(MissionSeduction.achieved);
  EXPECT_EQ(flirts, 3);
  EXPECT_EQ(Count("STb"), 3u);
  EXPECT_EQ(Count("STf"), 3u);
  EXPECT_EQ(Count("STS"), 1u);
  EXPECT_GE(MissionSeduction.FlirtLevel, 100.0f);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
