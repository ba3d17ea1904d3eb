/*
 * Builds and maintains the bind pose of a bone tree, finds bones by id or name, and fits a
 * bounding box to each bone. The skeleton holds the bones and the list of root ids; its whole-tree
 * operations start a subtree walk at each root, and the bone then works on itself and its
 * descendants. Absolute placements flow downwards, each composed from the parent's finished one.
 * Bones therefore have to be added and linked by parent and child ids before state is calculated.
 */
#include "skeletal/coreskeleton.h"

#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/error.h"

// A chain of n bones reaches depth n - 1 at most, so a limit of n never cuts a valid tree short
// and still ends a looped one.
int RigCoreBone::depthLimit() const {
  return core_skeleton_ != nullptr ? core_skeleton_->getCoreBoneCount() : 0;
}

// Child ids can only be resolved through the skeleton, so a bone without one visits just itself.
template <typename Visit>
void RigCoreBone::walk(Visit visit) {
  if (core_skeleton_ == nullptr) {
    visit(*this);
    return;
  }
  RigCoreSkeleton* skeleton = core_skeleton_;
  RigWalkSubtree(
      this, depthLimit(), [](RigCoreBone& b) -> const std::list<int>& { return b.child_ids_; },
      [skeleton](int id) { return skeleton->getCoreBone(id); }, visit);
}

void RigCoreBone::calculateOwnState() {
  RigCoreBone* parent = nullptr;
  // An id the skeleton does not know also gives null, and the bone is then placed as if it were a
  // root.
  if (parent_id_ != -1 && core_skeleton_ != nullptr) parent = core_skeleton_->getCoreBone(parent_id_);
  if (parent == nullptr) {
    translation_absolute_ = translation_;
    rotation_absolute_ = rotation_;
  } else {
    RigComposeWithParent(translation_, rotation_, parent->getTranslationAbsolute(), parent->getRotationAbsolute(),
                         translation_absolute_, rotation_absolute_);
  }
}

// Parent-first order means each bone reads an absolute placement already updated in this walk.
// Started below a root, it relies on the parent's stored placement being current.
void RigCoreBone::calculateState() {
  walk([](RigCoreBone& b) { b.calculateOwnState(); });
}

// Local, absolute and bone-space translations get the same factor, so they stay consistent without
// recalculating state; rotations do not depend on size.
void RigCoreBone::scale(float factor) {
  walk([factor](RigCoreBone& b) {
    b.translation_ *= factor;
    b.translation_absolute_ *= factor;
    b.translation_bone_space_ *= factor;
  });
}

void RigCoreBone::calculateBoundingBox(RigCoreModel* core_model) {
  RigQuaternion q = rotation_bone_space_;
  // The inverse bone-space rotation turns the six axis directions into the space of the mesh
  // vertices, so the planes follow the bone's orientation.
  q.invert();
  const RigVector axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 6; ++i) {
    RigVector n = axes[i];
    n *= q;
    bounding_box_.plane[i].setNormal(n);
  }
  if (core_model != nullptr) {
    for (int m = 0; m < core_model->getCoreMeshCount(); ++m) {
      RigCoreMesh* mesh = core_model->getCoreMesh(m);
      if (mesh == nullptr) continue;
      for (RigCoreSubmesh* sub : mesh->getVectorCoreSubmesh()) {
        if (sub->getSpringCount() != 0) continue;
        for (const RigCoreSubmesh::Vertex& v : sub->getVectorVertex()) {
          for (const RigCoreSubmesh::Influence& inf : v.vectorInfluence) {
            // With weights that sum to 1, at most one bone can pass this test. A vertex weighted
            // 0.6 and 0.4 counts for the first bone only; one split 0.5 and 0.5 counts for
            // neither.
            if (inf.boneId != id_ || inf.weight <= 0.5f) continue;
            for (int p = 0; p < 6; ++p) {
              // A negative result puts the vertex outside this plane, so the plane is moved to it
              // and the vertex is kept as that side's extreme point.
              if (bounding_box_.plane[p].eval(v.position) < 0.0f) {
                bounding_box_.plane[p].setPosition(v.position);
                bounding_position_[p] = v.position;
              }
            }
          }
        }
      }
    }
  }
  bounding_box_precomputed_ = true;
}

// An id outside 0 to 5 leaves the caller's position untouched.
void RigCoreBone::getBoundingData(int plane_id, RigVector& position) const {
  if (plane_id >= 0 && plane_id < 6) position = bounding_position_[plane_id];
}

// The skeleton owns the bones added to it, so a bone must not be deleted elsewhere or added to two
// skeletons.
RigCoreSkeleton::~RigCoreSkeleton() {
  for (RigCoreBone* b : bones_) delete b;
}

// The id is the index the bone lands on, so the third bone added gets 2. The parent id must be set
// beforehand, because it is read here to decide whether the bone is a root.
int RigCoreSkeleton::addCoreBone(RigCoreBone* bone) {
  int id = static_cast<int>(bones_.size());
  bones_.push_back(bone);
  bone->setId(id);
  if (bone->getParentId() == -1) root_ids_.push_back(id);
  mapCoreBoneName(id, bone->getName());
  return id;
}

RigCoreBone* RigCoreSkeleton::getCoreBone(int id) const {
  if (id < 0 || id >= getCoreBoneCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return nullptr;
  }
  return bones_[id];
}

// An unknown name turns into -1, which the id lookup refuses, so the result is null and the error
// is raised in both lookups.
RigCoreBone* RigCoreSkeleton::getCoreBone(const std::string& name) const { return getCoreBone(getCoreBoneId(name)); }

int RigCoreSkeleton::getCoreBoneId(const std::string& name) const {
  auto it = names_.find(name);
  if (it == names_.end()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  return it->second;
}

bool RigCoreSkeleton::mapCoreBoneName(int id, const std::string& name) {
  if (id < 0 || id >= getCoreBoneCount()) return false;
  // A name already in use moves to the new id, while earlier names of the same bone keep working.
  names_[name] = id;
  return true;
}

void RigCoreSkeleton::calculateState() {
  for (int id : root_ids_)
    if (RigCoreBone* b = getCoreBone(id)) b->calculateState();
}

void RigCoreSkeleton::scale(float factor) {
  for (int id : root_ids_)
    if (RigCoreBone* b = getCoreBone(id)) b->scale(factor);
}

void RigCoreSkeleton::calculateBoundingBoxes(RigCoreModel* core_model) {
  for (RigCoreBone* b : bones_) b->calculateBoundingBox(core_model);
}

// Checks the links in two passes: first that ids are in range and parent and child agree, then
// that a walk from the roots covers the bones.
bool RigCoreSkeleton::isHierarchyValid() const {
  int n = getCoreBoneCount();
  std::vector<int> reached(static_cast<std::size_t>(n), 0);
  std::vector<int> pending;
  for (int b = 0; b < n; ++b) {
    int parent = bones_[b]->getParentId();
    if (parent < -1 || parent >= n || parent == b) return false;
    if (parent == -1) pending.push_back(b);
    for (int child : bones_[b]->getListChildId()) {
      if (child < 0 || child >= n || bones_[child]->getParentId() != b) return false;
    }
  }
  // Each bone is listed by its own parent only, so a walk from the roots reaches it once unless
  // a parent lists it twice or the bones form a loop without a root.
  int visited = 0;
  while (!pending.empty()) {
    int b = pending.back();
    pending.pop_back();
    if (reached[b]++ != 0) return false;
    ++visited;
    for (int child : bones_[b]->getListChildId()) pending.push_back(child);
  }
  // Two bones that are each other's parent pass the first loop but give no root, so visited stays
  // 0 instead of 2. A bone missing from its parent's child list also leaves the count short.
  return visited == n;
}
