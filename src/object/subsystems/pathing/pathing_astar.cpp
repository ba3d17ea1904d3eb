#include "object/subsystems/pathing/pathing_astar.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/assert.h"
#include "base/profiler.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "object/subsystems/pathing/pathing_pq.h"

namespace pathing {

const int32_t DirectionDX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
const int32_t DirectionDY[8] = {1, 1, 0, -1, -1, -1, 0, 1};

namespace {

enum { N, NE, E, SE, S, SW, W, NW };

// A node belongs to the current search only when it carries the search's generation; any other
// node reads as unreached. So a search touches only the cells it explores, not the whole map.
struct stamped_node {
  astar_node node;
  uint32_t generation;
};
std::vector<stamped_node> PathMapNodes;
uint32_t Generation = 0;
int NodeStride = 0;
int NodeRows = 0;

int GoalX = 0, GoalY = 0;

// Kept between searches; one spare record at the end holds the terminator.
std::vector<astar_run> Runs;
size_t RunCount = 0;
size_t path_capacity = 500;

astar_stats Stats;
uint64_t SearchCount = 0;

pq_bucket& Queue() {
  static std::unique_ptr<pq_bucket> queue(new pq_bucket());
  return *queue;
}

astar_node& Node(int x, int y) {
  stamped_node& n = PathMapNodes[size_t(y) * size_t(NodeStride) + size_t(x)];
  if (n.generation != Generation) n = {{0, ASTAR_UNREACHED}, Generation};
  return n.node;
}

void NewGeneration() {
  if (++Generation != 0) return;
  // After 2^32 searches the stamps wrap: clear them once and start again.
  for (stamped_node& n : PathMapNodes) n.generation = 0;
  Generation = 1;
}
uint8_t Cost(int x, int y) { return PathMapCost.at(x, y); }

// The ring the queue needs for the costs in the map now.
int ListsNeeded() {
  const int worst = 3 * (int(pathMaxCostValue()) + 1) + 1;
  return worst <= NUM_LISTS ? NUM_LISTS : worst;
}

int astarSearch(int sx, int sy) {
  pq_bucket& pq = Queue();
  pq.init(ListsNeeded());
  Stats = astar_stats();
  Node(sx, sy) = {0, 0};
  Node(sx, sy).item = uint16_t(pq.insert(sx, sy, astarHeuristic(sx, sy)));

  static const int order[8] = {N, E, S, W, NE, SE, SW, NW};
  for (;;) {
    if (pq.empty()) return -1;
    int x, y;
    pq.pop(&x, &y);
    ++Stats.cells_popped;
    if (x == GoalX && y == GoalY) {
      Stats.peak_queued = pq.peak_items;
      return Node(x, y).sofar;
    }
    // Only the start can be a blocked cell (a walker squeezed against a wall or another's stamp);
    // leaving it costs as the cheapest cell, or its neighbours would rank below the queue's floor.
    const int c = std::max<int>(Cost(x, y), 1);
    const int g = Node(x, y).sofar;
    const int sofar_straight = g + 2 * c;
    const int sofar_diag = g + 3 * c;
    ASSERT(sofar_diag < 65534);
    // A longer path than 16 bits can count would be read back wrongly.
    if (sofar_diag >= 65534) return -1;
    for (int k = 0; k < 8; ++k) {
      const int d = order[k];
      const int nx = x + DirectionDX[d], ny = y + DirectionDY[d];
      const int cost = k < 4 ? sofar_straight : sofar_diag;
      astar_node& n = Node(nx, ny);
      if (n.sofar <= cost) continue;
      if (Cost(nx, ny) == 0) {
        n.sofar = 0;  // blocked: never improved again
        continue;
      }
      n.sofar = uint16_t(cost);
      const int priority = cost + astarHeuristic(nx, ny);
      // An item index also names a popped cell whose item went back to the pool; only a queued
      // item still carries the cell's coordinates.
      const bool queued = n.item != 0 && pq.items[n.item].x == nx && pq.items[n.item].y == ny;
      if (queued) {
        if (!pq.update(n.item, priority)) return -1;
      } else {
        const int item = pq.insert(nx, ny, priority);
        if (!item) return -1;  // pool exhausted or priority out of range: reported, no path
        n.item = uint16_t(item);
      }
    }
  }
}

void AddStep(int px, int py, int direction) {
  if (RunCount > 0 && Runs[RunCount - 1].direction == direction) {
    astar_run& r = Runs[RunCount - 1];
    ++r.length;
    r.x = uint16_t(px);
    r.y = uint16_t(py);
    r.sofar = Node(px, py).sofar;
    return;
  }
  if (RunCount + 1 >= Runs.size()) {
    path_capacity *= 2;
    Runs.resize(path_capacity + 1);
  }
  const size_t n = RunCount;
  ASSERT(n < path_capacity);
  Runs[RunCount++] = {uint16_t(px), uint16_t(py), Node(px, py).sofar, 1, uint8_t(direction)};
}

int astarExtractPath(int sx, int sy) {
  RunCount = 0;
  if (Runs.size() < path_capacity + 1) Runs.resize(path_capacity + 1);
  // p relative to the current cell, and the forward direction from p to it.
  static const int back_dx[8] = {1, 1, -1, -1, 0, 1, 0, -1};
  static const int back_dy[8] = {1, -1, -1, 1, 1, 0, -1, 0};
  static const int forward[8] = {SW, NW, NE, SE, S, W, N, E};
  int x = GoalX, y = GoalY;
  while (x != sx || y != sy) {
    const int sofar = Node(x, y).sofar;
    bool found = false;
    for (int k = 0; k < 8; ++k) {
      const int px = x + back_dx[k], py = y + back_dy[k];
      const int cp = px == sx && py == sy ? std::max<int>(Cost(px, py), 1) : Cost(px, py);
      if (cp == 0) continue;
      const int step = (k < 4 ? 3 : 2) * cp;
      if (Node(px, py).sofar != sofar - step) continue;
      AddStep(px, py, forward[k]);
      x = px;
      y = py;
      found = true;
      break;
    }
    if (!found) {
      ASSERT(0);
      RunCount = 0;
      return -1;
    }
  }
  std::reverse(Runs.begin(), Runs.begin() + ptrdiff_t(RunCount));
  Runs[RunCount].length = 0;
  return Node(GoalX, GoalY).sofar;
}

}  // namespace

int astarHeuristic(int x, int y) {
  const int dx = std::abs(x - GoalX), dy = std::abs(y - GoalY);
  return 2 * std::max(dx, dy) + std::min(dx, dy);
}

void astarSetSize(int stride, int rows) {
  NodeStride = stride;
  NodeRows = rows;
  PathMapNodes.assign(size_t(stride) * size_t(rows), stamped_node{{0, ASTAR_UNREACHED}, 0});
  Generation = 0;
}

int astarRun(int sx, int sy, int gx, int gy) {
  ++SearchCount;
  pathFlushCost();
  NewGeneration();
  GoalX = gx;
  GoalY = gy;
  // A closed goal is never reached: searching would only visit every cell the start can reach.
  if ((sx != gx || sy != gy) && Cost(gx, gy) == 0) {
    Stats = astar_stats();
    RunCount = 0;
    return -1;
  }
  if (astarSearch(sx, sy) < 0) {
    RunCount = 0;
    return -1;
  }
  return astarExtractPath(sx, sy);
}

const std::vector<astar_run>& AStarRuns() {
  static std::vector<astar_run> view;
  view.assign(Runs.begin(), Runs.begin() + ptrdiff_t(RunCount));
  return view;
}

const astar_stats& AStarLastStats() { return Stats; }
uint64_t AStarSearchCount() { return SearchCount; }

bool pathFind(int sx, int sy, int gx, int gy, std::vector<path_segment>& path) {
  PROF_ZONE("pathing::pathFind");
  int w = 0, h = 0;
  pathGetSize(&w, &h);
  if (sx < 0 || sy < 0 || sx >= w || sy >= h || gx < 0 || gy < 0 || gx >= w || gy >= h) return false;
  if (astarRun(sx + 1, sy + 1, gx + 1, gy + 1) < 0) return false;
  if (RunCount == 0) return false;
  path.reserve(path.size() + RunCount);
  for (size_t i = 0; i < RunCount; ++i) {
    const astar_run& r = Runs[i];
    const uint16_t len = r.length;
    ASSERT(len != 0);
    path.push_back({int8_t(DirectionDX[r.direction]), int8_t(DirectionDY[r.direction]), r.length});
  }
  return true;
}

}  // namespace pathing
