// The core model's file operations: loading into slots (optionally under a name) and saving a
// slot's resource.
#include "skeletal/coreanimation.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/saver.h"

namespace {

// Loads into the emptied slot that `name` already names; a filled slot is refused.
template <typename T, typename Load>
int LoadIntoNamedSlot(std::vector<T*>& slots, int id, const std::string& name, Load load) {
  // The slot is checked before load runs, so a refused call reads no file and creates nothing that
  // would need freeing.
  if (id < 0 || id >= static_cast<int>(slots.size()) || slots[id] != nullptr) {
    RIG_ERROR(RigError::INDEX_BUILD_FAILED);
    return -1;
  }
  T* resource = load();
  if (resource == nullptr) return -1;
  // The name table already leads to this slot, so only the new resource has to be given the name.
  resource->setName(name);
  resource->incRef();
  slots[id] = resource;
  return id;
}

// The saver is passed in as a function pointer, so one check of id and slot serves animations,
// meshes and materials. An emptied slot is refused like a bad id.
template <typename T>
bool SaveSlot(const std::vector<T*>& slots, int id, bool (*save)(const std::string&, T*), const std::string& filename) {
  if (id < 0 || id >= static_cast<int>(slots.size()) || slots[id] == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  return save(filename, slots[id]);
}

}  // namespace

bool RigCoreModel::loadCoreSkeleton(const std::string& filename) {
  // The old skeleton is given up before the file is read, so a failed load leaves the model
  // without one. From then on the load methods for animations, meshes and materials refuse to work
  // until a skeleton is set.
  if (core_skeleton_ != nullptr && core_skeleton_->decRef()) delete core_skeleton_;
  core_skeleton_ = nullptr;
  RigCoreSkeleton* skeleton = RigLoader::loadCoreSkeleton(filename);
  if (skeleton == nullptr) return false;
  skeleton->incRef();
  core_skeleton_ = skeleton;
  return true;
}

// Needs a skeleton to be present but does not compare the clip's bones with it. The reference is
// taken by addCoreAnimation, and a failed load uses up no id.
int RigCoreModel::loadCoreAnimation(const std::string& filename) {
  if (core_skeleton_ == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  RigCoreAnimation* animation = RigLoader::loadCoreAnimation(filename);
  return animation == nullptr ? -1 : addCoreAnimation(animation);
}

// A new name gets a new slot; a known name refills its old slot, provided that is empty. Unloading
// a clip erases the name it carries, so loading it again under that name normally gives a new id.
int RigCoreModel::loadCoreAnimation(const std::string& filename, const std::string& name) {
  if (animation_names_.count(name) == 0) {
    int id = loadCoreAnimation(filename);
    if (id >= 0) addAnimationName(name, id);
    return id;
  }
  // Repeated here because this path bypasses the one-argument overload that makes the same check.
  if (core_skeleton_ == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  return LoadIntoNamedSlot(animations_, animation_names_.at(name), name,
                           [&] { return RigLoader::loadCoreAnimation(filename); });
}

int RigCoreModel::loadCoreMesh(const std::string& filename) {
  if (core_skeleton_ == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  RigCoreMesh* mesh = RigLoader::loadCoreMesh(filename);
  return mesh == nullptr ? -1 : addCoreMesh(mesh);
}

// Mesh names survive unloading, so a mesh can be replaced under its old id: if "head" was slot 2
// and has been unloaded, loading another file as "head" returns 2 again. While slot 2 is still
// filled, the call fails with -1.
int RigCoreModel::loadCoreMesh(const std::string& filename, const std::string& name) {
  if (mesh_names_.count(name) == 0) {
    int id = loadCoreMesh(filename);
    if (id >= 0) addMeshName(name, id);
    return id;
  }
  if (core_skeleton_ == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  return LoadIntoNamedSlot(meshes_, mesh_names_.at(name), name, [&] { return RigLoader::loadCoreMesh(filename); });
}

int RigCoreModel::loadCoreMaterial(const std::string& filename) {
  if (core_skeleton_ == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  RigCoreMaterial* material = RigLoader::loadCoreMaterial(filename);
  return material == nullptr ? -1 : addCoreMaterial(material);
}

// As with meshes, an unloaded material's name still leads to its slot, so entries in the
// thread/set tables that hold this id find the new material after a reload.
int RigCoreModel::loadCoreMaterial(const std::string& filename, const std::string& name) {
  if (material_names_.count(name) == 0) {
    int id = loadCoreMaterial(filename);
    if (id >= 0) addMaterialName(name, id);
    return id;
  }
  if (core_skeleton_ == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  return LoadIntoNamedSlot(materials_, material_names_.at(name), name,
                           [&] { return RigLoader::loadCoreMaterial(filename); });
}

bool RigCoreModel::saveCoreSkeleton(const std::string& filename) const {
  // The skeleton is a single pointer without an id, so it makes its own null check instead of
  // using SaveSlot.
  if (core_skeleton_ == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  return RigSaver::saveCoreSkeleton(filename, core_skeleton_);
}

bool RigCoreModel::saveCoreAnimation(const std::string& filename, int id) const {
  return SaveSlot(animations_, id, &RigSaver::saveCoreAnimation, filename);
}

bool RigCoreModel::saveCoreMesh(const std::string& filename, int id) const {
  return SaveSlot(meshes_, id, &RigSaver::saveCoreMesh, filename);
}

bool RigCoreModel::saveCoreMaterial(const std::string& filename, int id) const {
  return SaveSlot(materials_, id, &RigSaver::saveCoreMaterial, filename);
}
