/*
 * Turns weighted animation poses into absolute bone placements, and from those derives bounding
 * planes, extents and line or point lists. A pose goes through clearState, any number of
 * blendState calls, lockState and then calculateState, in that order, as each step uses what the
 * one before left in the bone. RigSkeleton owns the bones, while each bone reads its bind pose
 * from a core bone it does not own and finds its relatives by id through the skeleton. Bounding
 * boxes are computed on demand and kept until the skeleton is cleared or recalculated.
 */
#include "skeletal/skeleton.h"

#include <cmath>

#include "skeletal/coreskeleton.h"

RigBone::RigBone(RigCoreBone* core_bone) : core_bone_(core_bone) { clearState(); }

// A chain of distinct bones cannot be longer than the number of bones, so this bounds the depth of
// a walk.
int RigBone::depthLimit() const {
  return skeleton_ != nullptr ? static_cast<int>(skeleton_->getVectorBone().size()) : 0;
}

// Null means there is no parent to compose with: a root, whose parent id is -1, or a bone not yet
// given a skeleton.
RigBone* RigBone::getParentBone() const {
  if (skeleton_ == nullptr || core_bone_->getParentId() == -1) return nullptr;
  return skeleton_->getBone(core_bone_->getParentId());
}

// The absolute members double as running sums until lockState has read them. The rotation starts
// at all zeros, not at identity, since an identity would count as an extra pose in the sum.
void RigBone::clearState() {
  accumulated_weight_ = 0.0f;
  translation_absolute_.clear();
  rotation_absolute_.set(0.0f, 0.0f, 0.0f, 0.0f);
  ik_weight_ = 0.0f;
}

void RigBone::blendState(float weight, const RigVector& translation, const RigQuaternion& rotation, float ik_weight) {
  translation_absolute_ += translation * weight;
  rotation_absolute_.addWeighted(weight, rotation);
  ik_weight_ += weight * ik_weight;
  accumulated_weight_ += weight;
}

// Divides the sums by the total weight: x = 2 at weight 1 and x = 6 at weight 3 give 20 / 4 = 5.
void RigBone::lockState() {
  // Below 0.2 the bind pose supplies the rest, so a weight of 0.05 ends as one quarter animation
  // and three quarters bind pose. With no blends at all the result is the bind pose and the
  // divisions below never see zero.
  if (accumulated_weight_ < 0.2f) {
    blendState(0.2f - accumulated_weight_, core_bone_->getTranslation(), core_bone_->getRotation(), 0.0f);
    // Set outright because the rounded sum may miss 0.2 slightly.
    accumulated_weight_ = 0.2f;
  }
  translation_ = translation_absolute_ / accumulated_weight_;
  const RigQuaternion& s = rotation_absolute_;
  float len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z + s.w * s.w);
  // Weights that cancel (a negative weight) leave no direction: fall back to the bind rotation.
  if (len > 0.0f && std::isfinite(len))
    rotation_ = RigQuaternion(s.x / len, s.y / len, s.z / len, s.w / len);
  else
    rotation_ = core_bone_->getRotation();
  ik_weight_ = ik_weight_ / accumulated_weight_;
}

template <typename Visit>
void RigBone::walk(Visit visit) {
  // Child ids can only be resolved through a skeleton, so a bone without one is visited alone.
  if (skeleton_ == nullptr) {
    visit(*this);
    return;
  }
  RigSkeleton* skeleton = skeleton_;
  RigWalkSubtree(
      this, depthLimit(), [](RigBone& b) -> const std::list<int>& { return b.core_bone_->getListChildId(); },
      [skeleton](int id) { return skeleton->getBone(id); }, visit);
}

// Reads the parent's absolute values, so the parent has to be placed first.
void RigBone::calculateOwnState() {
  RigBone* parent = getParentBone();
  if (parent == nullptr) {
    translation_absolute_ = translation_;
    rotation_absolute_ = rotation_;
  } else {
    RigComposeWithParent(translation_, rotation_, parent->getTranslationAbsolute(), parent->getRotationAbsolute(),
                         translation_absolute_, rotation_absolute_);
  }
  translation_bone_space_ = core_bone_->getTranslationBoneSpace();
  // Rotate first, then add the absolute position; the other order would rotate that position as
  // well.
  translation_bone_space_ *= rotation_absolute_;
  translation_bone_space_ += translation_absolute_;
  rotation_bone_space_ = core_bone_->getRotationBoneSpace();
  rotation_bone_space_ *= rotation_absolute_;
  transform_matrix_ = rotation_bone_space_;
}

// Places the whole subtree but no ancestors, which must already be up to date.
void RigBone::calculateState() {
  walk([](RigBone& b) { b.calculateOwnState(); });
}

// Changes the relative value only; the absolute placement stays old until calculateState runs.
void RigBone::setTranslation(const RigVector& t) {
  translation_ = t;
  accumulated_weight_ = 1.0f;
}

void RigBone::setRotation(const RigQuaternion& r) {
  rotation_ = r;
  accumulated_weight_ = 1.0f;
}

// Only this bone returns to its bind pose; its descendants keep their relative poses and are moved
// along with it.
void RigBone::setCoreState() {
  translation_ = core_bone_->getTranslation();
  rotation_ = core_bone_->getRotation();
  ik_weight_ = 0.0f;
  accumulated_weight_ = 1.0f;
  calculateState();
}

// Every bone of the subtree takes its bind pose; one walk from here then places them all.
void RigBone::setCoreStateRecursive() {
  walk([](RigBone& b) {
    b.translation_ = b.core_bone_->getTranslation();
    b.rotation_ = b.core_bone_->getRotation();
    b.ik_weight_ = 0.0f;
    b.accumulated_weight_ = 1.0f;
  });
  calculateState();
}

void RigBone::calculateBoundingBox() {
  if (!core_bone_->isBoundingBoxPrecomputed()) return;
  const RigVector axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 6; ++i) {
    RigVector n = axes[i];
    n *= transform_matrix_;
    bounding_box_.plane[i].setNormal(n);
  }
  // Needs all six normals in place, as each point is tested against every plane.
  for (int i = 0; i < 6; ++i) {
    RigVector p;
    core_bone_->getBoundingData(i, p);
    p *= transform_matrix_;
    p += translation_bone_space_;
    for (int j = 0; j < 6; ++j)
      if (bounding_box_.plane[j].eval(p) < 0.0f) bounding_box_.plane[j].setPosition(p);
  }
}

// Bones are created in the order of the core vector. A null core skeleton leaves the list empty.
RigSkeleton::RigSkeleton(RigCoreSkeleton* core_skeleton) : core_skeleton_(core_skeleton) {
  if (core_skeleton_ == nullptr) return;
  bones_.reserve(core_skeleton_->getVectorCoreBone().size());
  for (RigCoreBone* core_bone : core_skeleton_->getVectorCoreBone()) {
    RigBone* bone = new RigBone(core_bone);
    bone->setSkeleton(this);
    bones_.push_back(bone);
  }
}

RigSkeleton::~RigSkeleton() {
  for (RigBone* b : bones_) delete b;
}

void RigSkeleton::clearState() {
  for (RigBone* b : bones_) b->clearState();
  bounding_boxes_computed_ = false;
}

void RigSkeleton::lockState() {
  for (RigBone* b : bones_) b->lockState();
}

// Starting at the roots is enough, since each call covers its subtree. The boxes are then out of
// date.
void RigSkeleton::calculateState() {
  if (core_skeleton_ != nullptr) {
    for (int id : core_skeleton_->getListRootCoreBoneId())
      if (RigBone* b = getBone(id)) b->calculateState();
  }
  bounding_boxes_computed_ = false;
}

void RigSkeleton::calculateBoundingBoxes() {
  if (bounding_boxes_computed_) return;
  for (RigBone* b : bones_) b->calculateBoundingBox();
  bounding_boxes_computed_ = true;
}

// Measures bone origins, not skin. The first bone seeds both corners, so a later value can pass
// only one of them. With no bones, min and max are left unwritten.
void RigSkeleton::getBoneBoundingBox(float* min, float* max) {
  if (!bounding_boxes_computed_) calculateBoundingBoxes();
  if (bones_.empty()) return;
  const RigVector& first = bones_[0]->getTranslationAbsolute();
  min[0] = max[0] = first.x;
  min[1] = max[1] = first.y;
  min[2] = max[2] = first.z;
  for (std::size_t i = 1; i < bones_.size(); ++i) {
    const RigVector& t = bones_[i]->getTranslationAbsolute();
    const float v[3] = {t.x, t.y, t.z};
    for (int c = 0; c < 3; ++c) {
      if (v[c] > max[c])
        max[c] = v[c];
      else if (v[c] < min[c])
        min[c] = v[c];
    }
  }
}

namespace {
// Advances the caller's pointer by three floats, so successive calls fill the buffer without gaps.
void Put(float*& out, const RigVector& v) {
  *out++ = v.x;
  *out++ = v.y;
  *out++ = v.z;
}
}  // namespace

// The buffer needs three floats per bone.
int RigSkeleton::getBonePoints(float* points) const {
  for (const RigBone* b : bones_) Put(points, b->getTranslationAbsolute());
  return static_cast<int>(bones_.size());
}

int RigSkeleton::getBonePointsStatic(float* points) const {
  for (const RigBone* b : bones_) Put(points, b->getCoreBone()->getTranslationAbsolute());
  return static_cast<int>(bones_.size());
}

// Bones without a parent give no line, so a chain of four bones yields three lines, or 18 floats.
int RigSkeleton::getBoneLines(float* lines) const {
  int count = 0;
  for (const RigBone* b : bones_) {
    const RigBone* parent = b->getParentBone();
    if (parent == nullptr) continue;
    Put(lines, parent->getTranslationAbsolute());
    Put(lines, b->getTranslationAbsolute());
    ++count;
  }
  return count;
}

// The pairs match getBoneLines, but both ends come from the core bones, so the current pose has no
// effect.
int RigSkeleton::getBoneLinesStatic(float* lines) const {
  int count = 0;
  for (const RigBone* b : bones_) {
    const RigBone* parent = b->getParentBone();
    if (parent == nullptr) continue;
    Put(lines, parent->getCoreBone()->getTranslationAbsolute());
    Put(lines, b->getCoreBone()->getTranslationAbsolute());
    ++count;
  }
  return count;
}
