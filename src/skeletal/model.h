// One animated instance of a core model: the pose, the playing animations and the skinning state
// of one character. The model owns one of each runtime part (skeleton, mixer, morph target
// mixer, physique, spring system, renderer) and one RigMesh per attached core mesh, and drives
// them once per frame through update: mixer clocks, mixer pose (collecting the events passed),
// morph weights, physique, springs.
#pragma once

#include <cstdint>
#include <vector>

#include "skeletal/boundingbox.h"
#include "skeletal/coretrack.h"

class RigAbstractMixer;
class RigCoreModel;
class RigMesh;
class RigMixer;
class RigMorphTargetMixer;
class RigPhysique;
class RigRenderer;
class RigSkeleton;
class RigSpringSystem;

class RigModel {
 public:
  // A core model without a core skeleton yields a model without skeleton (recorded as
  // INVALID_HANDLE): it poses nothing and attaches only meshes that no bone moves.
  explicit RigModel(RigCoreModel* core_model);
  ~RigModel();
  RigModel(const RigModel&) = delete;
  RigModel& operator=(const RigModel&) = delete;

  // Refuses (INVALID_HANDLE) a core mesh whose geometry refers to bones, vertices or texture
  // rows it does not have: skinning and drawing index with those ids unchecked.
  bool attachMesh(int core_mesh_id);
  bool detachMesh(int core_mesh_id);
  RigMesh* getMesh(int core_mesh_id) const;
  std::vector<RigMesh*>& getVectorMesh() { return meshes_; }

  RigMixer* getMixer() const;
  RigAbstractMixer* getAbstractMixer() const { return mixer_; }
  // The previous mixer is not destroyed; the model destroys whatever mixer it holds at its end.
  void setAbstractMixer(RigAbstractMixer* mixer) { mixer_ = mixer; }

  // Appends the events passed to `events` (may be null); never clears it.
  void update(float delta_time, std::vector<RigAnimationEvent>* events);
  const RigBoundingBox& getBoundingBox(bool precision = false);

  void setLodLevel(float level);
  void setMaterialSet(int set_id);
  void disableInternalData();

  RigCoreModel* getCoreModel() const { return core_model_; }
  RigSkeleton* getSkeleton() const { return skeleton_; }
  RigMorphTargetMixer* getMorphTargetMixer() const { return morph_target_mixer_; }
  RigPhysique* getPhysique() const { return physique_; }
  RigSpringSystem* getSpringSystem() const { return spring_system_; }
  RigRenderer* getRenderer() const { return renderer_; }
  // Pointer-wide: the game keeps the address of its vertex store here.
  std::uintptr_t getUserData() const { return user_data_; }
  void setUserData(std::uintptr_t data) { user_data_ = data; }

  // Not used by the library; the game's drawing, hit tests and bone queries apply it.
  float scale = 1.0f;

 private:
  int findMesh(int core_mesh_id) const;

  RigCoreModel* core_model_ = nullptr;
  RigSkeleton* skeleton_ = nullptr;
  RigAbstractMixer* mixer_ = nullptr;
  RigMorphTargetMixer* morph_target_mixer_ = nullptr;
  RigPhysique* physique_ = nullptr;
  RigSpringSystem* spring_system_ = nullptr;
  RigRenderer* renderer_ = nullptr;
  std::uintptr_t user_data_ = 0;
  std::vector<RigMesh*> meshes_;
  RigBoundingBox bounding_box_;
};
