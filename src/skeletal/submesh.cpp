/*
 * Builds and updates one model's working copy of a core submesh. The constructor copies positions
 * and normals only when there are springs, and the internal-data flag tells other code whether
 * those vectors are filled. Level of detail keeps a leading run of vertices and faces, and
 * redirects face corners that name dropped vertices.
 */
#include "skeletal/submesh.h"

#include <cstring>

RigSubmesh::RigSubmesh(RigCoreSubmesh* core_submesh) : core_submesh_(core_submesh) {
  // Must come before setLodLevel, which writes faces by index. The full core size also lets the
  // level rise again without resizing.
  faces_.resize(core_submesh_->getVectorFace().size());
  setLodLevel(1.0f);
  core_material_id_ = -1;
  morph_target_weights_.assign(static_cast<std::size_t>(core_submesh_->getCoreSubMorphTargetCount()), 0.0f);

  if (core_submesh_->getSpringCount() > 0) {
    const std::vector<RigCoreSubmesh::Vertex>& core = core_submesh_->getVectorVertex();
    vertices_.resize(core.size());
    normals_.resize(core.size());
    physical_properties_.resize(core.size());
    tangent_spaces_.resize(core_submesh_->getVectorVectorTangentSpace().size());
    for (std::size_t i = 0; i < core.size(); ++i) {
      vertices_[i] = core[i].position;
      physical_properties_[i].position = core[i].position;
      // Equal old and current positions mean the spring system starts with no velocity.
      physical_properties_[i].positionOld = core[i].position;
      normals_[i] = core[i].normal;
    }
    internal_data_ = true;
  }
}

int RigSubmesh::getFaces(int* buffer) const {
  // The buffer needs room for three ints per face in use. The copy relies on a face being exactly
  // three ints.
  if (face_count_ > 0) std::memcpy(buffer, faces_.data(), static_cast<std::size_t>(face_count_) * 3 * sizeof(int));
  return face_count_;
}

void RigSubmesh::disableInternalData() {
  if (!internal_data_) return;
  vertices_.clear();
  normals_.clear();
  tangent_spaces_.clear();
  physical_properties_.clear();
  internal_data_ = false;
}

bool RigSubmesh::enableTangents(int set_id, bool enabled) {
  // The core submesh decides first, so a set id it refuses is never used as an index below.
  if (!core_submesh_->enableTangents(set_id, enabled)) return false;
  if (!internal_data_) return true;
  if (set_id >= static_cast<int>(tangent_spaces_.size())) tangent_spaces_.resize(static_cast<std::size_t>(set_id) + 1);
  std::vector<TangentSpace>& set = tangent_spaces_[set_id];
  if (!enabled) {
    set.clear();
    return true;
  }
  // Sized by vertex count and zeroed first, so vertices without a core tangent still have an
  // entry.
  set.assign(core_submesh_->getVectorVertex().size(), TangentSpace{RigVector(), 0.0f});
  const std::vector<TangentSpace>& core = core_submesh_->getVectorVectorTangentSpace()[set_id];
  for (std::size_t i = 0; i < core.size() && i < set.size(); ++i) set[i] = core[i];
  return true;
}

float RigSubmesh::getMorphTargetWeight(int id) const {
  if (id < 0 || id >= getMorphTargetWeightCount()) return 0.0f;
  return morph_target_weights_[id];
}

void RigSubmesh::setMorphTargetWeight(int id, float weight) {
  if (id < 0 || id >= getMorphTargetWeightCount()) return;
  morph_target_weights_[id] = weight;
}

// What the morph targets leave over: weights 0.25 and 0.5 leave 0.25. It is not clamped, so a sum
// above 1 gives a negative result.
float RigSubmesh::getBaseWeight() const {
  float base = 1.0f;
  for (float w : morph_target_weights_) base -= w;
  return base;
}

// Follows collapse ids until the vertex is in use. The walk is bounded and a chain that leaves
// the vertex range ends on vertex 0, so no face ever names a vertex that is not drawn.
int RigSubmesh::resolveCollapse(int id) const {
  const std::vector<RigCoreSubmesh::Vertex>& core = core_submesh_->getVectorVertex();
  const int n = static_cast<int>(core.size());
  // With 4 of 6 vertices in use, id 5 collapsing to 4 and 4 to 2 ends on 2. A cycle runs out of
  // steps and gives 0.
  for (int steps = 0; id >= vertex_count_ && steps <= n; ++steps) {
    if (id >= n) return 0;
    id = core[id].collapseId;
  }
  return id >= 0 && id < vertex_count_ ? id : 0;
}

void RigSubmesh::setLodLevel(float level) {
  if (!(level >= 0.0f)) level = 0.0f;  // NaN too
  if (level > 1.0f) level = 1.0f;
  const std::vector<RigCoreSubmesh::Vertex>& core = core_submesh_->getVectorVertex();
  const int core_vertices = static_cast<int>(core.size());
  const int core_faces = static_cast<int>(core_submesh_->getVectorFace().size());

  // The fraction is cut off. A count of 40 at level 0.75 collapses 10 vertices, so 100 become 90.
  int collapsed = static_cast<int>(static_cast<float>(core_submesh_->getLodCount()) * (1.0f - level));
  if (collapsed < 0) collapsed = 0;
  if (collapsed > core_vertices) collapsed = core_vertices;
  vertex_count_ = core_vertices - collapsed;

  int faces = core_faces;
  // Each dropped vertex takes its own number of faces with it, and the faces kept are the first
  // ones in the core list.
  for (int v = core_vertices - 1; v >= vertex_count_; --v) faces -= core[v].faceCollapseCount;
  if (faces < 0 || vertex_count_ == 0) faces = 0;
  if (faces > core_faces) faces = core_faces;
  face_count_ = faces;

  const std::vector<RigCoreSubmesh::Face>& core_face = core_submesh_->getVectorFace();
  // Starts from the core faces, not the current ones, so detail lost at a lower level comes back.
  for (int f = 0; f < face_count_; ++f)
    for (int c = 0; c < 3; ++c) faces_[f].vertexId[c] = resolveCollapse(core_face[f].vertexId[c]);
}
