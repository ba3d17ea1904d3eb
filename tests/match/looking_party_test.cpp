// Paintings and windows: guests visit them by their share of the weighted look area, stand facing
// them for a while and give the goal back; a watch check happens only at a window with an empty
// right hand; a bail ends a visit in the frame it arrives.
#include <cmath>

#include "object_party_fixture.h"
#include "situation/character_fields.h"
#include "situation/looking.h"

namespace {

using situations::looking_data;

class LookingParty : public ObjectParty {
 protected:
  looking_data* Data(character_data* cd) { return Record<looking_data>(situations::Looking, cd); }
  // A painting or window whose look area (2 by 1, facing +y) lies south of it, with its share.
  object_system::object* Sight(const char* type, const vector_3& front, float share) {
    object_system::object* o = Furniture(type, front + vector_3(0, 1.5f, 0), object_party::LookArea(front, 2.0f, 1.0f));
    level_.AreaFractions[look_area::GetSubsystem(o)] = {share};
    return o;
  }
  // Starts visits by hand, each from a free goal, and counts how many would check the watch.
  std::pair<int, int> WatchChecks(character_data* cd, int tries) {
    int visits = 0, checks = 0;
    for (int i = 0; i < tries; ++i) {
      cd->goal_released = true;
      cd->GoalOwner_ = nullptr;
      cd->goal_free_tick = cd->goal_tick;
      situations::Looking.CharacterTick_Phase1(Dt, cd, nullptr);
      if (!cd->IsGoalOwner(&situations::Looking)) continue;
      ++visits;
      checks += Data(cd)->WillCheckWatch;
    }
    return {visits, checks};
  }
};

TEST_F(LookingParty, AGuestVisitsAWindowFacesItAndLeaves) {
  object_system::object* window = Sight("WINDOW", At(60, 60), 1.0f);
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  init_genrand(3);
  std::vector<uint32_t> states;
  float facing_on_arrival = 99;
  for (int i = 0; i < 60 * 40; ++i) {
    Step(false);
    looking_data* d = Data(guest);
    if (!d) continue;
    if (states.empty() || states.back() != d->State) {
      states.push_back(d->State);
      if (d->State == looking_data::LOOKING) facing_on_arrival = guest->Object->Facing;
    }
    if (states.size() >= 4) break;
  }
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(states.begin(), states.begin() + 4),
            (std::vector<uint32_t>{looking_data::NONE, looking_data::WALKING_TO_LOOK_AREA, looking_data::LOOKING,
                                   looking_data::NONE}));
  EXPECT_NEAR(std::remainder(facing_on_arrival, 6.2831853f), 0.0f, 0.05f);  // the area's direction
  EXPECT_EQ(guest->object_of_interest, window->ID);
  EXPECT_TRUE(look_area::FindAreaContaining(look_area::GetSubsystem(window), guest->Object->Position));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(LookingParty, NothingToLookAtMeansNoVisit) {
  // A painting without a share, and a bookcase (whose areas are for books).
  Sight("PAINTING", At(60, 60), 0.0f);
  Furniture("BOOKCASE", At(20, 80), object_party::LookArea(At(20, 78), 2.0f, 1.0f));
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  init_genrand(6);
  for (int i = 0; i < 60 * 10; ++i) {
    Step(false);
    ASSERT_FALSE(guest->IsGoalOwner(&situations::Looking));
  }
  EXPECT_EQ(situations::HackPickLookArea().first, nullptr);
}

TEST_F(LookingParty, AreasAreDrawnByTheirShare) {
  object_system::object* painting = Sight("PAINTING", At(30, 30), 0.25f);
  Sight("WINDOW", At(80, 80), 0.75f);
  init_genrand(17);
  int painting_draws = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    auto [la, index] = situations::HackPickLookArea();
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(index, 0u);
    painting_draws += la->Object == painting;
  }
  EXPECT_NEAR(painting_draws / double(n), 0.25, 0.03);
}

TEST_F(LookingParty, WatchChecksOnlyAtWindowsWithAnEmptyRightHand) {
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  init_genrand(23);
  object_system::object* painting = Sight("PAINTING", At(60, 60), 1.0f);
  auto [painting_visits, painting_checks] = WatchChecks(guest, 600);
  EXPECT_GT(painting_visits, 50);
  EXPECT_EQ(painting_checks, 0);
  painting->Flags |= object_system::object::DESTROYED;
  Sight("WINDOW", At(80, 60), 1.0f);
  auto [visits, checks] = WatchChecks(guest, 1000);
  ASSERT_GT(visits, 100);
  EXPECT_NEAR(checks / double(visits), 0.35, 0.08);
  guest->holding_right = 77;  // a drink in the right hand: no free hand for the watch
  auto [held_visits, held_checks] = WatchChecks(guest, 400);
  EXPECT_GT(held_visits, 50);
  EXPECT_EQ(held_checks, 0);
  guest->holding_right = 0;
}

TEST_F(LookingParty, SomethingInHandDoublesTheChanceOfAVisit) {
  Sight("PAINTING", At(60, 60), 1.0f);
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  init_genrand(29);
  const int tries = 4000;
  const double empty = WatchChecks(guest, tries).first / double(tries);
  guest->holding_left = 31;  // a drink
  const double holding = WatchChecks(guest, tries).first / double(tries);
  guest->holding_left = 0;
  EXPECT_NEAR(empty, 0.175, 0.02);
  EXPECT_NEAR(holding, 0.35, 0.03);
}

TEST_F(LookingParty, ABailEndsTheVisitInTheSameFrame) {
  Sight("WINDOW", At(60, 60), 1.0f);
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  init_genrand(3);
  for (uint32_t state : {looking_data::WALKING_TO_LOOK_AREA, looking_data::LOOKING}) {
    ASSERT_TRUE([&] {
      for (int i = 0; i < 60 * 60; ++i) {
        Step(false);
        if (Data(guest) && Data(guest)->State == state) return true;
      }
      return false;
    }()) << state;
    situations::PostRequest(guest, situations::RequestCode("bail"));
    Step(false);
    EXPECT_FALSE(guest->IsGoalOwner(&situations::Looking)) << state;
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
