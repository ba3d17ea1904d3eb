/*
 * Builds, feeds and tears down one posable instance of a core model. The constructor creates the
 * skeleton first and then the parts that take a pointer back to the model. Meshes enter through
 * attachMesh, which checks their ids against the skeleton's bone count before a RigMesh exists, so
 * the per-frame work started by update can index without checks. Attach, detach and lookup all
 * take core mesh ids and share findMesh, which turns such an id into a position in the list of
 * attached meshes.
 */
#include "skeletal/model.h"

#include <new>

#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/error.h"
#include "skeletal/mesh.h"
#include "skeletal/mixer.h"
#include "skeletal/morphtargetmixer.h"
#include "skeletal/physique.h"
#include "skeletal/renderer.h"
#include "skeletal/skeleton.h"
#include "skeletal/springsystem.h"
#include "skeletal/submesh.h"

namespace {

// An empty influence list passes for any bone count, while a count of 0 rejects every influence.
// This is how a model without a skeleton still accepts meshes that no bone moves.
bool BoneIdsValid(const std::vector<RigCoreSubmesh::Influence>& influences, int bone_count) {
  for (const RigCoreSubmesh::Influence& in : influences)
    if (in.boneId < 0 || in.boneId >= bone_count) return false;
  return true;
}

// Skinning, the springs and the drawing code index bones, vertices and texture rows with the
// ids the mesh holds, unchecked and every frame; a mesh is checked once here instead.
bool MeshFitsSkeleton(const RigCoreMesh& mesh, int bone_count) {
  for (const RigCoreMesh::Hardpoint& h : mesh.hardpoints)
    if (!BoneIdsValid(h.influences, bone_count)) return false;
  for (const RigCoreSubmesh* s : mesh.getVectorCoreSubmesh()) {
    if (s == nullptr) return false;
    const int n = s->getVertexCount();
    for (const RigCoreSubmesh::Vertex& v : s->getVectorVertex())
      if (!BoneIdsValid(v.vectorInfluence, bone_count)) return false;
    for (const RigCoreSubmesh::Face& f : s->getVectorFace())
      for (int id : f.vertexId)
        if (id < 0 || id >= n) return false;
    for (const RigCoreSubmesh::Spring& sp : s->getVectorSpring())
      for (int id : sp.vertexId)
        if (id < 0 || id >= n) return false;
    // Physical properties must match the vertex count only when the submesh has springs; without
    // springs their number is not checked.
    if (s->getSpringCount() > 0 && static_cast<int>(s->getVectorPhysicalProperty().size()) != n) return false;
    for (const auto& map : s->getVectorVectorTextureCoordinate())
      if (static_cast<int>(map.size()) != n) return false;
    // An empty tangent set is accepted, but a filled one needs one entry per vertex. Texture
    // coordinate maps above get no such exception.
    for (const auto& set : s->getVectorVectorTangentSpace())
      if (!set.empty() && static_cast<int>(set.size()) != n) return false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(s->getCoreSubMorphTargetCount()); ++i) {
      const RigCoreSubMorphTarget* t = s->getCoreSubMorphTarget(static_cast<int>(i));
      if (t == nullptr || static_cast<int>(t->getVectorBlendVertex().size()) != n) return false;
    }
  }
  return true;
}

}  // namespace

RigModel::RigModel(RigCoreModel* core_model) : core_model_(core_model) {
  RigCoreSkeleton* core_skeleton = core_model_ != nullptr ? core_model_->getCoreSkeleton() : nullptr;
  if (core_skeleton != nullptr)
    skeleton_ = new RigSkeleton(core_skeleton);
  else
    RIG_ERROR(RigError::INVALID_HANDLE);
  mixer_ = new RigMixer(this, 4);
  morph_target_mixer_ = new RigMorphTargetMixer(this);
  physique_ = new RigPhysique(this);
  spring_system_ = new RigSpringSystem(this);
  renderer_ = new RigRenderer(this);
  // Placeholder normals only; getBoundingBox writes the real six on each call.
  for (RigPlane& p : bounding_box_.plane) p.setNormal(RigVector());
}

// The core model is not deleted here, so it stays with whoever supplied it. The mixer goes through
// its virtual destructor, so one installed with setAbstractMixer is destroyed correctly too.
RigModel::~RigModel() {
  for (RigMesh* m : meshes_) delete m;
  meshes_.clear();
  delete renderer_;
  delete spring_system_;
  delete physique_;
  delete mixer_;
  delete morph_target_mixer_;
  delete skeleton_;
}

// Needs a non-null core model and an id in range, which the callers check first. The result
// indexes meshes_, not the core model: if core mesh 5 was attached first, the answer for 5 is 0.
int RigModel::findMesh(int core_mesh_id) const {
  RigCoreMesh* core = core_model_->getVectorCoreMesh()[core_mesh_id];
  for (std::size_t i = 0; i < meshes_.size(); ++i)
    if (meshes_[i]->getCoreMesh() == core) return static_cast<int>(i);
  return -1;
}

bool RigModel::attachMesh(int core_mesh_id) {
  if (core_model_ == nullptr || core_mesh_id < 0 || core_mesh_id >= core_model_->getCoreMeshCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  RigCoreMesh* core = core_model_->getVectorCoreMesh()[core_mesh_id];
  if (core == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  // Attaching twice succeeds without a second RigMesh, so each core mesh has at most one instance
  // and findMesh can stop at its first match.
  if (findMesh(core_mesh_id) >= 0) return true;
  const int bones = skeleton_ != nullptr ? static_cast<int>(skeleton_->getVectorBone().size()) : 0;
  if (!MeshFitsSkeleton(*core, bones)) {
    RIG_ERROR_TEXT(RigError::INVALID_HANDLE, core->getName());
    return false;
  }
  RigMesh* mesh = new (std::nothrow) RigMesh(core);
  if (mesh == nullptr) {
    RIG_ERROR(RigError::MEMORY_ALLOCATION_FAILED);
    return false;
  }
  mesh->setModel(this);
  meshes_.push_back(mesh);
  return true;
}

bool RigModel::detachMesh(int core_mesh_id) {
  if (core_model_ == nullptr || core_mesh_id < 0 || core_mesh_id >= core_model_->getCoreMeshCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  if (core_model_->getVectorCoreMesh()[core_mesh_id] == nullptr) return false;
  int at = findMesh(core_mesh_id);
  if (at < 0) return false;
  delete meshes_[at];
  // Later meshes move down one position, so indices into meshes_ do not survive a detach, nor do
  // pointers to the deleted mesh.
  meshes_.erase(meshes_.begin() + at);
  return true;
}

RigMesh* RigModel::getMesh(int core_mesh_id) const {
  if (core_model_ == nullptr || core_mesh_id < 0 || core_mesh_id >= core_model_->getCoreMeshCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return nullptr;
  }
  if (core_model_->getVectorCoreMesh()[core_mesh_id] == nullptr) return nullptr;
  int at = findMesh(core_mesh_id);
  return at >= 0 ? meshes_[at] : nullptr;
}

RigMixer* RigModel::getMixer() const {
  if (mixer_ == nullptr) return nullptr;
  // This answer is all that justifies the static_cast below: a mixer that returns true must really
  // be a RigMixer.
  if (!mixer_->isDefaultMixer()) {
    RIG_ERROR(RigError::INVALID_MIXER_TYPE);
    return nullptr;
  }
  return static_cast<RigMixer*>(mixer_);
}

void RigModel::update(float delta_time, std::vector<RigAnimationEvent>* events) {
  // With the mixer set to null the remaining parts still run.
  if (mixer_ != nullptr) {
    mixer_->updateAnimation(delta_time);
    mixer_->updateSkeleton(events);
  }
  if (morph_target_mixer_ != nullptr) morph_target_mixer_->update(delta_time);
  if (physique_ != nullptr) physique_->update();
  if (spring_system_ != nullptr) spring_system_->update(delta_time);
}

const RigBoundingBox& RigModel::getBoundingBox(bool precision) {
  const RigVector normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 6; ++i) bounding_box_.plane[i].setNormal(normals[i]);
  if (skeleton_ == nullptr) return bounding_box_;
  // Must precede the loop, which reads the bones' boxes.
  if (precision) skeleton_->calculateBoundingBoxes();

  for (RigBone* bone : skeleton_->getVectorBone()) {
    RigVector points[8];
    int count = 1;
    if (precision && bone->getCoreBone()->isBoundingBoxPrecomputed()) {
      bone->getBoundingBox().computePoints(points);
      count = 8;
    } else {
      // Bones without a precomputed box, or all bones when precision is off, count as a single
      // point.
      points[0] = bone->getTranslationAbsolute();
    }
    // The normals point into the box, so a negative value means the point lies outside and the
    // plane moves out to it. A plane through x = 2 with normal (1,0,0) moves to x = -1 for a point
    // there.
    for (int p = 0; p < count; ++p)
      for (RigPlane& plane : bounding_box_.plane)
        if (plane.eval(points[p]) < 0.0f) plane.setPosition(points[p]);
  }
  return bounding_box_;
}

// Reaches only the meshes attached now; the level is not stored, so a mesh attached later needs
// another call. The two setters below work the same way.
void RigModel::setLodLevel(float level) {
  for (RigMesh* m : meshes_) m->setLodLevel(level);
}

void RigModel::setMaterialSet(int set_id) {
  for (RigMesh* m : meshes_) m->setMaterialSet(set_id);
}

void RigModel::disableInternalData() {
  for (RigMesh* m : meshes_) m->disableInternalData();
}
