// Ray casts per second against a 100k-triangle height field: through the box tree, and by
// testing every triangle.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/gl/aabb_tree.h"

using morricklib::vector_3;

namespace {

// Measures ray hit tests and tree building on one shared mesh. Field() makes the vertices,
// indices, tree and rays on its first call, and the benchmarks then read that same copy. Cast
// takes the rays in turn, and the two ray benchmarks differ only in whether it passes the tree or
// null.
struct field {
  std::vector<vector_3> v;
  std::vector<uint32_t> idx;
  AABBTreeNode* tree = nullptr;
  std::vector<vector_3> origins, directions;
};

// 250 x 200 cells of two triangles each: 100,000 triangles over 250 x 200 units.
const field& Field() {
  static field f = [] {
    field m;
    const int nx = 250, ny = 200;
    for (int y = 0; y <= ny; ++y)
      for (int x = 0; x <= nx; ++x)
        m.v.emplace_back(float(x), float(y), 3.0f * std::sin(x * 0.11f) * std::cos(y * 0.07f));
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        // A vertex row holds nx + 1 = 251 points, so cell x=2, y=1 has a=253, b=254, c=504, d=505;
        // its two triangles share the diagonal a-d.
        const uint32_t a = uint32_t(y * (nx + 1) + x), b = a + 1, c = a + uint32_t(nx + 1), d = c + 1;
        m.idx.insert(m.idx.end(), {a, b, d, a, d, c});
      }
    m.tree = BuildAABBTree(reinterpret_cast<const unsigned char*>(m.v.data()), 12, int(m.v.size()), m.idx.data(),
                           uint32_t(m.idx.size() / 3), nullptr);
    // Slanted rays from above, as a camera or a mouse pick sees a level.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> px(0, 250), py(0, 200), slope(-0.5f, 0.5f);
    // Starts at height 20 clear the field's peak of 3. A ray drifts at most 0.5 sideways per unit
    // of drop on each axis, 11.5 units by height -3, so only rays starting near the border can
    // miss.
    for (int i = 0; i < 1024; ++i) {
      m.origins.emplace_back(px(rng), py(rng), 20.0f);
      m.directions.push_back(Normalize(vector_3(slope(rng), slope(rng), -1)));
    }
    return m;
  }();
  return f;
}

void Cast(benchmark::State& state, bool with_tree) {
  const field& f = Field();
  const uint32_t triangles = uint32_t(f.idx.size() / 3);
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    float t = 0;
    hits += HittestRayAgainstTriangles(f.v.data(), 12, f.idx.data(), triangles, f.origins[i], f.directions[i], false,
                                       false, nullptr, &t, nullptr, nullptr, with_tree ? f.tree : nullptr, 0);
    benchmark::DoNotOptimize(t);
    i = (i + 1) % f.origins.size();
  }
  state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // The share covers the rays cast, so a run shorter than 1024 iterations samples just the first
  // ones.
  state.counters["hit share"] = double(hits) / double(state.iterations());
}

void BM_RayThroughTree(benchmark::State& state) { Cast(state, true); }
void BM_RayLinearScan(benchmark::State& state) { Cast(state, false); }

void BM_BuildTree(benchmark::State& state) {
  const field& f = Field();
  for (auto _ : state) {
    AABBTreeNode* tree = BuildAABBTree(reinterpret_cast<const unsigned char*>(f.v.data()), 12, int(f.v.size()),
                                       f.idx.data(), uint32_t(f.idx.size() / 3), nullptr);
    // Freed inside the timed loop, so the result includes the release.
    FreeAABBTree(tree);
  }
}

}  // namespace

BENCHMARK(BM_RayThroughTree);
BENCHMARK(BM_RayLinearScan);
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
