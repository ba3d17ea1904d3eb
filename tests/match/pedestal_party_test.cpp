// Statues at the party: a guest sent to a pedestal lifts the statue, looks at it and puts it back
// in the second half of a look; the human spy picks it up and puts it down through its actions,
// and walking away with it drops it once, with one clank and one "SSd".
#include <algorithm>

#include "object_party_fixture.h"
#include "situation/character_fields.h"
#include "situation/pedestal.h"

namespace {

using situations::pedestal_data;

class PedestalParty : public ObjectParty {
 protected:
  pedestal_data* Data(character_data* cd) { return Record<pedestal_data>(situations::Pedestal, cd); }
  static size_t Count(const std::vector<std::string>& v, const std::string& s) {
    return size_t(std::count(v.begin(), v.end(), s));
  }
};

TEST_F(PedestalParty, AGuestSentToAPedestalLooksAtTheStatueAndPutsItBack) {
  object_system::object* statue = nullptr;
  object_system::object* pedestal = PedestalWithStatue(At(60, 60), &statue);
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  init_genrand(11);
  situations::GetData<pedestal_data>(&situations::Pedestal, guest, true)->ForcePedestalID = pedestal->ID;
  std::vector<uint32_t> states;
  bool held_in_both_hands = false;
  float put_fraction = -1;
  uint32_t last = Data(guest)->State;
  for (int i = 0; i < 60 * 40; ++i) {
    animation::animated_model* am = animation::GetSubsystem(guest->Object);
    float t = 0, d = 0;
    const bool playing = animation::GetPlayingAnimationInfo(am, &t, &d, nullptr, nullptr);
    Step(false);
    const uint32_t now = Data(guest)->State;
    if (now == pedestal_data::HOLDING_STATUE)
      held_in_both_hands |= guest->holding_right == statue->ID && guest->holding_left == statue->ID;
    if (last == pedestal_data::ABOUT_TO_PUT_STATUE && now == pedestal_data::PUTTING_STATUE && playing && d > 0)
      put_fraction = t / d;
    if (now != last) states.push_back(now);
    last = now;
    if (now == pedestal_data::INVALID && states.size() > 1) break;
  }
  using S = pedestal_data;
  EXPECT_EQ(states, (std::vector<uint32_t>{S::WALKING_TO_PEDESTAL, S::NEAR_PEDESTAL, S::GETTING_STATUE,
                                          S::HOLDING_STATUE, S::ABOUT_TO_PUT_STATUE, S::PUTTING_STATUE, S::INVALID}));
  EXPECT_TRUE(held_in_both_hands);
  // Put down in the second half of the look that was playing when its time ran out.
  EXPECT_GE(put_fraction, 0.5f - 2 * Dt);
  EXPECT_LE(put_fraction, 1.0f);
  EXPECT_EQ(Data(guest)->ForcePedestalID, 0u);
  EXPECT_FALSE(guest->IsGoalOwner(&situations::Pedestal));
  EXPECT_EQ(guest->holding_right, 0u);
  EXPECT_EQ(attachment::GetSubsystem(statue)->ParentID, pedestal->ID);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// Something to throw away in a hand holds the pick-up back: the request goes out every frame and
// the countdown stands still meanwhile.
TEST_F(PedestalParty, ADisposalRequestFreezesThePickUpCountdown) {
  object_system::object* pedestal = PedestalWithStatue(At(60, 60));
  character_data* guest = AddCharacter(character::PARTYGOER, 55, 45);
  init_genrand(13);
  situations::GetData<pedestal_data>(&situations::Pedestal, guest, true)->ForcePedestalID = pedestal->ID;
  for (int i = 0; i < 60 * 20 && Data(guest)->State != pedestal_data::NEAR_PEDESTAL; ++i) Step(false);
  ASSERT_EQ(Data(guest)->State, pedestal_data::NEAR_PEDESTAL);
  guest->holding_left = 77;  // an empty glass
  guest->disposable_left = true;
  Step(false);
  const float timer = Data(guest)->Timer;
  for (int i = 0; i < 120; ++i) {
    Step(false);
    ASSERT_EQ(Data(guest)->Timer, timer);
    ASSERT_TRUE(situations::HasRequest(guest, situations::RequestCode("disl")));
  }
  EXPECT_EQ(Data(guest)->State, pedestal_data::NEAR_PEDESTAL);
  guest->holding_left = 0;
  for (int i = 0; i < 60 * 5 && Data(guest)->State == pedestal_data::NEAR_PEDESTAL; ++i) Step(false);
  EXPECT_EQ(Data(guest)->State, pedestal_data::GETTING_STATUE);
}

TEST_F(PedestalParty, ScoresByHandsAndForcedVisits) {
  object_system::object* pedestal = PedestalWithStatue(At(60, 60));
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  character_data* spy = HumanSpy(60, 55);  // in the look area
  character_data* other = AddCharacter(character::PARTYGOER, 20, 20);
  situations::situation& s = situations::Pedestal;
  EXPECT_EQ(s.Score(guest), 3.0f);
  situations::GetData<pedestal_data>(&s, guest, true)->ForcePedestalID = pedestal->ID;
  EXPECT_EQ(s.Score(guest), 100.0f);
  guest->holding_left = 99;  // something that is not to be thrown away
  EXPECT_EQ(s.Score(guest), 0.0f);
  guest->disposable_left = true;
  EXPECT_EQ(s.Score(guest), 100.0f);
  EXPECT_EQ(s.Score(spy), 1.0f);
  party_test::SpyObject = other->Object->ID;
  other->is_ai_controlled = false;
  EXPECT_EQ(s.Score(other), 0.0f);  // the human spy outside every pedestal's area
}

TEST_F(PedestalParty, TheSpyPicksUpPutsDownAndDropsTheStatueOnceWhenWalkingAway) {
  object_system::object* statue = nullptr;
  object_system::object* pedestal = PedestalWithStatue(At(60, 60), &statue);
  character_data* spy = HumanSpy(60, 55);
  Frames(0.1f);
  ASSERT_TRUE(Offered("Pick Up Statue"));
  ASSERT_TRUE(Choose("Pick Up Statue"));
  ASSERT_TRUE(FramesUntil(3, [&] { return Data(spy)->State == pedestal_data::HOLDING_STATUE; }));
  EXPECT_EQ(spy->holding_right, statue->ID);
  EXPECT_EQ(spy->holding_left, statue->ID);
  Frame();
  ASSERT_TRUE(Choose("Put Down Statue"));
  ASSERT_TRUE(FramesUntil(3, [&] { return Data(spy)->State == pedestal_data::NEAR_PEDESTAL; }));
  EXPECT_EQ(spy->holding_right, 0u);
  EXPECT_EQ(attachment::GetSubsystem(statue)->ParentID, pedestal->ID);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"SSg", "SSp"}));

  // Again, and away with it.
  Frame();
  ASSERT_TRUE(Choose("Pick Up Statue"));
  ASSERT_TRUE(FramesUntil(3, [&] { return Data(spy)->State == pedestal_data::HOLDING_STATUE; }));
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  pathing::pathTo(ps, At(20, 20), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  Frames(2);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"SSg", "SSp", "SSg", "SSd"}));
  EXPECT_EQ(Count(effects_, "sound content/sounds/clank.wav captioned"), 1u);
  EXPECT_EQ(spy->holding_right, 0u);
  EXPECT_EQ(spy->holding_left, 0u);
  EXPECT_EQ(Data(spy)->State, pedestal_data::INVALID);
  EXPECT_NE(attachment::GetSubsystem(statue)->ParentID, spy->Object->ID);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(PedestalParty, AStatueAnotherCharacterHoldsIsNotOffered) {
  object_system::object* statue = nullptr;
  PedestalWithStatue(At(60, 60), &statue);
  character_data* holder = AddCharacter(character::PARTYGOER, 30, 30);
  attachment::GetSubsystem(statue)->ParentID = holder->Object->ID;
  HumanSpy(60, 55);
  Frames(0.2f);
  EXPECT_FALSE(Offered("Pick Up Statue"));
  EXPECT_TRUE(situations::StatueAvailable(holder, statue->ID));
}

}  // namespace
