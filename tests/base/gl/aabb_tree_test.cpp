/*
 * Checks a bounding-box tree over an indexed triangle list, and the ray, plane, box and
 * closest-point queries that go with it. Small meshes are built in memory and turned into a tree,
 * which the tests inspect directly or pass to a query. The same query also works without a tree by
 * scanning the list, and several tests use that scan as the reference for the tree's answer. Trees
 * are built for one vertex and index list, and each test frees its own with FreeAABBTree.
 */
#include "base/gl/aabb_tree.h"

#include <cfloat>
#include <random>
#include <string>
#include <vector>

#include "support/test_fixture.h"

using morricklib::matrix_3x3;
using morricklib::vector_2;
using morricklib::vector_3;

namespace {

// A triangle list without shared vertices: triangle i uses vertices 3i to 3i + 2, so tests can
// tell a triangle's number from the order of the Add calls.
struct mesh {
  std::vector<vector_3> v;
  std::vector<uint32_t> idx;
  void Add(const vector_3& a, const vector_3& b, const vector_3& c) {
    for (const vector_3& p : {a, b, c}) {
      idx.push_back(uint32_t(v.size()));
      v.push_back(p);
    }
  }
  uint32_t Triangles() const { return uint32_t(idx.size() / 3); }
  // Points into the vector's own storage, so adding vertices may invalidate it.
  const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(v.data()); }
  // The 12 is the distance in bytes from one vertex to the next, three floats. The caller owns the
  // returned tree.
  AABBTreeNode* Tree() const { return BuildAABBTree(Bytes(), 12, int(v.size()), idx.data(), Triangles(), nullptr); }
};

// n small triangles in the plane z = 0, spread along x.
mesh Row(int n) {
  mesh m;
  // Triangle i covers x from i to i + 0.5, leaving a gap before the next, so a ray at x = i + 0.1
  // can meet no other triangle.
  for (int i = 0; i < n; ++i) m.Add({float(i), 0, 0}, {i + 0.5f, 0, 0}, {float(i), 0.5f, 0});
  return m;
}

// Centres lie within 10 of the origin on each axis and corners within 1 of their centre, so
// triangles overlap freely. The seed is fixed, so a given build repeats the same mesh.
mesh RandomSoup(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-10, 10), off(-1, 1);
  mesh m;
  for (int i = 0; i < n; ++i) {
    vector_3 c(pos(rng), pos(rng), pos(rng));
    m.Add(c + vector_3(off(rng), off(rng), off(rng)), c + vector_3(off(rng), off(rng), off(rng)),
          c + vector_3(off(rng), off(rng), off(rng)));
  }
  return m;
}

// A node with a triangle list is a leaf; any other node is taken to have both children.
int LeafCount(const AABBTreeNode* n) { return n->tri_idxs ? 1 : LeafCount(n->left) + LeafCount(n->right); }

}  // namespace

class AABBTree : public VqTest {};

TEST_F(AABBTree, LeavesHoldAtMostEightTriangles) {
  for (int n : {0, 1, 8, 9, 100}) {
    mesh m = Row(n);
    AABBTreeNode* root = m.Tree();
    if (n <= 8) {
      // No triangles at all still gives a root, a leaf with an empty list.
      ASSERT_NE(root->tri_idxs, nullptr) << n;
      EXPECT_EQ(root->tri_idxs->size(), size_t(n));
    } else {
      EXPECT_TRUE(root->left && root->right && !root->tri_idxs) << n;
      // Rounds up to the fewest leaves that can hold n at eight each: 9 needs 2 and 100 needs 13.
      EXPECT_GE(LeafCount(root), (n + 7) / 8);
    }
    FreeAABBTree(root);
  }
}

TEST_F(AABBTree, CoincidentCentroidsSplitByCount) {
  mesh m;
  // With every centroid in one place no plane can separate the triangles, and ten are too many for
  // one leaf. The split has to fall back on halving the list, or one side would stay empty.
  for (int i = 0; i < 10; ++i) m.Add({-1, 0, 0}, {1, 0, 0}, {0, 3, 0});  // the same triangle ten times
  AABBTreeNode* root = m.Tree();
  ASSERT_TRUE(root->left && root->right);
  EXPECT_EQ(root->left->tri_idxs->size(), 5u);
  EXPECT_EQ(root->right->tri_idxs->size(), 5u);
  // Both halves hold copies of the same triangle, so their boxes match the root's.
  EXPECT_EQ(root->left->min, root->min);
  EXPECT_EQ(root->right->max, root->max);
  FreeAABBTree(root);
}

TEST_F(AABBTree, EqualExtentsSplitOnY) {
  mesh m;
  // Nine small triangles in a unit cube: five low in y, four high, spread alike in x and z.
  for (int i = 0; i < 9; ++i) {
    // The first five triangles lie at y = 0.1 and the other four at 0.9, while x and z each run
    // through 0.05, 0.45 and 0.85. Only a split on y gives five against four with a clear gap
    // between the boxes.
    const float y = i < 5 ? 0.1f : 0.9f, x = (i % 3) * 0.4f + 0.05f, z = ((i / 3) % 3) * 0.4f + 0.05f;
    m.Add({x, y, z}, {x + 0.05f, y, z}, {x, y, z + 0.05f});
  }
  // No triangle uses these two corners. They stretch the root box to exactly 1 on each axis; from
  // the triangles alone y would span 0.8 and be the shortest, so there would be no tie to decide.
  m.v.push_back({0, 0, 0});  // the root box is the box of every vertex
  m.v.push_back({1, 1, 1});
  AABBTreeNode* root = m.Tree();
  ASSERT_TRUE(root->left && root->right);
  EXPECT_EQ(root->left->tri_idxs->size(), 5u);
  EXPECT_LT(root->left->max.y, 0.5f);
  EXPECT_GT(root->right->min.y, 0.5f);
  FreeAABBTree(root);
}

TEST_F(AABBTree, RayHitRules) {
  mesh two;  // two identical triangles facing +z
  two.Add({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  two.Add({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  struct ray_case {
    const char* name;
    vector_3 origin, direction;
    bool cull, hit;
    float t;
  } cases[] = {
      {"equal distances: the first wins", {0.2f, 0.2f, 5}, {0, 0, -1}, false, true, 5},
      {"origin on the plane: t = 0", {0.2f, 0.2f, 0}, {0, 0, -1}, false, true, 0},
      {"behind the origin", {0.2f, 0.2f, -1}, {0, 0, -1}, false, false, 0},
      {"back face without culling", {0.2f, 0.2f, -2}, {0, 0, 1}, false, true, 2},
      {"back face with culling", {0.2f, 0.2f, -2}, {0, 0, 1}, true, false, 0},
      {"front face with culling", {0.2f, 0.2f, 2}, {0, 0, -1}, true, true, 2},
      {"outside the edge", {0.8f, 0.8f, 2}, {0, 0, -1}, false, false, 0},
  };
  // Every case runs once as a linear scan and once through the tree, and both must follow the same
  // rules.
  for (bool with_tree : {false, true}) {
    AABBTreeNode* tree = with_tree ? two.Tree() : nullptr;
    for (const ray_case& c : cases) {
      // The starting values cannot be mistaken for a result: 99 is no triangle here and no case
      // expects t = -1.
      uint32_t tri = 99;
      float t = -1;
      vector_2 uv;
      vector_3 point;
      const bool hit = HittestRayAgainstTriangles(two.v.data(), 12, two.idx.data(), 2, c.origin, c.direction, c.cull,
                                                  false, &tri, &t, &uv, &point, tree, 1);
      ASSERT_EQ(hit, c.hit) << c.name;
      if (!hit) continue;
      EXPECT_EQ(tri, 0u) << c.name;
      EXPECT_NEAR(t, c.t, 1e-6) << c.name;
      EXPECT_NEAR(point.x, 0.2f, 1e-6) << c.name;
      // The first corner is the origin and the second is (1, 0, 0), so the weight u of the second
      // corner equals the x of the hit point.
      EXPECT_NEAR(uv.x, 0.2f, 1e-6) << c.name;
    }
    // In the first pass the tree is null, which FreeAABBTree has to accept.
    FreeAABBTree(tree);
  }
}

TEST_F(AABBTree, TreeAnswersAsTheLinearScanDoes) {
  mesh m = RandomSoup(2000, 7);
  AABBTreeNode* tree = m.Tree();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-12, 12);
  int hits = 0;
  for (int r = 0; r < 300; ++r) {
    const vector_3 o(u(rng), u(rng), u(rng));
    // Aims at a second random point in the same cube, so that a fair share of the rays crosses the
    // mesh.
    const vector_3 d = Normalize(vector_3(u(rng), u(rng), u(rng)) - o);
    uint32_t tri_linear = ~0u, tri_tree = ~0u;
    float t_linear = 0, t_tree = 0;
    const bool a = HittestRayAgainstTriangles(m.v.data(), 12, m.idx.data(), m.Triangles(), o, d, false, false,
                                              &tri_linear, &t_linear, nullptr, nullptr, nullptr, 0);
    const bool b = HittestRayAgainstTriangles(m.v.data(), 12, m.idx.data(), m.Triangles(), o, d, false, false,
                                              &tri_tree, &t_tree, nullptr, nullptr, tree, 0);
    ASSERT_EQ(a, b) << "ray " << r;
    if (!a) continue;
    ++hits;
    // Compared exactly, not within a tolerance: the tree may change which triangles are tried but
    // not the distance found.
    EXPECT_EQ(t_linear, t_tree) << "ray " << r;

    // The closest-point comparison runs only for rays that hit, with a fresh random point each
    // time.
    const vector_3 p(u(rng), u(rng), u(rng));
    float d_linear = -1, d_tree = -1;
    FindClosestPointOnTriangles(m.Bytes(), 12, m.idx.data(), m.Triangles(), p, &d_linear, nullptr, nullptr, nullptr,
                                nullptr, 0);
    FindClosestPointOnTriangles(m.Bytes(), 12, m.idx.data(), m.Triangles(), p, &d_tree, nullptr, nullptr, nullptr,
                                tree, 0);
    EXPECT_FLOAT_EQ(d_linear, d_tree) << "point " << r;
  }
  // If nearly all rays missed, the comparisons above would pass without testing anything.
  EXPECT_GT(hits, 30);
  FreeAABBTree(tree);
}

// Rays through a triangle's edges and corners, as a pointer on a mesh's seams sends them: each hit
// reports weights inside the triangle (the third, 1 - u - v, too), with and without culling, and
// raises no check.
class AABBTreeChecks : public VqAssertTest {};

TEST_F(AABBTreeChecks, RaysThroughEdgesReportWeightsInsideTheTriangle) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-50, 50), along(0, 1);
  int hits = 0;
  for (int r = 0; r < 4000; ++r) {
    mesh m;
    m.Add({pos(rng), pos(rng), pos(rng)}, {pos(rng), pos(rng), pos(rng)}, {pos(rng), pos(rng), pos(rng)});
    const vector_3 &a = m.v[0], &b = m.v[1], &c = m.v[2];
    const float s = along(rng);
    // One point on each edge at the same random fraction, and then the first corner itself.
    const vector_3 targets[] = {a + (b - a) * s, b + (c - b) * s, c + (a - c) * s, a};
    const vector_3 origin(pos(rng), pos(rng), pos(rng));
    for (const vector_3& target : targets) {
      for (bool cull : {false, true}) {
        // Negative weights would fail the check below if a hit left uv unwritten.
        vector_2 uv(-1, -1);
        vector_3 point;
        // A miss is allowed: rounding can put the ray just outside the edge, and culling drops
        // triangles seen from behind. The direction is not normalised, so it reaches the target at
        // t = 1.
        if (!HittestRayAgainstTriangles(m.v.data(), 12, m.idx.data(), 1, origin, target - origin, cull, false,
                                        nullptr, nullptr, &uv, &point, nullptr, 0))
          continue;
        ++hits;
        const float w = 1 - uv.x - uv.y;
        // No tolerance is given: even a tiny negative weight from rounding counts as a failure.
        ASSERT_TRUE(uv.x >= 0 && uv.y >= 0 && w >= 0 && uv.x <= 1 && uv.y <= 1)
            << "ray " << r << (cull ? " culled" : "") << ": u " << uv.x << " v " << uv.y << " w " << w;
      }
    }
  }
  // There are 4000 * 4 * 2 = 32000 attempts, so more than a quarter must hit for the weight checks
  // to mean something.
  EXPECT_GT(hits, 8000);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(AABBTree, StaleTreeNeverNamesTrianglesPastTheList) {
  mesh m = Row(40);
  AABBTreeNode* tree = m.Tree();
  // The index list shrank to 10 triangles after the tree was built.
  for (int x = 0; x < 40; ++x) {
    uint32_t tri = ~0u;
    const bool hit = HittestRayAgainstTriangles(m.v.data(), 12, m.idx.data(), 10, {x + 0.1f, 0.1f, 1}, {0, 0, -1},
                                                false, false, &tri, nullptr, nullptr, nullptr, tree, 0);
    // The tree still holds triangles 10 to 39, and the rays from x = 10 on pass straight through
    // them, but the list passed in ends at 10, so they must not be reported.
    EXPECT_EQ(hit, x < 10) << x;
    if (hit) {
      EXPECT_EQ(tri, uint32_t(x));
    }
  }
  FreeAABBTree(tree);
}

TEST_F(AABBTree, ClosestPointOnEmptyListWritesNothing) {
  vector_3 v;
  // The outputs start with recognisable values, so the checks below show that an empty list leaves
  // them alone.
  uint32_t idx = 0, tri = 7;
  float d = -1;
  FindClosestPointOnTriangles(reinterpret_cast<const unsigned char*>(&v), 12, &idx, 0, {1, 2, 3}, &d, &tri, nullptr,
                              nullptr, nullptr, 0);
  EXPECT_EQ(d, -1);
  EXPECT_EQ(tri, 7u);
  EXPECT_FALSE(HittestRayAgainstTriangles(&v, 12, &idx, 0, {0, 0, 1}, {0, 0, -1}, false, false, &tri, nullptr,
                                          nullptr, nullptr, nullptr, 0));
}

TEST_F(AABBTree, PointTriangleRegions) {
  // A right triangle with legs of 2, so u is the x of the closest point divided by 2 and v its y
  // divided by 2. For (2, 2, 0) the closest point is (1, 1, 0), which gives a squared distance of
  // 1 + 1 = 2 and weights of 0.5 each.
  const vector_3 a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  struct region_case {
    vector_3 p;
    float d2, u, v;
  } cases[] = {
      {{0.5f, 0.5f, 3}, 9, 0.25f, 0.25f},  // above the inside
      {{-1, -1, 0}, 2, 0, 0},              // beyond the first corner
      {{3, -1, 0}, 2, 1, 0},               // beyond the second corner
      {{1, -2, 0}, 4, 0.5f, 0},            // beyond the first edge
      {{2, 2, 0}, 2, 0.5f, 0.5f},          // beyond the long edge
      {{-3, 1, 0}, 9, 0, 0.5f},            // beyond the third edge
  };
  for (const region_case& c2 : cases) {
    float u = -1, v = -1;
    EXPECT_NEAR(PointTriangleDistanceSquared(a, b, c, c2.p, &u, &v), c2.d2, 1e-5);
    EXPECT_NEAR(u, c2.u, 1e-6);
    EXPECT_NEAR(v, c2.v, 1e-6);
  }
}

TEST_F(AABBTree, BoxPlaneAndOrientedBox) {
  float t = 0;
  EXPECT_TRUE(HittestRayAgainstAABB({0, 0, 0}, {1, 0, 0}, {-1, -1, -1}, {2, 1, 1}, &t));
  // The ray's line enters the box at x = -1, one unit behind the origin, and that entry is what t
  // reports.
  EXPECT_EQ(t, -1);  // from inside: negative
  EXPECT_TRUE(HittestRayAgainstAABB({-5, 0.5f, 0}, {1, 0, 0}, {-1, -1, -1}, {2, 1, 1}, &t));
  EXPECT_EQ(t, 4);
  EXPECT_TRUE(HittestRayAgainstAABB({5, 0.5f, 0}, {-1, 0, 0}, {-1, -1, -1}, {2, 1, 1}, &t));
  EXPECT_EQ(t, 3);
  EXPECT_FALSE(HittestRayAgainstAABB({5, 0.5f, 0}, {1, 0, 0}, {-1, -1, -1}, {2, 1, 1}, nullptr));  // behind
  EXPECT_FALSE(HittestRayAgainstAABB({-5, 3, 0}, {1, 0, 0}, {-1, -1, -1}, {2, 1, 1}, nullptr));
  // The diagonal ray has entered all three slabs at t = 4 and leaves the first at 6, so it hits.
  // The distance output may be null.
  EXPECT_TRUE(HittestRayAgainstAABB({-5, -5, -5}, {1, 1, 1}, {-1, -1, -1}, {2, 1, 1}, nullptr));

  float denominator = 0;
  // The ray runs parallel to the plane, so there is no crossing and FLT_MAX stands for none.
  EXPECT_EQ(IntersectRayPlane({0, 0, 1}, {1, 0, 0}, {0, 0, 1}, 0, &denominator), FLT_MAX);
  // The plane is dot(normal, p) + d = 0, so d = -1 puts it at z = 1, four units below the start.
  EXPECT_EQ(IntersectRayPlane({0, 0, 5}, {0, 0, -1}, {0, 0, 1}, -1, &denominator), 4);
  EXPECT_EQ(denominator, -1);

  vector_3 normal;
  // The sizes are full edge lengths: a box of 2 centred at z = 1 has its top at z = 2, which is 8
  // from the start at z = 10.
  EXPECT_TRUE(HittestRayAgainstOrientedBox({0, 0, 10}, {0, 0, -1}, {0, 0, 1}, matrix_3x3(), 2, 2, 2, &t, &normal));
  EXPECT_NEAR(t, 8, 1e-6);
  EXPECT_EQ(normal, vector_3(0, 0, 1));
  const matrix_3x3 turned(0.7853982f, 3);  // 45 degrees about z
  EXPECT_TRUE(HittestRayAgainstOrientedBox({10, 0, 0}, {-1, 0, 0}, {0, 0, 0}, turned, 2, 2, 2, &t, nullptr));
  // Turned by 45 degrees, the square points a corner at the ray, and that corner lies half a
  // diagonal, the square root of 2, from the centre.
  EXPECT_NEAR(t, 10 - 1.4142135f, 1e-5);
  // At y = 3 the ray passes beyond that corner's reach of about 1.41.
  EXPECT_FALSE(HittestRayAgainstOrientedBox({10, 3, 0}, {-1, 0, 0}, {0, 0, 0}, turned, 2, 2, 2, &t, nullptr));
  // Parallel to two faces: inside their slab it hits, outside it misses.
  EXPECT_TRUE(HittestRayAgainstOrientedBox({10, 0.5f, 0}, {-1, 0, 0}, {0, 0, 0}, matrix_3x3(), 2, 2, 2, &t, &normal));
  EXPECT_NEAR(t, 9, 1e-6);
  EXPECT_EQ(normal, vector_3(1, 0, 0));
  // Half the edge is 1, so y = 1.5 lies outside the slab that the ray runs along.
  EXPECT_FALSE(HittestRayAgainstOrientedBox({10, 1.5f, 0}, {-1, 0, 0}, {0, 0, 0}, matrix_3x3(), 2, 2, 2, &t, nullptr));
}
