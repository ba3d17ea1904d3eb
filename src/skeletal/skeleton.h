// A model's own posed skeleton. Per frame: clearState, blendState once per sampled track,
// lockState (weights below 0.2 are topped up with the bind pose), calculateState from the roots.
#pragma once

#include <vector>

#include "skeletal/boundingbox.h"
#include "skeletal/matrix.h"
#include "skeletal/quaternion.h"
#include "skeletal/vector.h"

class RigCoreBone;
class RigCoreSkeleton;
class RigSkeleton;

// The core bone and skeleton are held as raw pointers and no destructor is declared, so destroying
// a bone frees neither. Both have to outlive every use the bone makes of them.
class RigBone {
 public:
  explicit RigBone(RigCoreBone* core_bone);

  RigCoreBone* getCoreBone() const { return core_bone_; }
  // The constructor receives only the core bone, so the link to the skeleton defaults to null and
  // has to be supplied through this call.
  void setSkeleton(RigSkeleton* skeleton) { skeleton_ = skeleton; }
  RigBone* getParentBone() const;

  void clearState();
  void blendState(float weight, const RigVector& translation, const RigQuaternion& rotation, float ik_weight);
  void lockState();
  // Both walk the bone's whole subtree.
  void calculateState();

  void setTranslation(const RigVector& t);
  void setRotation(const RigQuaternion& r);
  // These getters return references into the bone, not copies. A reference kept across a later
  // state change reads the new pose, so copy the value when two poses must be compared.
  const RigVector& getTranslation() const { return translation_; }
  const RigQuaternion& getRotation() const { return rotation_; }
  const RigVector& getTranslationAbsolute() const { return translation_absolute_; }
  const RigQuaternion& getRotationAbsolute() const { return rotation_absolute_; }
  const RigVector& getTranslationBoneSpace() const { return translation_bone_space_; }
  const RigQuaternion& getRotationBoneSpace() const { return rotation_bone_space_; }
  const RigMatrix& getTransformMatrix() const { return transform_matrix_; }
  const RigBoundingBox& getBoundingBox() const { return bounding_box_; }
  float getIkWeight() const { return ik_weight_; }
  float getAccumulatedWeight() const { return accumulated_weight_; }

  void setCoreState();
  void setCoreStateRecursive();
  void calculateBoundingBox();

 private:
  void calculateOwnState();
  // The template has no body here, so it can be instantiated only where its definition is visible.
  template <typename Visit>
  void walk(Visit visit);
  int depthLimit() const;

  RigVector translation_bone_space_;
  RigMatrix transform_matrix_;
  RigVector translation_;
  RigQuaternion rotation_;
  float ik_weight_ = 0.0f;
  RigCoreBone* core_bone_;
  RigSkeleton* skeleton_ = nullptr;
  float accumulated_weight_ = 0.0f;
  RigVector translation_absolute_;
  RigQuaternion rotation_absolute_;
  RigQuaternion rotation_bone_space_;
  RigBoundingBox bounding_box_;
};

class RigSkeleton {
 public:
  explicit RigSkeleton(RigCoreSkeleton* core_skeleton);
  ~RigSkeleton();
  // A copy would hold the same raw bone pointers, leaving two skeletons changing one set of bones.
  RigSkeleton(const RigSkeleton&) = delete;
  RigSkeleton& operator=(const RigSkeleton&) = delete;

  RigCoreSkeleton* getCoreSkeleton() const { return core_skeleton_; }
  std::vector<RigBone*>& getVectorBone() { return bones_; }
  // The id is an index into bones_. With three bones, ids 0 to 2 give a bone while -1 and 3 give
  // null, so callers with unchecked ids must test the result.
  RigBone* getBone(int id) const {
    return id >= 0 && id < static_cast<int>(bones_.size()) ? bones_[id] : nullptr;
  }

  void clearState();
  void lockState();
  void calculateState();
  // The spring system calls this before it reads the bones' boxes for collision.
  void calculateBoundingBoxes();
  void getBoneBoundingBox(float* min, float* max);
  int getBonePoints(float* points) const;
  int getBonePointsStatic(float* points) const;
  int getBoneLines(float* lines) const;
  int getBoneLinesStatic(float* lines) const;

 private:
  RigCoreSkeleton* core_skeleton_;
  std::vector<RigBone*> bones_;
  bool bounding_boxes_computed_ = false;
};
