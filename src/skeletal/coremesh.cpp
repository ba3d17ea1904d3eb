/*
 * Implements a mesh that owns its submeshes, can turn another mesh into a morph target of itself,
 * and reports the highest bone it needs. Two free functions translate between a hardpoint's name,
 * its index across a list of meshes, and the hardpoint itself; they must walk the list in the same
 * way for the indices to agree.
 */
#include "skeletal/coremesh.h"

#include <algorithm>

#include "skeletal/error.h"

RigCoreMesh::~RigCoreMesh() {
  for (RigCoreSubmesh* s : submeshes_) delete s;
}

int RigCoreMesh::addCoreSubmesh(RigCoreSubmesh* submesh) {
  submeshes_.push_back(submesh);
  return static_cast<int>(submeshes_.size()) - 1;
}

RigCoreSubmesh* RigCoreMesh::getCoreSubmesh(int id) const {
  if (id < 0 || id >= getCoreSubmeshCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return nullptr;
  }
  return submeshes_[id];
}

void RigCoreMesh::scale(float factor) {
  for (RigCoreSubmesh* s : submeshes_) s->scale(factor);
}

// Copies the other mesh's positions and normals into one new target per submesh, pairing submeshes
// by position in the list. The other mesh is only read and stays the caller's.
int RigCoreMesh::addAsMorphTarget(RigCoreMesh* other) {
  if (other == nullptr || other->getCoreSubmeshCount() != getCoreSubmeshCount() || submeshes_.empty()) {
    RIG_ERROR(RigError::INTERNAL);
    return -1;
  }
  // Taken before anything is added, so it is the index the new target gets in the first submesh:
  // with 2 targets present, the result is 2.
  int id = submeshes_[0]->getCoreSubMorphTargetCount();
  // All vertex counts are compared before the first target is added, so a mismatch leaves this
  // mesh unchanged.
  for (std::size_t i = 0; i < submeshes_.size(); ++i) {
    if (submeshes_[i]->getVertexCount() != other->submeshes_[i]->getVertexCount()) {
      RIG_ERROR(RigError::INTERNAL);
      return -1;
    }
  }
  for (std::size_t i = 0; i < submeshes_.size(); ++i) {
    const std::vector<RigCoreSubmesh::Vertex>& vertices = other->submeshes_[i]->getVectorVertex();
    RigCoreSubMorphTarget* target = new RigCoreSubMorphTarget;
    if (!target->reserve(static_cast<int>(vertices.size()))) {
      delete target;
      return -1;
    }
    for (std::size_t v = 0; v < vertices.size(); ++v) {
      if (!target->setBlendVertex(static_cast<int>(v), {vertices[v].position, vertices[v].normal})) {
        delete target;
        return -1;
      }
    }
    submeshes_[i]->addCoreSubMorphTarget(target);
  }
  return id;
}

int RigCoreMesh::getHighestBoneId() const {
  int highest = -1;
  for (const Hardpoint& h : hardpoints)
    for (const RigCoreSubmesh::Influence& inf : h.influences) highest = std::max(highest, inf.boneId);
  for (const RigCoreSubmesh* s : submeshes_)
    for (const RigCoreSubmesh::Vertex& v : s->getVectorVertex())
      for (const RigCoreSubmesh::Influence& inf : v.vectorInfluence) highest = std::max(highest, inf.boneId);
  return highest;
}

int RigFindHardpointIndex(const std::vector<RigCoreMesh*>& meshes, const std::string& name) {
  int index = 0;
  for (const RigCoreMesh* mesh : meshes) {
    // A null mesh takes up no indices, here and in RigGetHardpoint. Emptying a mesh slot therefore
    // shifts the indices of hardpoints in later meshes.
    if (mesh == nullptr) continue;
    for (const RigCoreMesh::Hardpoint& h : mesh->hardpoints) {
      if (h.name == name) return index;
      ++index;
    }
  }
  return -1;
}

const RigCoreMesh::Hardpoint* RigGetHardpoint(const std::vector<RigCoreMesh*>& meshes, int index) {
  if (index < 0) return nullptr;
  for (const RigCoreMesh* mesh : meshes) {
    if (mesh == nullptr) continue;
    if (index < static_cast<int>(mesh->hardpoints.size())) return &mesh->hardpoints[index];
    // Makes the index relative to the next mesh. With meshes of 3 and 2 hardpoints, index 4
    // becomes 1 and picks the second mesh's last one.
    index -= static_cast<int>(mesh->hardpoints.size());
  }
  return nullptr;
}
