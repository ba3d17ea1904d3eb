// Procedural static meshes for the level and its objects: boxes, cylinders and balls gathered into
// one triangle list and written as Wavefront OBJ text (positions, normals, texture coordinates),
// the format the game's simple meshes read. Metres, z up; texture coordinates are in metres times
// the builder's texture scale so that repeating textures keep their size on every face.
#pragma once

#include <string>
#include <vector>

namespace content {

struct vec3 {
  float x = 0, y = 0, z = 0;
};
inline vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 operator*(vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Turns (x, y) about z by `degrees`, counter-clockwise seen from above.
vec3 TurnZ(vec3 v, float degrees);

class shape_builder {
 public:
  explicit shape_builder(float texture_scale = 1.0f) : uv_u_(texture_scale), uv_v_(texture_scale) {}

  // Later faces take texture coordinates from (world - origin) times these scales, so a picture
  // can be laid once over one rug instead of repeating from the world origin.
  void TextureFrame(vec3 origin, float u_scale, float v_scale) {
    uv_origin_ = origin;
    uv_u_ = u_scale;
    uv_v_ = v_scale;
  }

  // Later shapes are turned about z by `degrees` and then moved by `offset`.
  void Place(vec3 offset, float degrees) {
    offset_ = offset;
    turn_ = degrees;
  }

  // An axis-aligned box (in the placed frame); faces pointing along `skip` (-z: 5, +z: 4, -y: 3,
  // +y: 2, -x: 1, +x: 0) can be left out where nothing will ever see them.
  void Box(vec3 lo, vec3 hi, unsigned skip = 0);
  // An upright frustum from the base centre: radii at the bottom and the top, capped ends.
  void Cylinder(vec3 base, float r0, float r1, float height, int sides = 12);
  // An ellipsoid with the given radii.
  void Ball(vec3 centre, vec3 radii, int slices = 12, int stacks = 8);
  // One flat face (counter-clockwise seen from the side its normal points to).
  void Quad(vec3 a, vec3 b, vec3 c, vec3 d);

  bool Empty() const { return triangles_.empty(); }
  void BoundsOf(vec3* lo, vec3* hi) const;
  // OBJ text: fixed four decimals, so the same shapes give the same bytes everywhere.
  std::string ToObj(const std::string& comment) const;

  struct vertex {
    vec3 p, n;
    float u, v;
  };
  const std::vector<vertex>& Vertices() const { return vertices_; }
  const std::vector<int>& Triangles() const { return triangles_; }

 private:
  int Add(vec3 p, vec3 n, float u, float v);
  vec3 Apply(vec3 p) const { return TurnZ(p, turn_) + offset_; }

  vec3 uv_origin_;
  float uv_u_, uv_v_;
  vec3 offset_;
  float turn_ = 0.0f;
  std::vector<vertex> vertices_;
  std::vector<int> triangles_;
};

}  // namespace content
