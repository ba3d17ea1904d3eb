// Where a round puts the characters before the party starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/random.h"
#include "frontend/game_states.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "support/test_fixture.h"
#include "world/level.h"

namespace {

// Puts fifteen characters on an open 40 by 40 grid, lets the game choose their starts for twenty
// random seeds, and checks that nobody stands within another's reach. The fixture supplies the
// map, a level of matching size and the objects with their model, pathing and character data.
// Level points into the fixture while a test runs and is restored afterwards.
class StartPositions : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    pathing::pathSetCharacterSize(3);
    pathing::pathSetCharacterVersusCharacterSize(3);
    pathing::pathSetCvcSolidity(0);
    std::vector<uint8_t> open(size_t(kCells) * kCells, 1);
    pathSetMapChar(kCells, kCells, open.data());
    // The world size has to agree with the grid, or positions and cells would not correspond.
    level_.MapWidth = level_.MapHeight = float(kCells) * pathing::PATH_CELL_SIZE;
    // The level's picture is made: the grid above stands for it.
    level_.MapImage.Init(kCells, kCells, 4, true);
    saved_ = Level;
    Level = &level_;
    for (int i = 0; i < 15; ++i) {
      object_system::object* o = object_system::CreateObject(true);
      new animation::animated_model(o);
      new pathing::pathing_state(o);
      new character::character_data(o);
      objects_.push_back(o);
    }
  }
  void TearDown() override {
    for (object_system::object* o : objects_) object_system::DestroyObject(o);
    Level = saved_;
    pathing::pathClearAllCharacters();
    VqAssertTest::TearDown();
  }

  static constexpr int kCells = 40;
  level level_{nullptr};
  level* saved_ = nullptr;
  std::vector<object_system::object*> objects_;
};

// Every character starts on a cell the map calls open once the others stand where they landed, so
// no walker leaves its start through another's reach.
TEST_F(StartPositions, NoTwoCharactersStartWithinReach) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    // A fixed seed makes a failing arrangement repeatable; SCOPED_TRACE names it.
    init_genrand(seed);
    frontend::ResetCharactersToStart(false);
    std::vector<std::pair<int, int>> cells;
    for (object_system::object* o : objects_) {
      int x, y;
      pathing::pathWorldToCell(&x, &y, o->Position);
      cells.push_back({x, y});
      pathing::pathing_state* ps = pathing::GetSubsystem(o);
      EXPECT_EQ(ps->cx, x);
      EXPECT_EQ(ps->cy, y);
      // A character's own stamp would block its cell, so it is lifted for the test and put back
      // before the next character is checked.
      pathing::pathUnstampCharacter(ps);
      EXPECT_TRUE(internalMcostTest(x, y)) << x << "," << y;
      pathing::pathStampCharacter(ps);
    }
    // The larger of the two axis distances must be at least 2: (10,10) and (11,12) pass, (10,10)
    // and (11,11) touch diagonally and fail.
    for (size_t i = 0; i < cells.size(); ++i)
      for (size_t j = i + 1; j < cells.size(); ++j)
        EXPECT_GE(std::max(std::abs(cells[i].first - cells[j].first), std::abs(cells[i].second - cells[j].second)), 2);
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
