/*
 * Keeps a character's shared resources in slot vectors and maps names and material thread/set
 * pairs to slot ids. The templates at the top do the common work for animations, meshes and
 * materials: adding takes a reference, unloading gives it back and leaves a null in the slot, and
 * names are looked up through a separate table. A resource is deleted when its last reference
 * goes, so one that is also held elsewhere outlives the model.
 */
#include "skeletal/coremodel.h"

#include "skeletal/coreanimation.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/error.h"

namespace {

// Gives up one reference and nulls the caller's pointer, which is passed by reference so that the
// slot itself is emptied. A slot that is already empty is left as it is.
template <typename T>
void Release(T*& resource) {
  if (resource != nullptr && resource->decRef()) delete resource;
  resource = nullptr;
}

// Appends without looking for duplicates or reusing emptied slots; a null resource still uses up
// an id.
template <typename T>
int AddSlot(std::vector<T*>& slots, T* resource) {
  int id = static_cast<int>(slots.size());
  slots.push_back(resource);
  if (resource != nullptr) resource->incRef();
  return id;
}

// Null has two meanings here: a bad id, which records an error, and an emptied slot, which does
// not.
template <typename T>
T* GetSlot(const std::vector<T*>& slots, int id) {
  if (id < 0 || id >= static_cast<int>(slots.size())) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return nullptr;
  }
  return slots[id];
}

// The name is stored in the slot's resource, so an emptied slot is refused like a bad id.
template <typename T>
bool AddName(std::vector<T*>& slots, std::map<std::string, int>& names, const std::string& name, int id) {
  if (id < 0 || id >= static_cast<int>(slots.size()) || slots[id] == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  slots[id]->setName(name);
  // An existing name is moved to the new id. Earlier names of the same resource stay in the table
  // as further ways to find it.
  names[name] = id;
  return true;
}

// A name can outlive its resource, so the slot is checked as well: a name whose slot was emptied
// gives -1, just like an unknown name.
template <typename T>
int GetIdByName(const std::vector<T*>& slots, const std::map<std::string, int>& names, const std::string& name) {
  auto it = names.find(name);
  if (it == names.end()) return -1;
  if (GetSlot(slots, it->second) == nullptr) return -1;
  return it->second;
}

// Leaves the name tables alone. Unloading an emptied slot again succeeds and returns the id.
template <typename T>
int Unload(std::vector<T*>& slots, int id) {
  if (id < 0 || id >= static_cast<int>(slots.size())) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  Release(slots[id]);
  return id;
}

}  // namespace

RigCoreModel::RigCoreModel(const std::string& name) : name_(name) {}

RigCoreModel::~RigCoreModel() {
  for (RigCoreMaterial*& m : materials_) Release(m);
  for (RigCoreMesh*& m : meshes_) Release(m);
  for (RigCoreAnimation*& a : animations_) Release(a);
  // Morph animations carry no reference count; the model is their sole owner and deletes them
  // directly.
  for (RigCoreMorphAnimation* m : morph_animations_) delete m;
  Release(core_skeleton_);
}

// The new skeleton is counted before the old one is released, so installing the skeleton that
// is already installed never frees it on the way.
bool RigCoreModel::setCoreSkeleton(RigCoreSkeleton* skeleton) {
  if (skeleton == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  if (skeleton == core_skeleton_) return true;
  skeleton->incRef();
  Release(core_skeleton_);
  core_skeleton_ = skeleton;
  return true;
}

// Without a skeleton the name is dropped silently, so the skeleton has to be installed first.
void RigCoreModel::addBoneName(const std::string& name, int bone_id) {
  if (core_skeleton_ != nullptr) core_skeleton_->mapCoreBoneName(bone_id, name);
}

int RigCoreModel::getBoneId(const std::string& name) const {
  if (core_skeleton_ == nullptr) return -1;
  return core_skeleton_->getCoreBoneId(name);
}

int RigCoreModel::addCoreAnimation(RigCoreAnimation* animation) { return AddSlot(animations_, animation); }
RigCoreAnimation* RigCoreModel::getCoreAnimation(int id) const { return GetSlot(animations_, id); }

int RigCoreModel::unloadCoreAnimation(int id) {
  if (id < 0 || id >= getCoreAnimationCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  // The clip's name must be read before Unload, which may delete the clip. The entry is erased
  // only if it still leads to this id, because the name may since have been given to another clip.
  // Mesh and material names are not erased when their slots are emptied.
  if (RigCoreAnimation* a = animations_[id]) {
    auto it = animation_names_.find(a->getName());
    if (it != animation_names_.end() && it->second == id) animation_names_.erase(it);
  }
  return Unload(animations_, id);
}

int RigCoreModel::unloadCoreAnimation(const std::string& name) {
  int id = getCoreAnimationId(name);
  return id < 0 ? -1 : unloadCoreAnimation(id);
}

bool RigCoreModel::addAnimationName(const std::string& name, int id) {
  return AddName(animations_, animation_names_, name, id);
}

int RigCoreModel::getCoreAnimationId(const std::string& name) const {
  return GetIdByName(animations_, animation_names_, name);
}

int RigCoreModel::addCoreMesh(RigCoreMesh* mesh) { return AddSlot(meshes_, mesh); }
RigCoreMesh* RigCoreModel::getCoreMesh(int id) const { return GetSlot(meshes_, id); }
int RigCoreModel::unloadCoreMesh(int id) { return Unload(meshes_, id); }

int RigCoreModel::unloadCoreMesh(const std::string& name) {
  int id = getCoreMeshId(name);
  return id < 0 ? -1 : unloadCoreMesh(id);
}

bool RigCoreModel::addMeshName(const std::string& name, int id) { return AddName(meshes_, mesh_names_, name, id); }
int RigCoreModel::getCoreMeshId(const std::string& name) const { return GetIdByName(meshes_, mesh_names_, name); }

int RigCoreModel::addCoreMaterial(RigCoreMaterial* material) { return AddSlot(materials_, material); }
RigCoreMaterial* RigCoreModel::getCoreMaterial(int id) const { return GetSlot(materials_, id); }
int RigCoreModel::unloadCoreMaterial(int id) { return Unload(materials_, id); }

int RigCoreModel::unloadCoreMaterial(const std::string& name) {
  int id = getCoreMaterialId(name);
  return id < 0 ? -1 : unloadCoreMaterial(id);
}

bool RigCoreModel::addMaterialName(const std::string& name, int id) {
  return AddName(materials_, material_names_, name, id);
}

int RigCoreModel::getCoreMaterialId(const std::string& name) const {
  return GetIdByName(materials_, material_names_, name);
}

// Takes ownership, and the caller must not delete the animation afterwards. The returned id is its
// index.
int RigCoreModel::addCoreMorphAnimation(RigCoreMorphAnimation* animation) {
  morph_animations_.push_back(animation);
  return static_cast<int>(morph_animations_.size()) - 1;
}

RigCoreMorphAnimation* RigCoreModel::getCoreMorphAnimation(int id) const { return GetSlot(morph_animations_, id); }

bool RigCoreModel::createCoreMaterialThread(int thread_id) {
  // try_emplace leaves an existing thread untouched, so creating it twice keeps its set
  // assignments.
  material_threads_.try_emplace(thread_id);
  return true;
}

// The thread must have been created first, while a set comes into being on its first assignment
// and is overwritten by later ones. The material id is stored without checking that such a slot
// exists.
bool RigCoreModel::setCoreMaterialId(int thread_id, int set_id, int material_id) {
  auto it = material_threads_.find(thread_id);
  if (it == material_threads_.end()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  it->second[set_id] = material_id;
  return true;
}

// Looks up the thread, then the set, with find, so that a query adds no entries. The result may
// name an emptied slot, so getCoreMaterial can still return null for it.
int RigCoreModel::getCoreMaterialId(int thread_id, int set_id) const {
  auto it = material_threads_.find(thread_id);
  if (it == material_threads_.end()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  auto set = it->second.find(set_id);
  if (set == it->second.end()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  return set->second;
}

// Changes the resources themselves, not copies, so anyone else holding a reference to one of them
// sees the new size too. Materials and morph animations are not touched.
bool RigCoreModel::scale(float factor) {
  if (core_skeleton_ == nullptr) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  core_skeleton_->scale(factor);
  for (RigCoreAnimation* a : animations_)
    if (a != nullptr) a->scale(factor);
  for (RigCoreMesh* m : meshes_)
    if (m != nullptr) m->scale(factor);
  return true;
}

std::string RigCoreModel::animationNameFromPath(const std::string& path) {
  static const std::string kPrefix = "content/animations/characters/";
  std::string::size_type at = path.find(kPrefix);
  if (at == std::string::npos) return "";
  std::string::size_type start = at + kPrefix.size();
  // Keeps the unsigned subtraction below from wrapping. The prefix has 30 characters, so for a
  // 46-character path starting with it, 46 - 4 - 30 = 12 characters remain. The last 4 characters
  // are cut whatever they are.
  if (path.size() < start + 4) return "";
  return path.substr(start, path.size() - 4 - start);
}
