// What one model keeps of one core submesh: its morph-target weights, the vertices and faces in
// use at its level of detail, the material of its material set and, when the core submesh has
// springs, a private copy of positions, normals and physical state ("internal data") that the
// physique and the spring system update every frame.
#pragma once

#include <vector>

#include "skeletal/coresubmesh.h"
#include "skeletal/vector.h"

class RigSubmesh {
 public:
  using TangentSpace = RigCoreSubmesh::TangentSpace;
  struct PhysicalProperty {
    RigVector position;
    RigVector positionOld;
    RigVector force;
  };

  explicit RigSubmesh(RigCoreSubmesh* core_submesh);
  RigSubmesh(const RigSubmesh&) = delete;
  RigSubmesh& operator=(const RigSubmesh&) = delete;

  RigCoreSubmesh* getCoreSubmesh() const { return core_submesh_; }
  int getVertexCount() const { return vertex_count_; }
  int getFaceCount() const { return face_count_; }
  // Three vertex ids per face in use; returns the face count.
  int getFaces(int* buffer) const;
  int getCoreMaterialId() const { return core_material_id_; }
  void setCoreMaterialId(int id) { core_material_id_ = id; }

  bool hasInternalData() const { return internal_data_; }
  void disableInternalData();
  bool isTangentsEnabled(int set_id) const { return core_submesh_->isTangentsEnabled(set_id); }
  bool enableTangents(int set_id, bool enabled);

  int getMorphTargetWeightCount() const { return static_cast<int>(morph_target_weights_.size()); }
  // Ids outside the weights read as 0 and are not stored.
  float getMorphTargetWeight(int id) const;
  void setMorphTargetWeight(int id, float weight);
  float getBaseWeight() const;

  void setLodLevel(float level);

  std::vector<RigVector>& getVectorVertex() { return vertices_; }
  std::vector<RigVector>& getVectorNormal() { return normals_; }
  std::vector<std::vector<TangentSpace>>& getVectorVectorTangentSpace() { return tangent_spaces_; }
  std::vector<PhysicalProperty>& getVectorPhysicalProperty() { return physical_properties_; }
  std::vector<float>& getVectorMorphTargetWeight() { return morph_target_weights_; }
  const std::vector<RigCoreSubmesh::Face>& getVectorFace() const { return faces_; }

 private:
  int resolveCollapse(int vertex_id) const;

  RigCoreSubmesh* core_submesh_;
  std::vector<float> morph_target_weights_;
  std::vector<RigVector> vertices_;
  std::vector<RigVector> normals_;
  std::vector<std::vector<TangentSpace>> tangent_spaces_;
  std::vector<RigCoreSubmesh::Face> faces_;
  std::vector<PhysicalProperty> physical_properties_;
  int vertex_count_ = 0;
  int face_count_ = 0;
  int core_material_id_ = -1;
  bool internal_data_ = false;
};
