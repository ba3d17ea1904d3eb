// Where a guest sent to a pedestal means to stand: a point of the pedestal's look area drawn clear
// of its edges, so that the guest arrives inside the area and not just beside it.
#include <cmath>

#include "object_party_fixture.h"
#include "situation/pedestal.h"

namespace {

using situations::pedestal_data;

class PedestalSpot : public ObjectParty {};

TEST_F(PedestalSpot, SpotsAreDrawnInsideTheLookAreaWithAMargin) {
  object_system::object* pedestal = PedestalWithStatue(At(60, 60));
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  const look_area::area& a = look_area::GetSubsystem(pedestal)->Areas.at(0);
  pathing::pathing_state* ps = pathing::GetSubsystem(guest->Object);
  init_genrand(46);
  float widest_x = 0, widest_y = 0;
  for (int i = 0; i < 300; ++i) {
    guest->GoalOwner_ = nullptr;
    guest->goal_released = true;
    guest->goal_free_tick = guest->goal_tick;
    situations::GetData<pedestal_data>(&situations::Pedestal, guest, true)->ForcePedestalID = pedestal->ID;
    situations::Pedestal.CharacterTick_Phase1(Dt, guest, nullptr);
    ASSERT_TRUE(guest->IsGoalOwner(&situations::Pedestal));
    const vector_3 d = ps->goal - a.centre;
    const float c = std::cos(a.angle), s = std::sin(a.angle);
    widest_x = std::max(widest_x, std::fabs(c * d.x + s * d.y) / a.size_x);
    widest_y = std::max(widest_y, std::fabs(-s * d.x + c * d.y) / a.size_y);
  }
  // 0.95 of the area's half extent, and the draws reach close to it.
  EXPECT_LE(widest_x, 0.475f + 1e-4f);
  EXPECT_LE(widest_y, 0.475f + 1e-4f);
  EXPECT_GT(widest_x, 0.45f);
  EXPECT_GT(widest_y, 0.45f);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
