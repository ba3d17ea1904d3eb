// Cheapest 8-connected paths over the pathing map's cost layer.
//
// An A* with integer costs: a straight step out of a cell of cost c costs 2c and a diagonal step
// 3c, and the heuristic 2*max(dx, dy) + min(dx, dy) is the exact cost over cells of value 1, so it
// never overestimates and a popped cell is never improved again. Costs are 16-bit, the open set
// lives in a fixed pool (pathing_pq.h), and the node table is preallocated with the map, so a search
// allocates nothing; nodes are stamped with the search that wrote them, so a search costs the
// cells it explores, not the size of the map. Equal priorities come out last in, first out; together with the fixed order
// in which neighbours are visited and the path is read back, this decides among equal-cost paths,
// and both machines of a match must pick the same one.
//
// A search that would outgrow the pool or the 16-bit costs stops and reports no path. The node
// table, the queue and the runs are shared: one search at a time, on the main thread.
#pragma once

#include <cstdint>
#include <vector>

namespace pathing {

struct path_segment {
  int8_t dx;
  int8_t dy;
  uint16_t length;
};

struct astar_node {
  uint16_t item;
  uint16_t sofar;
};

struct astar_run {
  uint16_t x, y;
  uint16_t sofar;
  uint16_t length;
  uint8_t direction;
};

// Direction numbers 0..7: N, NE, E, SE, S, SW, W, NW.
extern const int32_t DirectionDX[8];
extern const int32_t DirectionDY[8];

constexpr uint16_t ASTAR_UNREACHED = 65534;

// Finds a path between two map cells and appends its runs to path; false when either cell is
// outside the map, they are the same cell, or no path exists.
bool pathFind(int sx, int sy, int gx, int gy, std::vector<path_segment>& path);

// In bordered coordinates: the path cost, or -1 without a path. The runs stay in AStarRuns().
int astarRun(int sx, int sy, int gx, int gy);
int astarHeuristic(int x, int y);
const std::vector<astar_run>& AStarRuns();

// Called by pathSetSize with the bordered size.
void astarSetSize(int stride, int rows);

// Figures of the last search, for measurements.
struct astar_stats {
  int peak_queued = 0;
  int cells_popped = 0;
};
const astar_stats& AStarLastStats();
// Searches run since the program started.
uint64_t AStarSearchCount();

}  // namespace pathing
