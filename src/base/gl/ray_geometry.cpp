// The primitive tests the ray and closest-point queries are made of.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/gl/aabb_tree.h"

using morricklib::matrix_3x3;
using morricklib::vector_3;

bool IntersectRayTriangle(const vector_3& V0, const vector_3& V1, const vector_3& V2, const vector_3& origin,
                          const vector_3& direction, float* t_out, float* u_out, float* v_out, bool cull_back_faces) {
  constexpr float EPSILON = 1e-6f;
  const vector_3 edge1 = V1 - V0, edge2 = V2 - V0;
  const vector_3 pvec = CrossProduct(direction, edge2);
  const float det = DotProduct(edge1, pvec);
  const vector_3 tvec = origin - V0;
  float t, u, v;
  if (cull_back_faces) {
    if (det < EPSILON) return false;
    u = DotProduct(tvec, pvec);
    if (u < 0 || u > det) return false;
    const vector_3 qvec = CrossProduct(tvec, edge1);
    v = DotProduct(direction, qvec);
    if (v < 0 || u + v > det) return false;
    const float inv = 1.0f / det;
    t = DotProduct(edge2, qvec) * inv;
    u *= inv;
    v *= inv;
  } else {
    if (det > -EPSILON && det < EPSILON) return false;
    const float inv = 1.0f / det;
    u = DotProduct(tvec, pvec) * inv;
    if (u < 0 || u > 1) return false;
    const vector_3 qvec = CrossProduct(tvec, edge1);
    v = DotProduct(direction, qvec) * inv;
    if (v < 0 || u + v > 1) return false;
    t = DotProduct(edge2, qvec) * inv;
  }
  // A ray through an edge passes the tests above exactly, yet the division and 1 - u - v round
  // on their own: the weights are put back inside the triangle so that the third, 1 - u - v,
  // is never below 0 either.
  u = std::min(std::max(u, 0.0f), 1.0f);
  v = std::min(std::max(v, 0.0f), 1.0f - u);
  if (t_out) *t_out = t;
  if (u_out) *u_out = u;
  if (v_out) *v_out = v;
  return true;
}

bool HittestRayAgainstAABB(const vector_3& origin, const vector_3& direction, const vector_3& min, const vector_3& max,
                           float* t_out) {
  // The overlap test of Mahovsky and Wyvill with Plücker coordinates. Its eight ray classes
  // (by the signs of the direction, zero counting as positive) are mirror images of one another,
  // so each axis with a negative direction is mirrored and the all-positive class decides.
  float o[3] = {origin.x, origin.y, origin.z};
  float d[3] = {direction.x, direction.y, direction.z};
  float lo[3] = {min.x, min.y, min.z};
  float hi[3] = {max.x, max.y, max.z};
  for (int a = 0; a < 3; ++a) {
    if (d[a] < 0) {
      o[a] = -o[a];
      d[a] = -d[a];
      const float l = lo[a];
      lo[a] = -hi[a];
      hi[a] = -l;
    }
  }
  // Beyond the box on a side the ray moves away from.
  if (o[0] > hi[0] || o[1] > hi[1] || o[2] > hi[2]) return false;
  const float xa = lo[0] - o[0], ya = lo[1] - o[1], za = lo[2] - o[2];
  const float xb = hi[0] - o[0], yb = hi[1] - o[1], zb = hi[2] - o[2];
  const float i = d[0], j = d[1], k = d[2];
  if (i * ya - j * xb > 0 || i * yb - j * xa < 0 || i * za - k * xb > 0 || i * zb - k * xa < 0 ||
      j * za - k * yb > 0 || j * zb - k * ya < 0)
    return false;
  if (t_out) {
    // Entry distance: the latest of the per-axis entries (axes the ray does not move along set
    // no entry). In mirrored space the entry face is always the low one.
    float t = -FLT_MAX;
    for (int a = 0; a < 3; ++a)
      if (d[a] > 0) t = std::fmax(t, (lo[a] - o[a]) / d[a]);
    *t_out = t;
  }
  return true;
}

float IntersectRayPlane(const vector_3& origin, const vector_3& direction, const vector_3& normal, float d,
                        float* denominator_out) {
  const float denominator = DotProduct(direction, normal);
  if (denominator_out) *denominator_out = denominator;
  if (std::fabs(denominator) <= 1e-6f) return FLT_MAX;
  return -(DotProduct(origin, normal) + d) / denominator;
}

bool HittestRayAgainstOrientedBox(const vector_3& origin, const vector_3& direction, const vector_3& centre,
                                  const matrix_3x3& axes, float size_x, float size_y, float size_z, float* t_out,
                                  vector_3* normal_out) {
  const float half[3] = {size_x * 0.5f, size_y * 0.5f, size_z * 0.5f};
  float t_near = -FLT_MAX, t_far = FLT_MAX;
  for (int k = 0; k < 6; ++k) {
    const int axis = k / 2;
    const vector_3 n = axes.GetColumn(uint32_t(axis)) * ((k & 1) ? 1.0f : -1.0f);
    float denominator = 0;
    const float d = half[axis] - DotProduct(n, centre);
    const float t = IntersectRayPlane(origin, direction, n, d, &denominator);
    if (t == FLT_MAX) {
      // Parallel to this face: inside its slab the face sets no limit, outside it the line misses.
      if (DotProduct(origin, n) + d < 0) return false;
      continue;
    }
    if (denominator >= 0) {
      if (t > t_near) {
        t_near = t;
        if (normal_out) *normal_out = -n;
      }
    } else if (t < t_far) {
      t_far = t;
    }
  }
  if (t_out) *t_out = t_near;
  return t_far - t_near > 1e-6f;
}

float PointAABBDistanceSquared(const vector_3& point, float min_x, float max_x, float min_y, float max_y, float min_z,
                               float max_z, vector_3* closest_out) {
  const float p[3] = {point.x, point.y, point.z};
  const float lo[3] = {min_x, min_y, min_z}, hi[3] = {max_x, max_y, max_z};
  float c[3], d2 = 0;
  for (int a = 0; a < 3; ++a) {
    c[a] = p[a];
    if (p[a] < lo[a]) {
      d2 += (lo[a] - p[a]) * (lo[a] - p[a]);
      c[a] = lo[a];
    } else if (p[a] > hi[a]) {
      d2 += (p[a] - hi[a]) * (p[a] - hi[a]);
      c[a] = hi[a];
    }
  }
  if (closest_out) *closest_out = vector_3(c[0], c[1], c[2]);
  return d2;
}

float PointAABBDistanceSquared(const vector_3& point, const vector_3& min, const vector_3& max, vector_3* closest_out) {
  return PointAABBDistanceSquared(point, min.x, max.x, min.y, max.y, min.z, max.z, closest_out);
}

namespace {

// The closest point of segment a-b: parameter in [0, 1].
float SegmentParameter(const vector_3& a, const vector_3& b, const vector_3& p) {
  const vector_3 ab = b - a;
  const float len2 = Length2(ab);
  if (len2 <= 0) return 0;
  float s = DotProduct(p - a, ab) / len2;
  return s < 0 ? 0 : (s > 1 ? 1 : s);
}

}  // namespace

float PointTriangleDistanceSquared(const vector_3& V0, const vector_3& V1, const vector_3& V2, const vector_3& point,
                                   float* u_out, float* v_out) {
  // Regions of the parameter plane (s along E0, t along E1), after Eberly.
  const vector_3 E0 = V1 - V0, E1 = V2 - V0, diff = V0 - point;
  const float a00 = DotProduct(E0, E0), a01 = DotProduct(E0, E1), a11 = DotProduct(E1, E1);
  const float b0 = DotProduct(diff, E0), b1 = DotProduct(diff, E1);
  const float det = std::fabs(a00 * a11 - a01 * a01);
  float s = a01 * b1 - a11 * b0, t = a01 * b0 - a00 * b1;
  if (!(det > 1e-20f * (a00 * a11 + 1e-30f))) {
    // Degenerate triangle: the nearest of its three edges.
    const float s0 = SegmentParameter(V0, V1, point), s1 = SegmentParameter(V0, V2, point);
    const float s2 = SegmentParameter(V1, V2, point);
    const float d0 = DistanceSquared(V0 + E0 * s0, point), d1 = DistanceSquared(V0 + E1 * s1, point);
    const float d2 = DistanceSquared(V1 + (V2 - V1) * s2, point);
    if (d0 <= d1 && d0 <= d2) {
      s = s0, t = 0;
    } else if (d1 <= d2) {
      s = 0, t = s1;
    } else {
      s = 1 - s2, t = s2;
    }
  } else if (s + t <= det) {
    if (s < 0) {
      if (t < 0) {  // region 4
        if (b0 < 0) {
          t = 0;
          s = -b0 >= a00 ? 1 : -b0 / a00;
        } else {
          s = 0;
          t = b1 >= 0 ? 0 : (-b1 >= a11 ? 1 : -b1 / a11);
        }
      } else {  // region 3
        s = 0;
        t = b1 >= 0 ? 0 : (-b1 >= a11 ? 1 : -b1 / a11);
      }
    } else if (t < 0) {  // region 5
      t = 0;
      s = b0 >= 0 ? 0 : (-b0 >= a00 ? 1 : -b0 / a00);
    } else {  // region 0
      const float inv = 1.0f / det;
      s *= inv;
      t *= inv;
    }
  } else if (s < 0) {  // region 2
    const float tmp0 = a01 + b0, tmp1 = a11 + b1;
    if (tmp1 > tmp0) {
      const float numer = tmp1 - tmp0, denom = a00 - 2 * a01 + a11;
      s = numer >= denom ? 1 : numer / denom;
      t = 1 - s;
    } else {
      s = 0;
      t = tmp1 <= 0 ? 1 : (b1 >= 0 ? 0 : -b1 / a11);
    }
  } else if (t < 0) {  // region 6
    const float tmp0 = a01 + b1, tmp1 = a00 + b0;
    if (tmp1 > tmp0) {
      const float numer = tmp1 - tmp0, denom = a00 - 2 * a01 + a11;
      t = numer >= denom ? 1 : numer / denom;
      s = 1 - t;
    } else {
      t = 0;
      s = tmp1 <= 0 ? 1 : (b0 >= 0 ? 0 : -b0 / a00);
    }
  } else {  // region 1
    const float numer = a11 + b1 - a01 - b0;
    if (numer <= 0) {
      s = 0;
    } else {
      const float denom = a00 - 2 * a01 + a11;
      s = numer >= denom ? 1 : numer / denom;
    }
    t = 1 - s;
  }
  if (u_out) *u_out = s;
  if (v_out) *v_out = t;
  return DistanceSquared(V0 + E0 * s + E1 * t, point);
}
