/*
 * Checks the grid path search for the paths it picks, their cost, its failures and the bucket
 * queue beneath it. A step costs 2 straight or 3 diagonally, times the value of the cell it
 * leaves, and a value of 0 blocks a cell. Small maps are compared with paths worked out by hand,
 * random ones with a plain Dijkstra search that reads the same map. The map is shared state, so a
 * test sets it up with MakeMap before it searches. The queue tests drive the queue directly and
 * need no map.
 */
#include <algorithm>
#include <queue>
#include <random>

#include "object/subsystems/pathing/pathing_astar.h"
#include "object/subsystems/pathing/pathing_pq.h"
#include "object_test_support.h"

using namespace pathing;

namespace {

class AStar : public ObjectTest {};

// A cell to overwrite on a map that otherwise holds 1; v = 0 blocks it.
struct Cell {
  int x, y;
  uint8_t v;
};

// Writes a path as text, such as "E1 NE1 E1". dx and dy run from -1 to 1, so adding 1 gives the
// table index: dx 1, dy 0 picks names[2][1], "E". North is towards larger y.
std::string Runs(const std::vector<path_segment>& path) {
  static const char* names[3][3] = {{"SW", "W", "NW"}, {"S", "?", "N"}, {"SE", "E", "NE"}};
  std::string s;
  for (const path_segment& p : path) {
    if (!s.empty()) s += ' ';
    s += names[p.dx + 1][p.dy + 1] + std::to_string(p.length);
  }
  return s;
}

// Walks the path from x, y and adds up its cost, counting the start cell but not the goal.
int PathCost(const std::vector<path_segment>& path, int x, int y) {
  int cost = 0;
  for (const path_segment& p : path)
    for (int i = 0; i < p.length; ++i) {
      // The charge comes before the move because the cell being left sets the price.
      cost += (p.dx && p.dy ? 3 : 2) * pathGetFootprintValue(x, y, 1, 1, false);
      x += p.dx;
      y += p.dy;
    }
  return cost;
}

TEST_F(AStar, WorkedPaths) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<Cell> cells;
    int sx, sy, gx, gy;
    bool found;
    int cost;
    const char* runs;
  };
  // Around the slow cell: 4 + 3 + 2 + 3 + 2 = 14, against 5 * 2 + 15 * 2 = 40 straight through it.
  // A diagonal step may pass between two blocked cells that touch at a corner, so NE2 costs 2 * 3
  // = 6. A start equal to the goal counts as not found.
  const Case cases[] = {
      {"open map, ties broken the fixed way", 10, 10, {}, 0, 0, 3, 1, true, 7, "E1 NE1 E1"},
      {"around a slow cell", 10, 10, {{5, 2, 15}}, 2, 2, 8, 2, true, 14, "E2 SE1 E1 NE1 E1"},
      {"straight corridor", 7, 1, {}, 0, 0, 5, 0, true, 10, "E5"},
      {"start equal to goal", 10, 10, {}, 4, 4, 4, 4, false, 0, ""},
      {"goal inside a blocked area", 10, 10, {{7, 7, 0}, {7, 8, 0}, {8, 7, 0}, {8, 8, 0}}, 0, 0, 8, 8, false, 0, ""},
      {"goal walled off", 10, 10, {{5, 0, 0}, {5, 1, 0}, {5, 2, 0}, {5, 3, 0}, {5, 4, 0}, {5, 5, 0}, {5, 6, 0},
                                   {5, 7, 0}, {5, 8, 0}, {5, 9, 0}}, 0, 0, 9, 9, false, 0, ""},
      {"diagonal past corner-touching blocks", 3, 3, {{1, 0, 0}, {0, 1, 0}, {2, 1, 0}, {1, 2, 0}}, 0, 0, 2, 2,
       true, 6, "NE2"},
      {"start outside the map", 10, 10, {}, -1, 0, 3, 3, false, 0, ""},
      {"goal outside the map", 10, 10, {}, 0, 0, 3, 10, false, 0, ""},
  };
  for (const Case& c : cases) {
    MakeMap(c.w, c.h, 1, 1, 1);
    for (const Cell& cell : c.cells) pathSetMapValue(cell.x, cell.y, cell.v);
    std::vector<path_segment> path;
    EXPECT_EQ(pathFind(c.sx, c.sy, c.gx, c.gy, path), c.found) << c.name;
    // Also checked for failed searches, which must leave the path empty.
    EXPECT_EQ(Runs(path), c.runs) << c.name;
    if (c.found) {
      EXPECT_EQ(PathCost(path, c.sx, c.sy), c.cost) << c.name;
    }
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(AStar, AppendsAfterWhatThePathHeld) {
  MakeMap(10, 10, 1, 1, 1);
  // The search adds its runs behind the existing one and does not look at whether they join up.
  std::vector<path_segment> path = {{0, 1, 3}};
  ASSERT_TRUE(pathFind(0, 0, 3, 1, path));
  EXPECT_EQ(Runs(path), "N3 E1 NE1 E1");
}

TEST_F(AStar, ConsecutiveRunsNeverShareADirection) {
  MakeMap(30, 30, 1, 1, 1);
  // The wall leaves a gap only at y 25 to 29, so the route has to climb over it and turn several
  // times.
  for (int y = 0; y < 25; ++y) pathSetMapValue(15, y, 0);
  std::vector<path_segment> path;
  ASSERT_TRUE(pathFind(2, 3, 27, 4, path));
  for (size_t i = 1; i < path.size(); ++i)
    EXPECT_FALSE(path[i].dx == path[i - 1].dx && path[i].dy == path[i - 1].dy) << Runs(path);
}

// Dijkstra over the same step costs, as the reference for optimality.
int ReferenceCost(int w, int h, int sx, int sy, int gx, int gy) {
  // 1 << 30 stands for "not reached" and is turned into -1 at the end.
  std::vector<int> dist(size_t(w * h), 1 << 30);
  using Entry = std::pair<int, int>;
  // The cost comes first in the pair and std::greater puts the smallest on top, so cells are taken
  // in order of cost.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  dist[size_t(sy * w + sx)] = 0;
  open.push({0, sy * w + sx});
  while (!open.empty()) {
    auto [d, i] = open.top();
    open.pop();
    // A cell is pushed again when a cheaper way to it turns up, so an entry whose cost no longer
    // matches is out of date and skipped.
    if (d != dist[size_t(i)]) continue;
    const int x = i % w, y = i / w, c = pathGetFootprintValue(x, y, 1, 1, false);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if ((!dx && !dy) || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        if (pathGetFootprintValue(nx, ny, 1, 1, false) == 0) continue;
        const int nd = d + (dx && dy ? 3 : 2) * c;
        if (nd < dist[size_t(ny * w + nx)]) {
          dist[size_t(ny * w + nx)] = nd;
          open.push({nd, ny * w + nx});
        }
      }
  }
  const int d = dist[size_t(gy * w + gx)];
  return d == 1 << 30 ? -1 : d;
}

// Costs up to 15 come from level images; larger ones may be written on purpose and must not
// disturb the order of the queue. Several searches run on each map, one after the other, so
// nothing an earlier search left in the node table may count in a later one.
TEST_F(AStar, CheapestPathOnRandomMaps) {
  // The fixed seed gives the same maps and queries on each run, so a failure can be repeated from
  // the round and query printed.
  std::mt19937 rng(7);
  for (int max_value : {15, 60, 255}) {
    for (int round = 0; round < 20; ++round) {
      const int w = 24, h = 18;
      std::vector<uint8_t> cells(size_t(w * h));
      // About one cell in five is blocked, the others get 1 to max_value; for 255 that is 1 + 254
      // at most, which still fits a byte.
      for (uint8_t& v : cells) v = rng() % 5 == 0 ? 0 : uint8_t(1 + rng() % max_value);
      MakeMap(w, h, 1, 1, 1);
      pathSetMapChar(w, h, cells.data());
      for (int query = 0; query < 4; ++query) {
        const int sx = int(rng() % w), sy = int(rng() % h), gx = int(rng() % w), gy = int(rng() % h);
        // Opens both ends so that a failure means there is no way between them. The change stays
        // for the later queries of the round, and the reference sees it too.
        pathSetMapValue(sx, sy, 1);
        pathSetMapValue(gx, gy, 1);
        // The search reports no path here, while the reference would say 0.
        if (sx == gx && sy == gy) continue;
        std::vector<path_segment> path;
        const int expected = ReferenceCost(w, h, sx, sy, gx, gy);
        const bool found = pathFind(sx, sy, gx, gy, path);
        ASSERT_EQ(found, expected >= 0) << max_value << " round " << round << " query " << query;
        if (found) {
          ASSERT_EQ(PathCost(path, sx, sy), expected) << max_value << " round " << round << " query " << query;
        }
      }
    }
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(AStar, PathCostBeyondSixteenBitsIsNoPath) {
  // Leaving a cell of value 255 straight costs 510, so 199 steps come to 101490, beyond 65534. The
  // 100 steps tried below come to 51000.
  MakeMap(200, 1, 255, 1, 1);
  std::vector<path_segment> path;
  EXPECT_FALSE(pathFind(0, 0, 199, 0, path));
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"sofar_diag < 65534"});
  EXPECT_TRUE(pathFind(0, 0, 100, 0, path));  // 100 * 510 fits
}

TEST_F(AStar, QueuePoolIsNeverOverrun) {
  auto pq = std::make_unique<pq_bucket>();
  pq->init();
  // The list heads and one further item come out of the same pool, so this many inserts fit.
  // insert returns 0 when there is no room.
  const int capacity = MAX_ITEMS_IN_PQ - 1 - NUM_LISTS;
  // i is split over x and y so that it can be put together again as x + 256 * y. The priorities
  // run from 10 to 49.
  for (int i = 0; i < capacity; ++i) ASSERT_NE(pq->insert(i & 255, i >> 8, 10 + i % 40), 0) << i;
  EXPECT_EQ(pq->insert(1, 1, 12), 0);
  EXPECT_TRUE(pq->overflowed);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"storage_alloc+1 < MAX_ITEMS_IN_PQ"});
  // Popping frees items for reuse, lowest priority first, last in first out.
  int x, y;
  EXPECT_FALSE(pq->empty());
  pq->pop(&x, &y);
  // Priority 10 went to the multiples of 40, and the last one inserted comes out first. With a
  // capacity of 100 that would be 99 - 99 % 40 = 80.
  EXPECT_EQ(x + 256 * y, capacity - 1 - (capacity - 1) % 40);
  EXPECT_NE(pq->insert(2, 2, 10), 0);
}

TEST_F(AStar, QueueOrderAndWrap) {
  auto pq = std::make_unique<pq_bucket>();
  pq->init();
  struct Op {
    int x, priority;
  };
  // 163 is 63 above the lowest priority, 100, and must not be mistaken for a lower one. 1 and 3
  // share priority 100, so 3, inserted later, comes out first.
  const Op ops[] = {{1, 100}, {2, 105}, {3, 100}, {4, 163}, {5, 101}};
  for (const Op& op : ops) pq->insert(op.x, 0, op.priority);
  std::vector<int> order;
  while (!pq->empty()) {
    int x, y;
    pq->pop(&x, &y);
    order.push_back(x);
    if (x == 5) pq->insert(6, 0, 164);  // fits only once the ring has moved past 100
  }
  EXPECT_EQ(order, (std::vector<int>{3, 1, 5, 2, 4, 6}));
  EXPECT_TRUE(TakeAsserts().empty());
}

}  // namespace

namespace {

// A walker that ended on a blocked cell (pushed against a wall or another's stamp) still finds its
// way out, and the path reads back from the goal to it.
TEST_F(AStar, LeavesABlockedStartCell) {
  // Run with cheap and with dear floor around the start, as the start's own value of 0 makes
  // leaving it cost nothing.
  for (uint8_t around : {uint8_t(1), uint8_t(9)}) {
    MakeMap(40, 40, around, 1, 1);
    pathSetMapValue(5, 5, 0);
    std::vector<path_segment> path;
    ASSERT_TRUE(pathFind(5, 5, 30, 5, path)) << int(around);
    EXPECT_EQ(Runs(path), "E25") << int(around);
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{}) << int(around);
  }
}

}  // namespace

namespace {

// A goal someone stands on cannot be reached; the search says so without visiting the floor.
TEST_F(AStar, ClosedGoalFailsWithoutSearching) {
  // Here the character sizes keep their default of 3, so the character closes cells around it as
  // well.
  MakeMap(200, 200, 1);
  pathSetCharacterFacing(150, 150, 0.0f);
  std::vector<path_segment> path;
  EXPECT_FALSE(pathFind(10, 10, 150, 150, path));
  // No cell was taken from the queue, so the closed goal was noticed before the search began.
  EXPECT_EQ(AStarLastStats().cells_popped, 0);
  EXPECT_TRUE(path.empty());
  // Next to it is still found.
  EXPECT_TRUE(pathFind(10, 10, 150, 146, path));
  EXPECT_TRUE(TakeAsserts().empty());
}

}  // namespace
