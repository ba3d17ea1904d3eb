// Swapping a statue: the spy, holding a statue at its pedestal, swaps it under the action test -
// at once on white, after the test's own time on red, and on green only once a guest who is not a
// cast member lifts it and looks at it. Guests are sent to the statue in a fixed order that ends
// with the object id, never a memory address.
#include <algorithm>

#include "object/subsystems/mesh/mesh.h"
#include "object_party_fixture.h"
#include "situation/pedestal.h"
#include "situation/swap_statue.h"

namespace {

using situations::mission_swap_statue;
using situations::pedestal_data;

class SwapStatueParty : public ObjectParty {
 protected:
  void SetUp() override {
    ObjectParty::SetUp();
    pedestal_ = PedestalWithStatue(At(60, 60), &statue_, 3);
    Swap().SetParams("swap_statue");
    Swap().ResetProgress();
    TakeAsserts();
  }
  void TearDown() override {
    Swap().SetParams(nullptr);
    ObjectParty::TearDown();
  }
  mission_swap_statue& Swap() { return static_cast<mission_swap_statue&>(situations::SwapStatue); }
  pedestal_data* Statues(character_data* cd) { return Record<pedestal_data>(situations::Pedestal, cd); }
  int Visible() const {
    mesh::mesh_container* mc = mesh::GetSubsystem(statue_);
    for (size_t i = 0; i < mc->Meshes.size(); ++i)
      if (mc->Meshes[i]->visible && mc->Meshes[i]->fade_end > 0) return int(i);
    return -1;
  }
  // The spy lifts the statue and starts the swap's test; presses at the marker time.
  character_data* LiftAndTest(float press) {
    character_data* spy = HumanSpy(60, 55);
    Frames(0.1f);
    EXPECT_TRUE(Choose("Pick Up Statue"));
    EXPECT_TRUE(FramesUntil(3, [&] { return Statues(spy)->State == pedestal_data::HOLDING_STATUE; }));
    EXPECT_TRUE(FramesUntil(1, [&] { return Offered("Swap Statue"); }));
    EXPECT_TRUE(Choose("Swap Statue"));
    Frame();
    EXPECT_EQ(Swap().SpyCheck, player_control::TESTING);
    EXPECT_EQ(Swap().SwapStatueID, statue_->ID);
    player_control::ATPWindowStart = 0.2f;
    player_control::ATPGreenStart = 0.0f;
    for (int i = 0; i < 200 && player_control::ATPTime + 1e-4f < press; ++i) Frame();
    ActionButton2.Pressed = 1;
    ActionButton2.Consumed = 0;
    return spy;
  }
  object_system::object* pedestal_ = nullptr;
  object_system::object* statue_ = nullptr;
};

TEST(SwapStatueTables, AppearanceByResult) {
  EXPECT_TRUE(situations::SwapAppearance[0].flash);
  EXPECT_EQ(situations::SwapAppearance[0].time, 2.5f);
  EXPECT_FALSE(situations::SwapAppearance[1].flash);
  EXPECT_EQ(situations::SwapAppearance[1].time, 0.7f);
  EXPECT_FALSE(situations::SwapAppearance[2].flash);
  EXPECT_EQ(situations::SwapAppearance[2].time, 0.1f);
}

TEST_F(SwapStatueParty, SwappersAreOrderedByCastHandsDistanceThenObjectId) {
  character_data* near = AddCharacter(character::PARTYGOER, 60, 50);
  character_data* far = AddCharacter(character::PARTYGOER, 60, 20);
  character_data* cast = AddCharacter(character::WAITER, 60, 58);
  character_data* twin = AddCharacter(character::PARTYGOER, 60, 70);  // as near as `near`, made later
  const vector_3 at = statue_->Position;
  EXPECT_TRUE(situations::SwapperBefore(far, cast, at));   // not cast first, however far
  EXPECT_TRUE(situations::SwapperBefore(near, far, at));   // then nearer
  far->holding_right = 5;
  EXPECT_TRUE(situations::SwapperBefore(far, near, at) == false);
  near->holding_left = 6;
  EXPECT_TRUE(situations::SwapperBefore(twin, near, at));  // empty hands before distance
  near->holding_left = 0;
  // Equal distance: the lower object id, whatever the records' addresses.
  twin->Object->Position = vector_3(2 * at.x - near->Object->Position.x, 2 * at.y - near->Object->Position.y, 0);
  EXPECT_TRUE(situations::SwapperBefore(near, twin, at));
  EXPECT_FALSE(situations::SwapperBefore(twin, near, at));
}

TEST_F(SwapStatueParty, AWhiteResultSwapsAtOnce) {
  const int before = Visible();
  LiftAndTest(0.70f);
  Frame();
  EXPECT_EQ(Codes(), (std::vector<std::string>{"SSg", "SSS"}));
  EXPECT_TRUE(Swap().achieved);
  EXPECT_EQ(Swap().SwapStatueID, 0u);
  Frames(1);
  EXPECT_NE(Visible(), before);
  EXPECT_FALSE(Offered("Swap Statue"));  // once is enough
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(SwapStatueParty, ARedResultSwapsAfterTheTestsTime) {
  LiftAndTest(0.40f);
  Frame();
  ASSERT_EQ(Swap().SpyCheck, player_control::RESULT_RED);
  // The test's time at the result: 1.4 s less the 0.4 s it ran.
  EXPECT_NEAR(Swap().Timer, 1.0f, 2 * Dt);
  Frames(0.9f);
  EXPECT_FALSE(Swap().achieved);
  Frames(0.2f);
  EXPECT_TRUE(Swap().achieved);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"SSg", "SSS"}));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(SwapStatueParty, AGreenResultWaitsForAGuestWhoIsNotCastToLookAtIt) {
  character_data* spy = LiftAndTest(0.45f);
  Frame();
  EXPECT_TRUE(Swap().pending_achieved);
  EXPECT_FALSE(Swap().achieved);
  // Put it back and walk off; a guest is then sent to it.
  ASSERT_TRUE(FramesUntil(1, [&] { return Offered("Put Down Statue"); }));
  ASSERT_TRUE(Choose("Put Down Statue"));
  ASSERT_TRUE(FramesUntil(3, [&] { return Statues(spy)->State == pedestal_data::NEAR_PEDESTAL; }));
  character_data* waiter = AddCharacter(character::WAITER, 70, 60);  // cast: never the swapper
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 60);
  spy->is_cast = true;  // the spy is one of the cast
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  pathing::pathTo(ps, At(20, 20), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  ASSERT_TRUE(FramesUntil(60, [&] { return Swap().achieved != 0; }));
  EXPECT_EQ(Codes(), (std::vector<std::string>{"SSg", "SSp", "SSc", "SSS"}));
  EXPECT_EQ(events_.back().substr(events_.back().find(' ') + 1), "SSS");
  EXPECT_EQ(statue_->ID, guest->holding_right);
  EXPECT_TRUE(guest->is_flagged);
  EXPECT_FALSE(waiter->is_flagged);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(SwapStatueParty, ACastMemberHoldingThePendingStatueIsReportedOnceAndNeverSwapsIt) {
  character_data* spy = LiftAndTest(0.45f);
  Frame();
  ASSERT_TRUE(Swap().pending_achieved);
  ASSERT_TRUE(FramesUntil(1, [&] { return Offered("Put Down Statue"); }));
  ASSERT_TRUE(Choose("Put Down Statue"));
  ASSERT_TRUE(FramesUntil(3, [&] { return Statues(spy)->State == pedestal_data::NEAR_PEDESTAL; }));
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  pathing::pathTo(ps, At(20, 20), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  Frames(1);
  // Only cast members at the party: one of them goes and lifts it by itself.
  spy->is_cast = true;
  character_data* member = AddCharacter(character::PARTYGOER, 60, 45);
  member->is_cast = true;
  situations::GetData<pedestal_data>(&situations::Pedestal, member, true)->ForcePedestalID = pedestal_->ID;
  ASSERT_TRUE(FramesUntil(20, [&] { return Statues(member)->State == pedestal_data::HOLDING_STATUE; }));
  Frames(4);
  EXPECT_FALSE(Swap().achieved);
  EXPECT_TRUE(Swap().pending_achieved);
  const std::vector<std::string> codes = Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "SSC"), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "SSS"), 0);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
