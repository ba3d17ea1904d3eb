/*
 * Builds and owns one submesh instance per core submesh and passes level of detail, material set
 * and data switches on to all of them.
 */
#include "skeletal/mesh.h"

#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/error.h"
#include "skeletal/model.h"
#include "skeletal/submesh.h"

// The core mesh must not be null, and it is not deleted by the destructor, which frees only the
// instances.
RigMesh::RigMesh(RigCoreMesh* core_mesh) : core_mesh_(core_mesh) {
  submeshes_.reserve(core_mesh_->getVectorCoreSubmesh().size());
  for (RigCoreSubmesh* core : core_mesh_->getVectorCoreSubmesh()) submeshes_.push_back(new RigSubmesh(core));
}

RigMesh::~RigMesh() {
  for (RigSubmesh* s : submeshes_) delete s;
}

RigSubmesh* RigMesh::getSubmesh(int id) const {
  if (id < 0 || id >= getSubmeshCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return nullptr;
  }
  return submeshes_[id];
}

void RigMesh::setLodLevel(float level) {
  for (RigSubmesh* s : submeshes_) s->setLodLevel(level);
}

void RigMesh::setMaterialSet(int set_id) {
  RigCoreModel* core_model = model_ != nullptr ? model_->getCoreModel() : nullptr;
  // Without a model there is no core model to look materials up in, so setModel has to come first.
  if (core_model == nullptr) return;
  for (RigSubmesh* s : submeshes_)
    s->setCoreMaterialId(core_model->getCoreMaterialId(s->getCoreSubmesh()->getCoreMaterialThreadId(), set_id));
}

void RigMesh::disableInternalData() {
  for (RigSubmesh* s : submeshes_) s->disableInternalData();
}
