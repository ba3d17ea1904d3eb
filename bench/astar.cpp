// Path queries per second on a 200 x 200 grid with furniture-like obstacles and a few stamped
// characters: our bucket-queue A* (pathing::pathFind) beside Boost Graph's astar_search on the
// same cost layer, the same step costs (2c straight, 3c diagonal, c of the cell left), the same
// heuristic and the same endpoint pairs. Both must agree on every cost; the counters report the
// peak queue size against the 32703-item pool and the peak cost against the 16-bit limit.
// BM_ShortHop times a hop of a few cells on open floor at several map sizes: its cost should
// follow the cells the search explores, not the size of the map.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <algorithm>
#include <random>
#include <vector>

#include "object/subsystems/pathing/pathing_astar.h"
#include "object/subsystems/pathing/pathing_map.h"

namespace {

constexpr int W = 200, H = 200;

struct query {
  int sx, sy, gx, gy;
};

struct stamp {
  int x, y;
  float facing;
};

struct grid {
  std::vector<uint8_t> cells;  // the static layer as loaded
  std::vector<stamp> stamps;   // characters standing on it
  std::vector<uint8_t> cost;   // the cost layer, W*H, after dilation and stamps
  std::vector<query> queries;
};

// The pathing layers are global; every benchmark loads the map it measures.
void Install(const grid& m) {
  pathing::pathSetCharacterSize(3);
  pathing::pathSetCharacterVersusCharacterSize(3);
  pathSetSize(W, H);
  pathSetMapChar(W, H, m.cells.data());
  for (const stamp& s : m.stamps) pathing::pathSetCharacterFacing(s.x, s.y, s.facing);
}

int ReferenceHeuristic(int x, int y, int gx, int gy) {
  const int dx = std::abs(x - gx), dy = std::abs(y - gy);
  return 2 * std::max(dx, dy) + std::min(dx, dy);
}

// Loads the map into the pathing layers once and keeps its cost layer and reachable pairs.
const grid& Grid() {
  static grid g = [] {
    grid m;
    std::mt19937 rng(11);
    std::vector<uint8_t>& cells = m.cells;
    cells.assign(size_t(W * H), 1);
    // Slow carpets and blocking furniture of a few cells to a few metres.
    for (int i = 0; i < 160; ++i) {
      const int w = 2 + int(rng() % 14), h = 2 + int(rng() % 14), x0 = int(rng() % W), y0 = int(rng() % H);
      const uint8_t v = i % 4 == 0 ? uint8_t(2 + rng() % 6) : 0;
      for (int y = y0; y < std::min(H, y0 + h); ++y)
        for (int x = x0; x < std::min(W, x0 + w); ++x) cells[size_t(y * W + x)] = v;
    }
    Install(m);
    for (int i = 0; i < 25; ++i) {
      const int x = int(rng() % W), y = int(rng() % H);
      if (!internalMcostTest(x, y)) continue;
      m.stamps.push_back({x, y, float(rng() % 628) / 100.0f});
      pathing::pathSetCharacterFacing(x, y, m.stamps.back().facing);
    }
    int w = 0, h = 0;
    uint8_t* copy = pathing::pathCopyMap(&w, &h);
    m.cost.assign(copy, copy + size_t(w * h));
    free(copy);
    std::vector<pathing::path_segment> path;
    while (m.queries.size() < 256) {
      const query q{int(rng() % W), int(rng() % H), int(rng() % W), int(rng() % H)};
      if (!internalMcostTest(q.sx, q.sy) || !internalMcostTest(q.gx, q.gy)) continue;
      path.clear();
      if (pathing::pathFind(q.sx, q.sy, q.gx, q.gy, path)) m.queries.push_back(q);
    }
    return m;
  }();
  return g;
}

int PathCost(const std::vector<pathing::path_segment>& path, int x, int y) {
  const grid& g = Grid();
  int cost = 0;
  for (const pathing::path_segment& s : path)
    for (int i = 0; i < s.length; ++i) {
      cost += (s.dx && s.dy ? 3 : 2) * g.cost[size_t(y * W + x)];
      x += s.dx;
      y += s.dy;
    }
  return cost;
}

void BM_PathFind(benchmark::State& state) {
  const grid& g = Grid();
  Install(g);
  std::vector<pathing::path_segment> path;
  size_t i = 0;
  int peak_queue = 0, peak_cost = 0;
  int64_t popped = 0;
  for (auto _ : state) {
    const query& q = g.queries[i++ % g.queries.size()];
    path.clear();
    benchmark::DoNotOptimize(pathing::pathFind(q.sx, q.sy, q.gx, q.gy, path));
    peak_queue = std::max(peak_queue, pathing::AStarLastStats().peak_queued);
    popped += pathing::AStarLastStats().cells_popped;
  }
  for (const query& q : g.queries) {
    path.clear();
    pathing::pathFind(q.sx, q.sy, q.gx, q.gy, path);
    peak_cost = std::max(peak_cost, PathCost(path, q.sx, q.sy));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["queries/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cells/s"] = benchmark::Counter(double(popped), benchmark::Counter::kIsRate);
  state.counters["peak_queue_of_32703"] = peak_queue;
  state.counters["peak_cost_of_65533"] = peak_cost;
}
BENCHMARK(BM_PathFind);

using graph_t = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                      boost::property<boost::edge_weight_t, int>>;
using vertex_t = boost::graph_traits<graph_t>::vertex_descriptor;

const graph_t& Graph() {
  static graph_t graph = [] {
    const grid& g = Grid();
    graph_t gr(size_t(W * H));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int c = g.cost[size_t(y * W + x)];
        if (!c) continue;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((!dx && !dy) || nx < 0 || ny < 0 || nx >= W || ny >= H || !g.cost[size_t(ny * W + nx)]) continue;
            boost::add_edge(vertex_t(y * W + x), vertex_t(ny * W + nx), (dx && dy ? 3 : 2) * c, gr);
          }
      }
    return gr;
  }();
  return graph;
}

struct found_goal {};

struct goal_visitor : boost::default_astar_visitor {
  vertex_t goal;
  explicit goal_visitor(vertex_t g) : goal(g) {}
  void examine_vertex(vertex_t u, const graph_t&) {
    if (u == goal) throw found_goal();
  }
};

struct octile : boost::astar_heuristic<graph_t, int> {
  int gx, gy;
  octile(int x, int y) : gx(x), gy(y) {}
  int operator()(vertex_t v) const { return ReferenceHeuristic(int(v) % W, int(v) / W, gx, gy); }
};

int BoostQuery(const graph_t& gr, const query& q, std::vector<vertex_t>& pred, std::vector<int>& dist) {
  const vertex_t start = vertex_t(q.sy * W + q.sx), goal = vertex_t(q.gy * W + q.gx);
  try {
    boost::astar_search(gr, start, octile(q.gx, q.gy),
                        boost::visitor(goal_visitor(goal))
                            .predecessor_map(boost::make_iterator_property_map(pred.begin(),
                                                                               boost::get(boost::vertex_index, gr)))
                            .distance_map(boost::make_iterator_property_map(dist.begin(),
                                                                            boost::get(boost::vertex_index, gr))));
  } catch (found_goal&) {
    return dist[goal];
  }
  return -1;
}

void BM_BoostAstar(benchmark::State& state) {
  const grid& g = Grid();
  const graph_t& gr = Graph();
  Install(g);
  std::vector<vertex_t> pred(boost::num_vertices(gr));
  std::vector<int> dist(boost::num_vertices(gr));
  // Both searches must find the same cheapest costs.
  std::vector<pathing::path_segment> path;
  for (const query& q : g.queries) {
    path.clear();
    pathing::pathFind(q.sx, q.sy, q.gx, q.gy, path);
    if (BoostQuery(gr, q, pred, dist) != PathCost(path, q.sx, q.sy)) {
      state.SkipWithError("path costs differ");
      return;
    }
  }
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(BoostQuery(gr, g.queries[i++ % g.queries.size()], pred, dist));
  state.SetItemsProcessed(state.iterations());
  state.counters["queries/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoostAstar);

// A walk of a few metres across an open room on maps of growing size (1000 is about the tallest
// map the grid holds). The endpoints sit in the middle, away from the border.
void BM_ShortHop(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<uint8_t> floor(size_t(n) * size_t(n), 1);
  pathing::pathSetCharacterSize(3);
  pathing::pathSetCharacterVersusCharacterSize(3);
  pathSetSize(n, n);
  pathSetMapChar(n, n, floor.data());
  const int cx = n / 2, cy = n / 2;
  const query hops[] = {{cx, cy, cx + 6, cy + 3}, {cx, cy, cx - 4, cy + 5}, {cx + 2, cy - 3, cx - 5, cy - 1}};
  std::vector<pathing::path_segment> path;
  size_t i = 0;
  int64_t popped = 0;
  for (auto _ : state) {
    const query& q = hops[i++ % 3];
    path.clear();
    if (!pathing::pathFind(q.sx, q.sy, q.gx, q.gy, path)) {
      state.SkipWithError("no path across an open floor");
      return;
    }
    popped += pathing::AStarLastStats().cells_popped;
  }
  state.counters["cells_popped/query"] = double(popped) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_ShortHop)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
