// The shared resources of one kind of character: skeleton, animations, meshes, materials, the
// material thread/set tables and optional name tables. Ids are slot indices handed out in add
// order; unloading empties a slot but never shortens the vectors, so other ids stay valid.
// Core resources are reference-counted: every filled slot holds one reference.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class RigCoreAnimation;
class RigCoreMaterial;
class RigCoreMesh;
class RigCoreSkeleton;

class RigCoreMorphAnimation {
 public:
  bool addMorphTarget(int core_mesh_id, int morph_target_id) {
    core_mesh_ids_.push_back(core_mesh_id);
    morph_target_ids_.push_back(morph_target_id);
    return true;
  }
  std::vector<int>& getVectorCoreMeshID() { return core_mesh_ids_; }
  std::vector<int>& getVectorMorphTargetID() { return morph_target_ids_; }

 private:
  std::vector<int> core_mesh_ids_;
  std::vector<int> morph_target_ids_;
};

class RigCoreModel {
 public:
  explicit RigCoreModel(const std::string& name);
  ~RigCoreModel();
  RigCoreModel(const RigCoreModel&) = delete;
  RigCoreModel& operator=(const RigCoreModel&) = delete;

  const std::string& getName() const { return name_; }

  bool setCoreSkeleton(RigCoreSkeleton* skeleton);
  RigCoreSkeleton* getCoreSkeleton() const { return core_skeleton_; }
  bool loadCoreSkeleton(const std::string& filename);
  void addBoneName(const std::string& name, int bone_id);
  int getBoneId(const std::string& name) const;

  int addCoreAnimation(RigCoreAnimation* animation);
  RigCoreAnimation* getCoreAnimation(int id) const;
  int getCoreAnimationCount() const { return static_cast<int>(animations_.size()); }
  int loadCoreAnimation(const std::string& filename);
  int loadCoreAnimation(const std::string& filename, const std::string& name);
  int unloadCoreAnimation(int id);
  int unloadCoreAnimation(const std::string& name);
  bool addAnimationName(const std::string& name, int id);
  int getCoreAnimationId(const std::string& name) const;

  int addCoreMesh(RigCoreMesh* mesh);
  RigCoreMesh* getCoreMesh(int id) const;
  int getCoreMeshCount() const { return static_cast<int>(meshes_.size()); }
  int loadCoreMesh(const std::string& filename);
  int loadCoreMesh(const std::string& filename, const std::string& name);
  int unloadCoreMesh(int id);
  int unloadCoreMesh(const std::string& name);
  bool addMeshName(const std::string& name, int id);
  int getCoreMeshId(const std::string& name) const;
  const std::vector<RigCoreMesh*>& getVectorCoreMesh() const { return meshes_; }

  int addCoreMaterial(RigCoreMaterial* material);
  RigCoreMaterial* getCoreMaterial(int id) const;
  int getCoreMaterialCount() const { return static_cast<int>(materials_.size()); }
  int loadCoreMaterial(const std::string& filename);
  int loadCoreMaterial(const std::string& filename, const std::string& name);
  int unloadCoreMaterial(int id);
  int unloadCoreMaterial(const std::string& name);
  bool addMaterialName(const std::string& name, int id);
  int getCoreMaterialId(const std::string& name) const;

  int addCoreMorphAnimation(RigCoreMorphAnimation* animation);
  RigCoreMorphAnimation* getCoreMorphAnimation(int id) const;
  int getCoreMorphAnimationCount() const { return static_cast<int>(morph_animations_.size()); }

  bool createCoreMaterialThread(int thread_id);
  bool setCoreMaterialId(int thread_id, int set_id, int material_id);
  int getCoreMaterialId(int thread_id, int set_id) const;

  std::uintptr_t getUserData() const { return user_data_; }
  void setUserData(std::uintptr_t d) { user_data_ = d; }

  // Scales the skeleton, every animation and every mesh. Refused (false) without a skeleton;
  // emptied slots are skipped.
  bool scale(float factor);

  bool saveCoreSkeleton(const std::string& filename) const;
  bool saveCoreAnimation(const std::string& filename, int id) const;
  bool saveCoreMesh(const std::string& filename, int id) const;
  bool saveCoreMaterial(const std::string& filename, int id) const;

  // The name a clip gets from its content path: the text through the first
  // "content/animations/characters/" and the 4-character extension are cut, so
  // "content/animations/characters/walk/walk-01.caf" gives "walk/walk-01". A path without that
  // text, or too short to hold an extension after it, gives "".
  static std::string animationNameFromPath(const std::string& path);

 private:
  std::string name_;
  RigCoreSkeleton* core_skeleton_ = nullptr;
  std::vector<RigCoreAnimation*> animations_;
  std::vector<RigCoreMorphAnimation*> morph_animations_;
  std::vector<RigCoreMesh*> meshes_;
  std::vector<RigCoreMaterial*> materials_;
  std::map<int, std::map<int, int>> material_threads_;
  std::uintptr_t user_data_ = 0;
  std::map<std::string, int> animation_names_;
  std::map<std::string, int> material_names_;
  std::map<std::string, int> mesh_names_;
};
