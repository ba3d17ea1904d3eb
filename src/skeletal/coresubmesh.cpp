/*
 * Stores a submesh's vertices, faces, texture maps, springs and morph targets, and derives
 * tangents from them. Sizes are set first, after which the setters overwrite single elements and
 * return false for an index outside the current sizes. Enabling tangents for a map reads the
 * positions, normals, faces and texture coordinates present at that moment, so those must be
 * filled in before it. Later changes to them do not update the tangents until they are enabled
 * again.
 */
#include "skeletal/coresubmesh.h"

#include <cmath>

// Every entry is reset to a default vertex, so calling this again discards earlier blend data. A
// count of 0 is accepted and empties the target.
bool RigCoreSubMorphTarget::reserve(int count) {
  if (count < 0) return false;
  blend_vertices_.assign(static_cast<std::size_t>(count), BlendVertex());
  return true;
}

bool RigCoreSubMorphTarget::setBlendVertex(int id, const BlendVertex& vertex) {
  if (id < 0 || id >= static_cast<int>(blend_vertices_.size())) return false;
  blend_vertices_[id] = vertex;
  return true;
}

// Morph targets handed to the submesh are owned by it and end with it.
RigCoreSubmesh::~RigCoreSubmesh() {
  for (RigCoreSubMorphTarget* t : morph_targets_) delete t;
}

// Negative counts are taken as 0: a count never reaches here unchecked from a file, and a
// negative one converted to size_t would ask for the whole address space.
bool RigCoreSubmesh::reserve(int vertex_count, int map_count, int face_count, int spring_count) {
  std::size_t v = vertex_count > 0 ? static_cast<std::size_t>(vertex_count) : 0;
  std::size_t m = map_count > 0 ? static_cast<std::size_t>(map_count) : 0;
  std::size_t f = face_count > 0 ? static_cast<std::size_t>(face_count) : 0;
  std::size_t s = spring_count > 0 ? static_cast<std::size_t>(spring_count) : 0;

  vertices_.reserve(v);
  vertices_.resize(v);
  // Only newly added maps start as disabled; a map that existed before keeps its flag, which
  // decides below whether its tangent list is sized or emptied.
  tangents_enabled_.resize(m, false);
  tangent_spaces_.resize(m);
  texture_coordinates_.resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    texture_coordinates_[i].reserve(v);
    texture_coordinates_[i].resize(v);
    if (tangents_enabled_[i]) {
      tangent_spaces_[i].reserve(v);
      tangent_spaces_[i].resize(v);
    } else {
      tangent_spaces_[i].clear();
    }
  }
  faces_.reserve(f);
  faces_.resize(f);
  springs_.reserve(s);
  springs_.resize(s);
  // Physical properties are stored per vertex, not per spring, and are sized only when the submesh
  // has springs.
  if (s > 0) {
    physical_properties_.reserve(v);
    physical_properties_.resize(v);
  }
  return true;
}

// Each triangle adds a tangent to its three corners, and the sums are normalized at the end,
// giving a vertex the average direction of its faces. Enabling again starts from zero, so nothing
// is counted twice. Disabling frees no other map's data.
bool RigCoreSubmesh::enableTangents(int map_id, bool enabled) {
  if (map_id < 0 || map_id >= static_cast<int>(tangents_enabled_.size())) return false;
  tangents_enabled_[map_id] = enabled;
  std::vector<TangentSpace>& spaces = tangent_spaces_[map_id];
  if (!enabled) {
    spaces.clear();
    return true;
  }
  spaces.assign(vertices_.size(), TangentSpace{RigVector(), 1.0f});
  for (const Face& f : faces_) {
    // The three calls rotate the corners because only the first vertex passed receives a tangent.
    updateTangentVector(f.vertexId[0], f.vertexId[1], f.vertexId[2], map_id);
    updateTangentVector(f.vertexId[1], f.vertexId[2], f.vertexId[0], map_id);
    updateTangentVector(f.vertexId[2], f.vertexId[0], f.vertexId[1], map_id);
  }
  for (TangentSpace& t : spaces) t.tangent.normalize();
  return true;
}

bool RigCoreSubmesh::isTangentsEnabled(int map_id) const {
  if (map_id < 0 || map_id >= static_cast<int>(tangents_enabled_.size())) return false;
  return tangents_enabled_[map_id];
}

// Adds to vertex a the direction in which u grows across the triangle a, b, c, made perpendicular
// to a's normal.
void RigCoreSubmesh::updateTangentVector(int a, int b, int c, int map_id) {
  const std::vector<TextureCoordinate>& tc = texture_coordinates_[map_id];
  int n = static_cast<int>(vertices_.size());
  // Faces set by hand may name vertices that do not exist; such a corner adds nothing.
  if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n) return;
  if (a >= static_cast<int>(tc.size()) || b >= static_cast<int>(tc.size()) || c >= static_cast<int>(tc.size()))
    return;
  double du1 = static_cast<double>(tc[b].u) - tc[a].u;
  double dv1 = static_cast<double>(tc[b].v) - tc[a].v;
  double du2 = static_cast<double>(tc[c].u) - tc[a].u;
  double dv2 = static_cast<double>(tc[c].v) - tc[a].v;
  // prod1 is the determinant of the two texture edges and prod2 is its negative. With edges (1, 0)
  // and (0, 1) they are 1 and -1, so x is 1, y is 0 and the tangent is simply e1.
  double prod1 = du1 * dv2 - du2 * dv1;
  double prod2 = du2 * dv1 - dv2 * du1;
  // Texture corners that lie on one line, or nearly so, give no usable direction and would lead to
  // a division by about zero.
  if (std::fabs(prod1) < 1e-6 || std::fabs(prod2) < 1e-6) return;
  float x = static_cast<float>(dv2 / prod1);
  float y = static_cast<float>(dv1 / prod2);
  RigVector e1 = vertices_[b].position - vertices_[a].position;
  RigVector e2 = vertices_[c].position - vertices_[a].position;
  RigVector t = e1 * x + e2 * y;
  const RigVector& normal = vertices_[a].normal;
  // Removes the part of t along the normal, which assumes a normal of unit length.
  float k = t * normal;
  t -= normal * k;
  // Unit length here makes each face count equally at the vertex, whatever its size.
  t.normalize();
  tangent_spaces_[map_id][a].tangent += t;
}

// Takes ownership of the target and returns its index, the id that getCoreSubMorphTarget expects.
int RigCoreSubmesh::addCoreSubMorphTarget(RigCoreSubMorphTarget* target) {
  morph_targets_.push_back(target);
  return static_cast<int>(morph_targets_.size()) - 1;
}

RigCoreSubMorphTarget* RigCoreSubmesh::getCoreSubMorphTarget(int id) const {
  if (id < 0 || id >= static_cast<int>(morph_targets_.size())) return nullptr;
  return morph_targets_[id];
}

void RigCoreSubmesh::scale(float factor) {
  for (Vertex& v : vertices_) v.position *= factor;
  float off = std::fabs(factor - 1.0f);
  // Springs survive only a change of up to about a tenth: a factor of 1.05 keeps them, 0.5 drops
  // them with their physical properties. Without springs the submesh also starts to count in the
  // bones' bounding boxes.
  if (!springs_.empty() && off > 0.1f) {
    springs_.clear();
    physical_properties_.clear();
  }
}

bool RigCoreSubmesh::setVertex(int vertex_id, const Vertex& vertex) {
  if (vertex_id < 0 || vertex_id >= getVertexCount()) return false;
  vertices_[vertex_id] = vertex;
  return true;
}

bool RigCoreSubmesh::setTextureCoordinate(int vertex_id, int map_id, const TextureCoordinate& coordinate) {
  // The map is checked first because the vertex index is then tested against that map's own list.
  if (map_id < 0 || map_id >= static_cast<int>(texture_coordinates_.size())) return false;
  std::vector<TextureCoordinate>& map = texture_coordinates_[map_id];
  if (vertex_id < 0 || vertex_id >= static_cast<int>(map.size())) return false;
  map[vertex_id] = coordinate;
  return true;
}

bool RigCoreSubmesh::setTangentSpace(int vertex_id, int map_id, const RigVector& tangent, float cross_factor) {
  if (vertex_id < 0 || vertex_id >= getVertexCount()) return false;
  if (map_id < 0 || map_id >= static_cast<int>(tangent_spaces_.size())) return false;
  // A disabled map has an empty tangent list, so writing by vertex index would run past its end.
  if (!tangents_enabled_[map_id]) return false;
  tangent_spaces_[map_id][vertex_id] = TangentSpace{tangent, cross_factor};
  return true;
}

bool RigCoreSubmesh::setFace(int face_id, const Face& face) {
  if (face_id < 0 || face_id >= getFaceCount()) return false;
  faces_[face_id] = face;
  return true;
}

bool RigCoreSubmesh::setSpring(int spring_id, const Spring& spring) {
  if (spring_id < 0 || spring_id >= getSpringCount()) return false;
  springs_[spring_id] = spring;
  return true;
}

bool RigCoreSubmesh::setPhysicalProperty(int vertex_id, const PhysicalProperty& property) {
  // Tested against the property list rather than the vertex count, since that list stays empty in
  // a submesh reserved without springs.
  if (vertex_id < 0 || vertex_id >= static_cast<int>(physical_properties_.size())) return false;
  physical_properties_[vertex_id] = property;
  return true;
}
