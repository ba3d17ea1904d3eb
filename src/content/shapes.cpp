/*
 * Collects boxes, cylinders and ellipsoids as vertices and triangle indices and writes them out as
 * Wavefront OBJ text. Every vertex passes through Add, which applies the builder's current
 * placement, turn and texture scale, so these settings affect only what is added after they are
 * set. Triangles run counter-clockwise seen from outside, and new shapes must keep to that to face
 * the same way as their normals.
 */
#include "content/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace content {

namespace {

constexpr float Pi = 3.14159265358979f;

vec3 Cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
vec3 Unit(vec3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0 ? v * (1.0f / l) : v;
}

// "-0.0000" and "0.0000" are the same number; write one of them.
void Number(std::string* out, float v) {
  char buffer[32];
  // The limit is half of the last printed digit, so it catches the values that would round to
  // zero.
  if (std::fabs(v) < 0.00005f) v = 0.0f;
  snprintf(buffer, sizeof buffer, " %.4f", double(v));
  *out += buffer;
}

}  // namespace

// Positive angles turn x towards y: (1, 0, 0) by 90 degrees gives (0, 1, 0).
vec3 TurnZ(vec3 v, float degrees) {
  if (degrees == 0.0f) return v;
  const float a = degrees * Pi / 180.0f, c = std::cos(a), s = std::sin(a);
  return {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
}

int shape_builder::Add(vec3 p, vec3 n, float u, float v) {
  vertices_.push_back({Apply(p), TurnZ(n, turn_), u * uv_u_, v * uv_v_});
  return int(vertices_.size()) - 1;
}

// The normal comes from the first three corners, so the fourth must lie in their plane, and the
// order a, b, c, d decides which side is the front.
void shape_builder::Quad(vec3 a, vec3 b, vec3 c, vec3 d) {
  const vec3 n = Unit(Cross(b - a, c - a));
  // Texture coordinates from the two world axes the face lies along most.
  auto uv = [&](vec3 p, float* u, float* v) {
    // Coordinates come from the placed position, not the shape's own, so a texture runs on across
    // neighbouring faces that share the same origin and scale.
    const vec3 w = TurnZ(p, turn_) + offset_ - uv_origin_;
    if (std::fabs(n.z) > 0.7f) {
      *u = w.x;
      *v = w.y;
    } else {
      const vec3 nw = TurnZ(n, turn_);
      *u = std::fabs(nw.x) > std::fabs(nw.y) ? w.y : w.x;
      *v = w.z;
    }
  };
  int i[4];
  const vec3 corners[4] = {a, b, c, d};
  for (int k = 0; k < 4; ++k) {
    float u, v;
    uv(corners[k], &u, &v);
    // The normal goes in unturned because Add turns it; passing the turned one would rotate it
    // twice.
    i[k] = Add(corners[k], n, u, v);
  }
  triangles_.insert(triangles_.end(), {i[0], i[1], i[2], i[0], i[2], i[3]});
}

void shape_builder::Box(vec3 lo, vec3 hi, unsigned skip) {
  // Bits 0 to 5 stand for +x, -x, +y, -y, +z and -z, so a skip of 48 leaves out top and bottom.
  auto skipped = [&](int face) { return (skip >> face) & 1u; };
  const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
  if (!skipped(0)) Quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1});
  if (!skipped(1)) Quad({x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1});
  if (!skipped(2)) Quad({x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1});
  if (!skipped(3)) Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1});
  if (!skipped(4)) Quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1});
  if (!skipped(5)) Quad({x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0});
}

void shape_builder::Cylinder(vec3 base, float r0, float r1, float height, int sides) {
  // The side normals lean up by the amount the radius shrinks per unit of height: 0.5 to 0.25 over
  // a height of 1 gives 0.25. The height must not be zero.
  const float slope = (r0 - r1) / height;
  for (int k = 0; k < sides; ++k) {
    const float a0 = 2 * Pi * float(k) / float(sides), a1 = 2 * Pi * float(k + 1) / float(sides);
    const vec3 d0{std::cos(a0), std::sin(a0), 0}, d1{std::cos(a1), std::sin(a1), 0};
    const vec3 n0 = Unit({d0.x, d0.y, slope}), n1 = Unit({d1.x, d1.y, slope});
    const vec3 top{0, 0, height};
    const float u0 = float(k) / float(sides), u1 = float(k + 1) / float(sides);
    // Each side adds ten vertices of its own: four for the wall and three for each cap. Walls and
    // caps cannot share them, because their normals differ at the rim.
    const int a = Add(base + d0 * r0, n0, u0, 0), b = Add(base + d1 * r0, n1, u1, 0);
    const int c = Add(base + top + d1 * r1, n1, u1, height), d = Add(base + top + d0 * r1, n0, u0, height);
    triangles_.insert(triangles_.end(), {a, b, c, a, c, d});
    // Caps: fans about the centre.
    const int ct = Add(base + top, {0, 0, 1}, 0, 0);
    const int t0 = Add(base + top + d0 * r1, {0, 0, 1}, d0.x * r1, d0.y * r1);
    const int t1 = Add(base + top + d1 * r1, {0, 0, 1}, d1.x * r1, d1.y * r1);
    triangles_.insert(triangles_.end(), {ct, t0, t1});
    const int cb = Add(base, {0, 0, -1}, 0, 0);
    const int b0 = Add(base + d0 * r0, {0, 0, -1}, d0.x * r0, d0.y * r0);
    const int b1 = Add(base + d1 * r0, {0, 0, -1}, d1.x * r0, d1.y * r0);
    triangles_.insert(triangles_.end(), {cb, b1, b0});
  }
}

void shape_builder::Ball(vec3 centre, vec3 radii, int slices, int stacks) {
  const int base = int(vertices_.size());
  for (int s = 0; s <= stacks; ++s) {
    const float beta = Pi * float(s) / float(stacks);
    // The last column repeats the first one's positions so that u can reach 1 at the seam instead
    // of running backwards across the final slice.
    for (int k = 0; k <= slices; ++k) {
      const float phi = 2 * Pi * float(k) / float(slices);
      const vec3 unit{std::sin(beta) * std::cos(phi), std::sin(beta) * std::sin(phi), std::cos(beta)};
      // Dividing by the radii gives the true normal of a stretched ball, which a scaled position
      // would not. All three radii must be non-zero.
      const vec3 n = Unit({unit.x / radii.x, unit.y / radii.y, unit.z / radii.z});
      Add(centre + vec3{unit.x * radii.x, unit.y * radii.y, unit.z * radii.z}, n, float(k) / float(slices),
          float(s) / float(stacks));
    }
  }
  for (int s = 0; s < stacks; ++s)
    for (int k = 0; k < slices; ++k) {
      const int a0 = base + s * (slices + 1) + k, a1 = a0 + 1, b0 = a0 + slices + 1, b1 = b0 + 1;
      // At each pole a whole row of vertices falls on one point, so the triangle with two corners
      // there has no area and is left out. With 8 slices and 4 stacks this leaves 48 triangles.
      if (s != 0) triangles_.insert(triangles_.end(), {a0, b0, a1});
      if (s != stacks - 1) triangles_.insert(triangles_.end(), {a1, b0, b1});
    }
}

// With no vertices the low corner stays above the high one, which tells an empty shape from a
// small one.
void shape_builder::BoundsOf(vec3* lo, vec3* hi) const {
  *lo = {1e30f, 1e30f, 1e30f};
  *hi = {-1e30f, -1e30f, -1e30f};
  for (const vertex& v : vertices_) {
    lo->x = std::min(lo->x, v.p.x), lo->y = std::min(lo->y, v.p.y), lo->z = std::min(lo->z, v.p.z);
    hi->x = std::max(hi->x, v.p.x), hi->y = std::max(hi->y, v.p.y), hi->z = std::max(hi->z, v.p.z);
  }
}

std::string shape_builder::ToObj(const std::string& comment) const {
  std::string out = "# " + comment + "\n";
  out.reserve(vertices_.size() * 90 + triangles_.size() * 12);
  for (const vertex& v : vertices_) {
    out += "v";
    Number(&out, v.p.x), Number(&out, v.p.y), Number(&out, v.p.z);
    out += "\nvn";
    Number(&out, v.n.x), Number(&out, v.n.y), Number(&out, v.n.z);
    out += "\nvt";
    Number(&out, v.u), Number(&out, v.v);
    out += "\n";
  }
  char buffer[160];
  for (size_t t = 0; t + 2 < triangles_.size(); t += 3) {
    // OBJ counts from 1. One index serves position, texture and normal alike because the loop
    // above writes one of each per vertex.
    const int a = triangles_[t] + 1, b = triangles_[t + 1] + 1, c = triangles_[t + 2] + 1;
    snprintf(buffer, sizeof buffer, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
    out += buffer;
  }
  return out;
}

}  // namespace content
