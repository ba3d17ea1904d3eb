// The party's reaction to the shot, with real characters on an open floor: a security guard runs to
// the body and stands beside it, never on a cell the body closes.
#include "situation/party_reactions.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "mission_fixture.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "shell/input_state.h"
#include "world/characters.h"

namespace {

class SnipedGuard : public MissionTest {
 protected:
  void SetUp() override {
    MissionTest::SetUp();
    situations::AnimationSets.deads = {Clip(anim_test::CLIP_A)};
  }
  void TearDown() override {
    CharacterSniped = nullptr;
    MissionTest::TearDown();
  }

  // One frame as the scheduler runs the guard's reaction, then the world's update of everyone
  // (walks, the rescue of a walker stuck on a closed cell, animations).
  void Frame(character_data* guard) {
    situations::situation& s = situations::Sniped;
    ++situations::TickCount(guard);
    s.CharacterTick_Phase1(Dt, guard, nullptr);
    s.CharacterTick_Phase2(Dt, guard, nullptr);
    situations::Requests(guard).clear();
    s.CharacterTick_Phase3(Dt, guard, nullptr);
    for (character_data* c : cast_) animation::TickAnimation(Anim(c));
    UpdateObjects(Dt, true, false);
  }

  // Whether the guard stands on a cell that is open once its own stamps are lifted.
  static bool OnOpenCell(character_data* c) {
    pathing::pathing_state* ps = pathing::GetSubsystem(c->Object);
    int x, y;
    pathing::pathWorldToCell(&x, &y, c->Object->Position);
    pathing::pathUnstampCharacter(ps);
    const bool open = internalMcostTest(x, y);
    pathing::pathStampCharacter(ps);
    return open;
  }
};

// Guards a few cells from the victim: standing, or with the victim shot in the middle of a step
// (stamped in the cell it left and the one it was entering). The run toward the body is planned
// with the body lifted from the map; its first step, like every later one, must still stop where
// the body closes the way.
struct guard_setup {
  const char* name;
  int gx, gy;              // the guard's cell
  int second_x, second_y;  // the victim's second stamp, (40, 40) when it stood still
};
void PrintTo(const guard_setup& s, std::ostream* os) { *os << s.name; }

class SnipedGuardAt : public SnipedGuard, public ::testing::WithParamInterface<guard_setup> {};

TEST_P(SnipedGuardAt, RunsToTheBodyWithoutSteppingOntoItsCells) {
  const guard_setup& c = GetParam();
  character_data* victim = AddCharacter(Cell(40, 40));
  pathing::pathing_state* vps = pathing::GetSubsystem(victim->Object);
  vps->ex = c.second_x;
  vps->ey = c.second_y;
  pathing::pathStampCharacter(vps);
  character_data* guard = AddCharacter(Cell(c.gx, c.gy));
  guard->Identity = character::SECURITY_GUARD;
  CharacterSniped = victim;
  ASSERT_TRUE(OnOpenCell(guard));

  std::string first_closed;
  for (int frame = 0; frame < int(12.0f / Dt); ++frame) {
    // The victim falls and lies dead a while after the shot.
    if (frame == int(2.5f / Dt))
      animation::PlayRandomAnimation(Anim(victim), situations::AnimationSets.deads, animation::PLAY_INTERRUPT, true,
                                     nullptr, 0, 0);
    Frame(guard);
    if (first_closed.empty() && !OnOpenCell(guard)) {
      int x, y;
      pathing::pathWorldToCell(&x, &y, guard->Object->Position);
      first_closed = "frame " + std::to_string(frame) + ": cell " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  EXPECT_EQ(first_closed, "");
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  // He reached a free cell beside the body and keeps watch over it there.
  pathing::pathing_state* gps = pathing::GetSubsystem(guard->Object);
  EXPECT_EQ(gps->status, pathing::PATH_success);
  EXPECT_EQ(situations::GetData<situations::sniped_data>(&situations::Sniped, guard, true)->State,
            situations::sniped_data::INVESTIGATING);
  int x, y;
  pathing::pathWorldToCell(&x, &y, guard->Object->Position);
  EXPECT_TRUE((x == gps->cx && y == gps->cy) || (x == gps->ex && y == gps->ey)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Cases, SnipedGuardAt,
                         ::testing::Values(guard_setup{"TwoCellsEast", 42, 40, 40, 40},
                                           guard_setup{"TwoCellsNorth", 40, 42, 40, 40},
                                           guard_setup{"TwoCellsSouthWest", 38, 38, 40, 40},
                                           guard_setup{"TwoCellsSouth", 40, 38, 40, 40},
                                           guard_setup{"ShotMidStepTowardTheGuard", 43, 42, 41, 41}),
                         [](const ::testing::TestParamInfo<guard_setup>& info) { return std::string(info.param.name); });

}  // namespace
