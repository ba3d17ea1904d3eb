/*
 * Checks a grid of movement costs in which 0 blocks a cell and, among the rest, a larger value is
 * slower. Tests that touch cells first make their own map, because the path functions all work on
 * one current map. They then write terrain, character stamps or marks and read the result back as
 * pictures, footprint queries or a copied block. With MakeMap's default sizes a value spreads to
 * the eight cells around it; passing 1 for both sizes leaves cells unspread. The randomized test
 * compares lazily updated costs with a full recompute.
 */
#include <bit>
#include <cstdlib>
#include <numbers>
#include <random>
#include <algorithm>

#include "object/subsystems/pathing/pathing_map.h"
#include "object_test_support.h"

using namespace pathing;

namespace {

class PathingMap : public ObjectTest {};

TEST_F(PathingMap, CellSizeAndConversions) {
  // Comparing bits pins the constant exactly. It is about 0.1524, and the cell borders expected
  // below follow from it.
  EXPECT_EQ(std::bit_cast<uint32_t>(PATH_CELL_SIZE), 0x3E1C0F3Bu);
  struct Case {
    float px, py;
    int x, y;
  };
  // Cells round down, not toward zero: 1.0 / 0.1524 is about 6.56 and gives 6, while -1.0 gives
  // -7. The values 0.15 and 0.16 sit on either side of the first border.
  const Case cases[] = {{-0.01f, 0.2f, -1, 1}, {0, 0, 0, 0}, {0.15f, 0.16f, 0, 1}, {1.0f, -1.0f, 6, -7}};
  for (const Case& c : cases) {
    int x = 99, y = 99;
    pathWorldToCell(&x, &y, vector_3(c.px, c.py, 5));
    EXPECT_EQ(x, c.x) << c.px;
    EXPECT_EQ(y, c.y) << c.py;
  }
  vector_3 centre;
  // The result is the middle of the cell, half a cell past its lower corner, so cell -1 lands at
  // -0.5 cells. The height passes through unchanged.
  pathCellToWorld(&centre, 2, -1, 0.5f);
  EXPECT_FLOAT_EQ(centre.x, 2.5f * PATH_CELL_SIZE);
  EXPECT_FLOAT_EQ(centre.y, -0.5f * PATH_CELL_SIZE);
  EXPECT_EQ(centre.z, 0.5f);
}

TEST_F(PathingMap, FacingIndex) {
  const double pi = std::numbers::pi;
  struct Case {
    double facing;
    int index;
  };
  // 0 faces +y (sector 2); the angle grows counter-clockwise.
  const Case cases[] = {{0, 2}, {pi, 6}, {-pi, 6}, {pi / 2, 4}, {-pi / 2, 0}, {pi / 4, 3}, {2 * pi, 2}, {-3 * pi / 4, 7}};
  // Sectors are pi/4 wide, so the index is 2 + facing / (pi/4) wrapped into 0..7: -3pi/4 gives 2 -
  // 3 = -1, hence 7, and 2pi gives 10, hence 2.
  for (const Case& c : cases) EXPECT_EQ(pathFacingIndex(float(c.facing)), c.index) << c.facing;
}

TEST_F(PathingMap, StampFacingUpBlocksSquareAndMarksSidesAndFront) {
  MakeMap(20, 20, 1);
  const std::string before = CostPicture(6, 6, 14, 14);
  pathSetCharacterFacing(10, 10, 0.0f);
  EXPECT_EQ(pathGetCharacterValue(10, 10), 0x30);
  // The blocked square covers x and y from 9 to 11. Cost 4 is two cells deep on one side and one
  // cell deep on the other three, so a stamp turned the wrong way would change the picture.
  EXPECT_EQ(CostPicture(6, 6, 14, 14),
            "111111111\n"
            "111444111\n"
            "111444111\n"
            "114...411\n"
            "114...411\n"
            "114...411\n"
            "111444111\n"
            "111111111\n"
            "111111111\n");
  // Clearing takes only the cell, not the facing, yet it must undo the side and front costs as
  // well as the square.
  pathClearCharacterValue(10, 10);
  EXPECT_EQ(CostPicture(6, 6, 14, 14), before);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(PathingMap, StaticDilation) {
  struct Case {
    const char* name;
    uint8_t fill, special;
    std::string picture;  // cells 3..7 of a 10 by 10 map with the special cell at (5, 5)
  };
  const Case cases[] = {
      {"one blocked cell blocks the square around it", 1, 0, "11111\n1...1\n1...1\n1...1\n11111\n"},
      {"the slowest value wins", 15, 1, "fffff\nfffff\nfffff\nfffff\nfffff\n"},
      {"a slow cell slows its neighbours", 1, 9, "11111\n19991\n19991\n19991\n11111\n"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> cells(100, c.fill);
    // Cells are stored row by row, so (x, y) is at y * width + x.
    cells[5 * 10 + 5] = c.special;
    MakeMap(10, 10, 1);
    pathSetMapChar(10, 10, cells.data());
    EXPECT_EQ(CostPicture(3, 3, 7, 7), c.picture) << c.name;
  }
}

TEST_F(PathingMap, WritesRecomputeOnlyWhatTheyInfluence) {
  MakeMap(12, 12, 1);
  pathSetMapValue(5, 5, 0);
  EXPECT_EQ(CostPicture(3, 3, 7, 7), "11111\n1...1\n1...1\n1...1\n11111\n");
  // Restoring the cell must also restore its neighbours; the scan of the whole map catches a
  // blocked cell left behind by too small an update.
  pathSetMapValue(5, 5, 1);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(pathGetFootprintValue(x, y, 1, 1, false), 1) << x << "," << y;
  // A briefcase on the floor: costs 8 around it without blocking.
  pathSetCharacterValue(5, 5, 8);
  // (4, 4) touches the written cell diagonally and takes its cost; (3, 5) is two columns away and
  // keeps 1.
  EXPECT_EQ(pathGetFootprintValue(4, 4, 1, 1, false), 8);
  EXPECT_EQ(pathGetFootprintValue(3, 5, 1, 1, false), 1);
  pathClearAllCharacters();
  EXPECT_EQ(pathGetFootprintValue(5, 5, 1, 1, false), 1);
}

TEST_F(PathingMap, FootprintQueries) {
  // Sizes of 1 switch the spreading off, so the 7 at (0, 1) does not leak into the single-cell
  // query at (0, 0).
  MakeMap(10, 10, 1, 1, 1);
  pathSetMapValue(0, 1, 7);
  pathSetMapValue(9, 9, 0);
  struct Case {
    int x, y, sx, sy;
    bool static_layer;
    uint8_t expected;
  };
  // The position is the centre of the footprint. At (10, 3) a 3 by 3 footprint still overlaps
  // column 9, but a centre outside the map gives 0 regardless. The 7 by 7 one at (5, 5) spans 2 to
  // 8 and so just misses the blocked cell at (9, 9).
  const Case cases[] = {
      {0, 0, 3, 3, false, 7},   // cells outside the map are ignored, the slowest inside counts
      {0, 0, 1, 1, false, 1},
      {8, 8, 3, 3, false, 0},   // one blocked cell blocks the footprint
      {8, 8, 1, 1, true, 1},
      {-1, 0, 1, 1, false, 0},  // outside the map
      {10, 3, 3, 3, false, 0},
      {5, 5, 7, 7, true, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pathGetFootprintValue(c.x, c.y, c.sx, c.sy, c.static_layer), c.expected) << c.x << "," << c.y;
  EXPECT_FALSE(internalMcostTest(9, 9));
  EXPECT_FALSE(internalMcostTest(10, 0));
  EXPECT_TRUE(internalMcostTest(0, 0));
  // Positions outside the map are legal questions and raise no check; an even footprint width,
  // having no centre cell, does.
  EXPECT_TRUE(TakeAsserts().empty());
  pathGetFootprintValue(5, 5, 2, 3, false);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"sx == 1 || sx == 3 || sx == 5 || sx == 7"});
}

TEST_F(PathingMap, ReloadKeepsStampsOnlyAtTheSameSize) {
  MakeMap(20, 20, 1);
  pathSetCharacterFacing(10, 10, 0.0f);
  // The new terrain is open everywhere, so the 0 read after the reload can come only from the
  // surviving stamp.
  std::vector<uint8_t> cells(400, 1);
  pathSetMapChar(20, 20, cells.data());
  EXPECT_EQ(pathGetCharacterValue(10, 10), 0x30);
  EXPECT_EQ(pathGetFootprintValue(10, 10, 1, 1, false), 0);
  std::vector<uint8_t> other(21 * 20, 1);
  pathSetMapChar(21, 20, other.data());
  EXPECT_EQ(pathGetCharacterValue(10, 10), 1);
  EXPECT_EQ(pathGetFootprintValue(10, 10, 1, 1, false), 1);
}

TEST_F(PathingMap, WideCellsConvertToBytes) {
  const int16_t shorts[4] = {0, -5, 300, 12};
  const int32_t ints[4] = {32767, 255, 40000, 1};
  MakeMap(4, 1, 1, 1, 1);
  pathSetMapShort(4, 1, shorts);
  // Negative shorts become 0, which blocks, and shorts above 255 stop at 255. The int loader
  // differs: 255 is kept, but 32767 and 40000 become 0.
  EXPECT_EQ(pathGetFootprintValue(0, 0, 1, 1, true), 0);
  EXPECT_EQ(pathGetFootprintValue(1, 0, 1, 1, true), 0);
  EXPECT_EQ(pathGetFootprintValue(2, 0, 1, 1, true), 255);
  EXPECT_EQ(pathGetFootprintValue(3, 0, 1, 1, true), 12);
  pathSetMapInt(4, 1, ints);
  EXPECT_EQ(pathGetFootprintValue(0, 0, 1, 1, true), 0);
  EXPECT_EQ(pathGetFootprintValue(1, 0, 1, 1, true), 255);
  EXPECT_EQ(pathGetFootprintValue(2, 0, 1, 1, true), 0);
  EXPECT_EQ(pathGetFootprintValue(3, 0, 1, 1, true), 1);
}

TEST_F(PathingMap, TooTallMapIsRefusedAndTheOldOneKept) {
  MakeMap(8, 8, 1);
  // Large enough for the refused height of 1023, and so for the accepted 1022 too.
  std::vector<uint8_t> cells(size_t(4) * 1023, 1);
  EXPECT_FALSE(pathSetMapChar(4, 1023, cells.data()));
  EXPECT_FALSE(pathSetSize(5, -1));
  int w = 0, h = 0;
  pathGetSize(&w, &h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  EXPECT_TRUE(pathSetMapChar(4, 1022, cells.data()));
}

TEST_F(PathingMap, CopyMapHoldsTheCostLayerRowByRow) {
  MakeMap(5, 3, 1, 1, 1);
  pathSetMapValue(4, 2, 9);
  int w = 0, h = 0;
  // The caller owns the returned block and releases it with free.
  uint8_t* block = pathCopyMap(&w, &h);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(block[2 * 5 + 4], 9);
  EXPECT_EQ(block[0], 1);
  free(block);
}

}  // namespace

namespace {

// Character writes reach the stored cost layer lazily; whatever order of stamps, clears, marks and
// static writes, the queries in between and the layer afterwards must be what a full recompute
// gives.
TEST_F(PathingMap, LazyUpdatesMatchAFullRecompute) {
  // A fixed seed lets a failure be run again from the cvc and round it reports.
  std::mt19937 rng(46);
  constexpr int W = 30, H = 24;
  for (int cvc : {3, 1, 5, 7}) {
    std::vector<uint8_t> cells(size_t(W) * size_t(H));
    for (uint8_t& c : cells) {
      // About one cell in twenty is blocked, two in twenty cost 2 to 14 and the rest are open.
      const unsigned r = rng() % 20;
      c = r == 0 ? 0 : r < 3 ? uint8_t(2 + rng() % 13) : 1;
    }
    MakeMap(W, H, 1, 3, cvc);
    pathSetMapChar(W, H, cells.data());
    // Walkers that restamp in place, step on, turn, and get lifted and put back.
    struct walker {
      int x, y;
      float facing;
    };
    std::vector<walker> walkers;
    // Angles run from 0 to 6.27, just short of a full turn. Walkers may share a cell, so stamps
    // can overlap from the start.
    for (int i = 0; i < 8; ++i) walkers.push_back({int(rng() % W), int(rng() % H), float(rng() % 628) / 100.0f});
    for (const walker& w : walkers) pathSetCharacterFacing(w.x, w.y, w.facing);
    for (int round = 0; round < 40; ++round) {
      // The first round piles up more writes than are kept pending.
      for (int op = 0, ops = round == 0 ? 3000 : 25; op < ops; ++op) {
        walker& w = walkers[rng() % walkers.size()];
        switch (rng() % 6) {
          case 0:  // restamp in place
            pathClearCharacterValue(w.x, w.y);
            pathSetCharacterFacing(w.x, w.y, w.facing);
            break;
          case 1:  // a step
            pathClearCharacterValue(w.x, w.y);
            // The clamp allows -1 and W, one cell off the map, so stamps hanging over the edge are
            // covered too.
            w.x = std::clamp(w.x + int(rng() % 3) - 1, -1, W);
            w.y = std::clamp(w.y + int(rng() % 3) - 1, -1, H);
            pathSetCharacterFacing(w.x, w.y, w.facing);
            break;
          case 2:  // a turn
            // There is no clear before this stamp: the new facing has to replace the old one. The
            // angle also grows past 2pi, so its sector must wrap.
            w.facing += 0.5f;
            pathSetCharacterFacing(w.x, w.y, w.facing);
            break;
          case 3:  // lifted, looked at, put back
            pathClearCharacterValue(w.x, w.y);
            (void)pathTestOpen(w.x, w.y);
            pathSetCharacterFacing(w.x, w.y, w.facing);
            break;
          case 4:
            // A mark of 1 is what an unmarked cell reads back, so half of these writes set the
            // neutral value.
            pathSetCharacterMark(int(rng() % W), int(rng() % H), rng() % 2 ? 8 : 1);
            break;
          case 5:
            if (rng() % 4 == 0) pathSetMapValue(int(rng() % W), int(rng() % H), uint8_t(rng() % 3));
            break;
        }
      }
      // Every cell asked before anything is settled, then the layer read whole.
      std::vector<uint8_t> asked;
      // This must come before pathCopyMap, which settles the pending writes; asked later, the
      // queries would no longer exercise the lazy path.
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) asked.push_back(pathGetFootprintValue(x, y, 1, 1, false));
      const uint8_t three = pathGetFootprintValue(W / 2, H / 2, 3, 3, false);
      int w = 0, h = 0;
      uint8_t* lazy = pathCopyMap(&w, &h);
      // Setting the size it already has leaves the rules unchanged, so any difference between the
      // two copies comes from the lazy updates.
      pathSetCharacterVersusCharacterSize(cvc);  // recomputes everything
      uint8_t* full = pathCopyMap(&w, &h);
      ASSERT_EQ(std::vector<uint8_t>(lazy, lazy + W * H), std::vector<uint8_t>(full, full + W * H))
          << "cvc " << cvc << ", round " << round;
      EXPECT_EQ(asked, std::vector<uint8_t>(full, full + W * H)) << "cvc " << cvc << ", round " << round;
      EXPECT_EQ(three, pathGetFootprintValue(W / 2, H / 2, 3, 3, false));
      free(lazy);
      free(full);
    }
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

// The briefcase's mark stays under a character crossing its cell; only clearing the mark removes it.
TEST_F(PathingMap, AMarkOutlastsTheStampsOverIt) {
  MakeMap(20, 20, 1);
  pathSetCharacterMark(10, 10, 8);
  EXPECT_EQ(pathGetCharacterValue(10, 10), 8);
  EXPECT_EQ(pathGetFootprintValue(10, 10, 1, 1, false), 8);
  pathSetCharacterFacing(10, 10, 0.0f);
  // Stamp and mark are kept apart: the character value shows the stamp while one stands there, and
  // pathGetCharacterMark still sees the 8 beneath it.
  EXPECT_EQ(pathGetCharacterValue(10, 10), 0x30);
  EXPECT_EQ(pathGetCharacterMark(10, 10), 8);
  pathClearCharacterValue(10, 10);
  EXPECT_EQ(pathGetCharacterValue(10, 10), 8);
  EXPECT_EQ(pathGetFootprintValue(11, 10, 1, 1, false), 8);
  // Marked under a standing character: the mark shows once the character leaves.
  pathSetCharacterFacing(12, 12, 0.0f);
  pathSetCharacterMark(12, 12, 8);
  EXPECT_EQ(pathGetCharacterValue(12, 12), 0x30);
  pathClearCharacterValue(12, 12);
  EXPECT_EQ(pathGetCharacterValue(12, 12), 8);
  pathClearCharacterMark(10, 10);
  pathClearCharacterMark(12, 12);
  EXPECT_EQ(pathGetCharacterValue(10, 10), 1);
  EXPECT_EQ(pathGetCharacterMark(10, 10), 1);
  EXPECT_EQ(pathGetFootprintValue(11, 10, 1, 1, false), 1);
  pathSetCharacterMark(5, 5, 8);
  // Unlike clearing a single character, this drops the marks as well.
  pathClearAllCharacters();
  EXPECT_EQ(pathGetCharacterMark(5, 5), 1);
  EXPECT_TRUE(TakeAsserts().empty());
}

}  // namespace
