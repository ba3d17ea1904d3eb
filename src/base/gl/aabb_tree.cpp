// The box tree over a triangle list and the queries that walk it.
//
// A node splits at the middle of its own box along the box's longest axis, by triangle
// centroids; when every centroid falls on one side (coincident or tiny triangles) the run is
// halved by count instead, so building always ends. Leaves hold at most 8 triangles. Ray
// queries visit the left child before the right without pruning by the best distance so far,
// so the answer (nearest, and of equal distances the first in visiting order) does not depend on
// the tree's shape more than that order does.
#include "base/gl/aabb_tree.h"

#include <cfloat>
#include <cmath>
#include <memory>

#include "base/assert.h"
#include "base/profiler.h"

using morricklib::vector_2;
using morricklib::vector_3;

namespace {

// The product is taken in 64 bits because a 32-bit one would wrap on vertex data of 4 GiB or more.
inline const vector_3& Vertex(const unsigned char* vertices, uint32_t stride, uint32_t i) {
  return *reinterpret_cast<const vector_3*>(vertices + uint64_t(i) * stride);
}

inline void Grow(AABBTreeNode* node, const vector_3& p) {
  node->min = vector_3(Min(node->min.x, p.x), Min(node->min.y, p.y), Min(node->min.z, p.z));
  node->max = vector_3(Max(node->max.x, p.x), Max(node->max.y, p.y), Max(node->max.z, p.z));
}

struct build_input {
  const unsigned char* vertices;
  uint32_t stride;
  const uint32_t* indices;
};

// The node's box must be set before the call, since the split is taken from it. The run
// tri_idxs[0, n) is reordered in place and each child gets its own part of it, so one array serves
// the whole recursion; a leaf copies its part, so the array may go once the tree is built.
void BuildNode(const build_input& in, AABBTreeNode* node, uint32_t* tri_idxs, uint32_t n) {
  ASSERT(node && tri_idxs);
  ASSERT(!node->left && !node->right && !node->tri_idxs);
  // An empty mesh also ends here, as a leaf with an empty list; a node with neither list nor
  // children would not pass NodeIsSound.
  if (n <= morricklib::AABB_LEAF_TRIANGLES) {
    node->tri_idxs = new std::vector<uint32_t>(tri_idxs, tri_idxs + n);
    return;
  }
  const vector_3 e = node->max - node->min;
  uint32_t axis;
  // Extents (4, 1, 3) choose x; for a cube no comparison holds and y is taken.
  if (e.y < e.x)
    axis = e.z > e.x ? 2 : 0;
  else
    axis = e.z > e.y ? 2 : 1;
  const float split = node->min[axis] + e[axis] * 0.5f;
  node->left = new AABBTreeNode;
  node->right = new AABBTreeNode;

  // Triangles before i belong left, those after j right, and i to j are still unseen. A triangle
  // sent right swaps places with the one at j, so i stays put to look at the newcomer. The
  // counters are signed because j reaches -1 when all go right.
  int64_t i = 0, j = int64_t(n) - 1;
  while (i <= j) {
    const uint32_t t = tri_idxs[i];
    const vector_3& p = Vertex(in.vertices, in.stride, in.indices[3 * uint64_t(t)]);
    const vector_3& q = Vertex(in.vertices, in.stride, in.indices[3 * uint64_t(t) + 1]);
    const vector_3& r = Vertex(in.vertices, in.stride, in.indices[3 * uint64_t(t) + 2]);
    const float centroid = (q[axis] + p[axis] + r[axis]) / 3.0f;
    AABBTreeNode* side;
    if (centroid < split) {
      side = node->left;
      ++i;
    } else {
      side = node->right;
      tri_idxs[i] = tri_idxs[j];
      tri_idxs[j] = t;
      --j;
    }
    // A box takes in the triangle's three corners, not just its centroid, so the children's boxes
    // may overlap although each triangle goes to one child.
    Grow(side, p);
    Grow(side, q);
    Grow(side, r);
  }
  uint32_t left_count = uint32_t(i);
  // The loop ends with i one past j, so i counts the left side. If either side is empty, its box
  // is still inverted, and halves made by count do not match the boxes grown above; both children
  // therefore take the parent's box. Nine triangles become 4 and 5.
  if (i == 0 || j >= int64_t(n) - 1) {
    node->left->min = node->right->min = node->min;
    node->left->max = node->right->max = node->max;
    left_count = n / 2;
  }
  BuildNode(in, node->left, tri_idxs, left_count);
  BuildNode(in, node->right, tri_idxs + left_count, n - left_count);
}

inline bool NodeIsSound(const AABBTreeNode* node) {
  return (node->left && node->right && !node->tri_idxs) || (!node->left && !node->right && node->tri_idxs);
}

// The query stays const through the recursion while its results change: the best pointers lead to
// the caller's variables, which must outlive the walk and start at ~0u and FLT_MAX.
struct ray_query {
  const unsigned char* vertices;
  uint32_t stride;
  const uint32_t* indices;
  uint32_t triangle_count;
  uint32_t query_number;
  vector_3 origin, direction;
  bool cull, first_hit;
  uint32_t* best;
  float *best_t, *best_u, *best_v;
};

// Tests one triangle; true when the query is over (first-hit mode and a hit that counts).
inline bool TestTriangle(const ray_query& q, uint32_t tri) {
  // Keeps a tree that names triangles past this list from reading beyond the index array.
  if (tri >= q.triangle_count) return false;
  const uint64_t at = 3 * uint64_t(tri);
  float t, u, v;
  if (!IntersectRayTriangle(Vertex(q.vertices, q.stride, q.indices[at]), Vertex(q.vertices, q.stride, q.indices[at + 1]),
                            Vertex(q.vertices, q.stride, q.indices[at + 2]), q.origin, q.direction, &t, &u, &v, q.cull))
    return false;
  // Drops hits behind the origin; written as a negation, it drops a NaN distance too.
  if (!(t >= 0)) return false;
  // Strictly less, so with hits at 5, 3 and 3 the first of the two at 3 stays.
  if (t < *q.best_t) {
    *q.best_t = t;
    *q.best_u = u;
    *q.best_v = v;
    *q.best = tri;
  }
  return q.first_hit;
}

// True means stop, not hit: a nearest-hit walk returns false even after finding triangles, and the
// caller looks at best instead.
bool RayNode(const ray_query& q, AABBTreeNode* node) {
  ASSERT(node);
  if (!node || !HittestRayAgainstAABB(q.origin, q.direction, node->min, node->max, nullptr)) return false;
  node->last_query = q.query_number;
  ASSERT(( node->left && node->right && !node->tri_idxs) || (!node->left && !node->right && node->tri_idxs));
  if (node->tri_idxs) {
    for (uint32_t tri : *node->tri_idxs)
      if (TestTriangle(q, tri)) return true;
    return false;
  }
  if (!NodeIsSound(node)) return false;
  // The || leaves out the right child once a first hit has ended the left; for the nearest hit the
  // left returns false and both are walked.
  return RayNode(q, node->left) || RayNode(q, node->right);
}

struct point_query {
  const unsigned char* vertices;
  uint32_t stride;
  const uint32_t* indices;
  uint32_t triangle_count;
  uint32_t query_number;
  vector_3 point;
  uint32_t* best;
  float *best_d2, *best_u, *best_v;
};

void MeasureTriangle(const point_query& q, uint32_t tri) {
  if (tri >= q.triangle_count) return;
  const uint64_t at = 3 * uint64_t(tri);
  float u, v;
  const float d2 = PointTriangleDistanceSquared(Vertex(q.vertices, q.stride, q.indices[at]),
                                                Vertex(q.vertices, q.stride, q.indices[at + 1]),
                                                Vertex(q.vertices, q.stride, q.indices[at + 2]), q.point, &u, &v);
  if (d2 < *q.best_d2) {
    *q.best_d2 = d2;
    *q.best_u = u;
    *q.best_v = v;
    *q.best = tri;
  }
}

// Unlike the ray walk, this one skips child boxes that cannot beat the best distance so far.
void PointNode(const point_query& q, AABBTreeNode* node) {
  ASSERT(node);
  if (!node) return;
  node->last_query = q.query_number;
  ASSERT(( node->left && node->right && !node->tri_idxs) || (!node->left && !node->right && node->tri_idxs));
  if (node->tri_idxs) {
    for (uint32_t tri : *node->tri_idxs) MeasureTriangle(q, tri);
    return;
  }
  if (!NodeIsSound(node)) return;
  // No triangle is closer than the box around it, so the box distance is a lower bound. With 4 on
  // the left and 9 on the right, the left goes first; if it lowers best_d2 to 6.25, the right is
  // skipped. On a tie the right child goes first.
  const float dl = PointAABBDistanceSquared(q.point, node->left->min, node->left->max, nullptr);
  const float dr = PointAABBDistanceSquared(q.point, node->right->min, node->right->max, nullptr);
  AABBTreeNode* first = dl < dr ? node->left : node->right;
  AABBTreeNode* second = dl < dr ? node->right : node->left;
  const float d_first = dl < dr ? dl : dr, d_second = dl < dr ? dr : dl;
  if (*q.best_d2 > d_first) PointNode(q, first);
  if (*q.best_d2 > d_second) PointNode(q, second);
}

}  // namespace

void ComputeBounds(const vector_3* vertices, uint32_t stride, int count, vector_3* min_out, vector_3* max_out) {
  ASSERT(vertices);
  AABBTreeNode box;
  if (vertices)
    for (int i = 0; i < count; ++i) Grow(&box, Vertex(reinterpret_cast<const unsigned char*>(vertices), stride, uint32_t(i)));
  if (min_out) *min_out = box.min;
  if (max_out) *max_out = box.max;
}

// The caller owns the tree and frees it with FreeAABBTree. Queries need the same vertex and index
// arrays again, as the tree holds no pointer to them.
AABBTreeNode* BuildAABBTree(const unsigned char* vertices, uint32_t stride, int vertex_count, const uint32_t* indices,
                            uint32_t triangle_count, uint32_t* scratch) {
  PROF_ZONE("BuildAABBTree");
  std::unique_ptr<uint32_t[]> temporary;
  uint32_t* tri_idxs = scratch;
  if (!tri_idxs) {
    temporary.reset(new uint32_t[triangle_count ? triangle_count : 1]);
    tri_idxs = temporary.get();
  }
  ASSERT(tri_idxs);
  for (uint32_t i = 0; i < triangle_count; ++i) tri_idxs[i] = i;
  auto* root = new AABBTreeNode;
  ASSERT(root);
  // Must come before BuildNode, which splits the root by this box. It covers all vertex_count
  // vertices, including those no triangle uses.
  ComputeBounds(reinterpret_cast<const vector_3*>(vertices), stride, vertex_count, &root->min, &root->max);
  BuildNode({vertices, stride, indices}, root, tri_idxs, triangle_count);
  return root;
}

void FreeAABBTree(AABBTreeNode* root) {
  if (!root) return;
  FreeAABBTree(root->left);
  FreeAABBTree(root->right);
  delete root->tri_idxs;
  delete root;
}

bool HittestRayAgainstTriangles(const vector_3* vertices, uint32_t stride, const uint32_t* tv_idxs,
                                uint32_t triangle_count, const vector_3& origin, const vector_3& direction,
                                bool cull_back_faces, bool first_hit, uint32_t* triangle_out, float* t_out,
                                vector_2* uv_out, vector_3* point_out, AABBTreeNode* tree, uint32_t query_number) {
  PROF_ZONE("HittestRayAgainstTriangles");
  ASSERT(vertices && tv_idxs);
  if (!vertices || !tv_idxs) return false;
  float best_t = FLT_MAX, u = 0, v = 0;
  uint32_t best = ~0u;
  const ray_query q{reinterpret_cast<const unsigned char*>(vertices), stride, tv_idxs, triangle_count,
                    query_number, origin, direction, cull_back_faces, first_hit, &best, &best_t, &u, &v};
  if (tree) {
    RayNode(q, tree);
  } else {
    for (uint32_t tri = 0; tri < triangle_count; ++tri)
      if (TestTriangle(q, tri)) break;
  }
  if (best == ~0u) return false;
  if (triangle_out) *triangle_out = best;
  if (uv_out) *uv_out = vector_2(u, v);
  if (t_out) *t_out = best_t;
  // The first corner gets what the other two weights leave: u = 0.25 and v = 0.25 give w = 0.5.
  const float w = 1 - u - v;
  ASSERT((w >= 0) && (w <= 1) && (u >= 0) && (u <= 1) && (v >= 0) && (v <= 1));
  if (point_out) {
    const uint64_t at = 3 * uint64_t(best);
    *point_out = w * Vertex(q.vertices, stride, tv_idxs[at]) + u * Vertex(q.vertices, stride, tv_idxs[at + 1]) +
                 v * Vertex(q.vertices, stride, tv_idxs[at + 2]);
  }
  return true;
}

void FindClosestPointOnTriangles(const unsigned char* vertices, uint32_t stride, const uint32_t* indices,
                                 uint32_t triangle_count, const vector_3& point, float* distance_out,
                                 uint32_t* triangle_out, vector_2* uv_out, vector_3* closest_out, AABBTreeNode* tree,
                                 uint32_t query_number) {
  PROF_ZONE("FindClosestPointOnTriangles");
  if (!vertices || !indices) return;
  float best_d2 = FLT_MAX, u = 0, v = 0;
  uint32_t near_tri_idx = ~0u;
  const point_query q{vertices, stride, indices, triangle_count, query_number, point, &near_tri_idx, &best_d2, &u, &v};
  if (tree) {
    PointNode(q, tree);
  } else {
    for (uint32_t tri = 0; tri < triangle_count; ++tri) MeasureTriangle(q, tri);
  }
  ASSERT(near_tri_idx != ~0u);
  if (near_tri_idx == ~0u) return;
  // The search compares squared distances, which keep the same order, so one root for the winner
  // is enough.
  if (distance_out) *distance_out = std::sqrt(best_d2);
  if (triangle_out) *triangle_out = near_tri_idx;
  if (uv_out) *uv_out = vector_2(u, v);
  const float w = 1 - u - v;
  ASSERT((w >= -1e-6) && (w <= 1+1e-6) && (u >= -1e-6) && (u <= 1+1e-6) && (v >= -1e-6) && (v <= 1+1e-6));
  if (closest_out) {
    const uint64_t at = 3 * uint64_t(near_tri_idx);
    *closest_out = w * Vertex(vertices, stride, indices[at]) + u * Vertex(vertices, stride, indices[at + 1]) +
                   v * Vertex(vertices, stride, indices[at + 2]);
  }
}
