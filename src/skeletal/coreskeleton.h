// The shared bind-pose bone hierarchy. Bone ids are indices into the bone vector; a parent is
// always computed before its children. Walks over the hierarchy keep their own stack (a valid
// chain can be as deep as it has bones) and stop at a depth equal to the bone count, so a cycle
// built by hand cannot walk forever (the loaders refuse cycles).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "skeletal/boundingbox.h"
#include "skeletal/quaternion.h"
#include "skeletal/vector.h"

class RigCoreModel;
class RigCoreSkeleton;

// A bone's absolute placement from its own, relative to its parent, and the parent's absolute one.
// Visits `start` and its descendants parent first, children in list order, without recursion.
// children(bone) gives the bone's child id list, bone_of(id) the bone or null; the walk does not
// descend below depth `limit`. The stack is kept per thread so a per-frame walk allocates nothing;
// visit must not start another walk.
template <typename Bone, typename Children, typename BoneOf, typename Visit>
void RigWalkSubtree(Bone* start, int limit, Children children, BoneOf bone_of, Visit visit) {
  struct pending {
    Bone* bone;
    int depth;
  };
  static thread_local std::vector<pending> stack;
  stack.assign(1, {start, 0});
  while (!stack.empty()) {
    const pending at = stack.back();
    stack.pop_back();
    visit(*at.bone);
    if (at.depth >= limit) continue;
    const auto& ids = children(*at.bone);
    // Pushed last to first so the first child is visited next, as a recursive walk would.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      if (Bone* child = bone_of(*it)) stack.push_back({child, at.depth + 1});
  }
}

inline void RigComposeWithParent(const RigVector& translation, const RigQuaternion& rotation,
                                 const RigVector& parent_translation, const RigQuaternion& parent_rotation,
                                 RigVector& translation_absolute, RigQuaternion& rotation_absolute) {
  translation_absolute = translation;
  translation_absolute *= parent_rotation;
  translation_absolute += parent_translation;
  rotation_absolute = rotation;
  rotation_absolute *= parent_rotation;
}

class RigCoreBone {
 public:
  explicit RigCoreBone(const std::string& name) : name_(name) {}

  const std::string& getName() const { return name_; }
  RigCoreSkeleton* getCoreSkeleton() const { return core_skeleton_; }
  void setCoreSkeleton(RigCoreSkeleton* s) { core_skeleton_ = s; }
  int getId() const { return id_; }
  void setId(int id) { id_ = id; }
  int getParentId() const { return parent_id_; }
  void setParentId(int id) { parent_id_ = id; }
  std::list<int>& getListChildId() { return child_ids_; }
  const std::list<int>& getListChildId() const { return child_ids_; }
  bool addChildId(int id) {
    child_ids_.push_back(id);
    return true;
  }

  const RigVector& getTranslation() const { return translation_; }
  void setTranslation(const RigVector& t) { translation_ = t; }
  const RigQuaternion& getRotation() const { return rotation_; }
  void setRotation(const RigQuaternion& r) { rotation_ = r; }
  const RigVector& getTranslationAbsolute() const { return translation_absolute_; }
  const RigQuaternion& getRotationAbsolute() const { return rotation_absolute_; }
  const RigVector& getTranslationBoneSpace() const { return translation_bone_space_; }
  void setTranslationBoneSpace(const RigVector& t) { translation_bone_space_ = t; }
  const RigQuaternion& getRotationBoneSpace() const { return rotation_bone_space_; }
  void setRotationBoneSpace(const RigQuaternion& r) { rotation_bone_space_ = r; }
  std::uintptr_t getUserData() const { return user_data_; }
  void setUserData(std::uintptr_t d) { user_data_ = d; }

  // Both walk the bone's whole subtree.
  void calculateState();
  void scale(float factor);
  void calculateBoundingBox(RigCoreModel* core_model);
  RigBoundingBox& getBoundingBox() { return bounding_box_; }
  const RigBoundingBox& getBoundingBox() const { return bounding_box_; }
  void getBoundingData(int plane_id, RigVector& position) const;
  bool isBoundingBoxPrecomputed() const { return bounding_box_precomputed_; }

 private:
  void calculateOwnState();
  template <typename Visit>
  void walk(Visit visit);
  int depthLimit() const;

  std::string name_;
  RigCoreSkeleton* core_skeleton_ = nullptr;
  int id_ = -1;
  int parent_id_ = -1;
  std::list<int> child_ids_;
  RigVector translation_;
  RigQuaternion rotation_;
  RigVector translation_absolute_;
  RigQuaternion rotation_absolute_;
  RigVector translation_bone_space_;
  RigQuaternion rotation_bone_space_;
  std::uintptr_t user_data_ = 0;
  RigBoundingBox bounding_box_;
  RigVector bounding_position_[6];
  bool bounding_box_precomputed_ = false;
};

class RigCoreSkeleton {
 public:
  RigCoreSkeleton() = default;
  ~RigCoreSkeleton();
  RigCoreSkeleton(const RigCoreSkeleton&) = delete;
  RigCoreSkeleton& operator=(const RigCoreSkeleton&) = delete;

  int addCoreBone(RigCoreBone* bone);
  RigCoreBone* getCoreBone(int id) const;
  RigCoreBone* getCoreBone(const std::string& name) const;
  int getCoreBoneId(const std::string& name) const;
  bool mapCoreBoneName(int id, const std::string& name);
  std::vector<RigCoreBone*>& getVectorCoreBone() { return bones_; }
  const std::vector<RigCoreBone*>& getVectorCoreBone() const { return bones_; }
  std::list<int>& getListRootCoreBoneId() { return root_ids_; }
  const std::list<int>& getListRootCoreBoneId() const { return root_ids_; }
  int getCoreBoneCount() const { return static_cast<int>(bones_.size()); }

  void calculateState();
  void scale(float factor);
  void calculateBoundingBoxes(RigCoreModel* core_model);

  // True when parent and child ids agree, are in range and every bone is reached exactly once
  // from the roots: what pose calculation needs to visit each bone once.
  bool isHierarchyValid() const;

  void incRef() { ++ref_count_; }
  bool decRef() { return --ref_count_ <= 0; }

 private:
  std::vector<RigCoreBone*> bones_;
  std::map<std::string, int> names_;
  std::list<int> root_ids_;
  int ref_count_ = 0;
};
