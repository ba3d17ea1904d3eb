// Rays and points against triangle meshes: a tree of axis-aligned boxes over a triangle list,
// the nearest-hit ray cast through it (or through every triangle when there is no tree), and the
// closest point on the mesh. Meshes are a vertex array (three floats at a byte stride) and an
// index array of three vertex indices per triangle; the tree keeps triangle numbers only and
// never copies the caller's arrays. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math2d.h"
#include "base/math3d.h"

namespace morricklib {

struct AABBTreeNode {
  vector_3 min{3.402823466e+38f, 3.402823466e+38f, 3.402823466e+38f};
  vector_3 max{-3.402823466e+38f, -3.402823466e+38f, -3.402823466e+38f};
  AABBTreeNode* left = nullptr;
  AABBTreeNode* right = nullptr;
  std::vector<uint32_t>* tri_idxs = nullptr;  // a leaf's triangles
  uint32_t last_query = 0;                    // the last query that visited the node
};

// Triangles per leaf at most.
constexpr uint32_t AABB_LEAF_TRIANGLES = 8;

}  // namespace morricklib

using morricklib::AABBTreeNode;

void ComputeBounds(const morricklib::vector_3* vertices, uint32_t stride, int count, morricklib::vector_3* min_out,
                   morricklib::vector_3* max_out);

// Builds the tree over triangle_count triangles. scratch, when given, holds triangle_count
// entries and is overwritten.
AABBTreeNode* BuildAABBTree(const unsigned char* vertices, uint32_t stride, int vertex_count, const uint32_t* indices,
                            uint32_t triangle_count, uint32_t* scratch);
// Frees a tree's nodes and leaf lists.
void FreeAABBTree(AABBTreeNode* root);

// The nearest hit at a distance of at least 0 (the first found of equal distances); in first-hit
// mode the first hit found at all. Leaves may only name triangles below triangle_count.
bool HittestRayAgainstTriangles(const morricklib::vector_3* vertices, uint32_t stride, const uint32_t* indices,
                                uint32_t triangle_count, const morricklib::vector_3& origin,
                                const morricklib::vector_3& direction, bool cull_back_faces, bool first_hit,
                                uint32_t* triangle_out, float* t_out, morricklib::vector_2* uv_out,
                                morricklib::vector_3* point_out, AABBTreeNode* tree, uint32_t query_number);

// Whether the ray meets the box; *t_out gets the entry distance, negative from inside.
bool HittestRayAgainstAABB(const morricklib::vector_3& origin, const morricklib::vector_3& direction,
                           const morricklib::vector_3& min, const morricklib::vector_3& max, float* t_out);

// Outputs are written only when a triangle was found.
void FindClosestPointOnTriangles(const unsigned char* vertices, uint32_t stride, const uint32_t* indices,
                                 uint32_t triangle_count, const morricklib::vector_3& point, float* distance_out,
                                 uint32_t* triangle_out, morricklib::vector_2* uv_out,
                                 morricklib::vector_3* closest_out, AABBTreeNode* tree, uint32_t query_number);

// Möller-Trumbore; u and v weigh the second and third corners. t may be negative.
bool IntersectRayTriangle(const morricklib::vector_3& V0, const morricklib::vector_3& V1,
                          const morricklib::vector_3& V2, const morricklib::vector_3& origin,
                          const morricklib::vector_3& direction, float* t_out, float* u_out, float* v_out,
                          bool cull_back_faces);
// Distance along the ray to the plane n.x + d = 0; FLT_MAX when the ray runs parallel to it.
float IntersectRayPlane(const morricklib::vector_3& origin, const morricklib::vector_3& direction,
                        const morricklib::vector_3& normal, float d, float* denominator_out);
// A box with its centre, axes (the columns of axes) and full sizes; tests the whole line.
bool HittestRayAgainstOrientedBox(const morricklib::vector_3& origin, const morricklib::vector_3& direction,
                                  const morricklib::vector_3& centre, const morricklib::matrix_3x3& axes,
                                  float size_x, float size_y, float size_z, float* t_out,
                                  morricklib::vector_3* normal_out);
float PointAABBDistanceSquared(const morricklib::vector_3& point, float min_x, float max_x, float min_y, float max_y,
                               float min_z, float max_z, morricklib::vector_3* closest_out);
float PointAABBDistanceSquared(const morricklib::vector_3& point, const morricklib::vector_3& min,
                               const morricklib::vector_3& max, morricklib::vector_3* closest_out);
// Squared distance to the triangle; the closest point is V0 + u (V1 - V0) + v (V2 - V0).
float PointTriangleDistanceSquared(const morricklib::vector_3& V0, const morricklib::vector_3& V1,
                                   const morricklib::vector_3& V2, const morricklib::vector_3& point, float* u_out,
                                   float* v_out);
