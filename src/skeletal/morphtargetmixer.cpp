/*
 * Keeps a current weight, a goal weight and a remaining time per core morph animation, in three
 * vectors indexed by animation id. blend() and clear() only record a goal; update() moves the
 * current weights towards it and then pushes them to the submeshes, so a new goal shows no effect
 * until update() runs.
 */
#include "skeletal/morphtargetmixer.h"

#include "skeletal/coremodel.h"
#include "skeletal/error.h"
#include "skeletal/mesh.h"
#include "skeletal/model.h"
#include "skeletal/submesh.h"

RigMorphTargetMixer::RigMorphTargetMixer(RigModel* model) : model_(model) {
  RigCoreModel* core = model_ != nullptr ? model_->getCoreModel() : nullptr;
  // The vectors get their size only here; a null model or core gives zero entries, and valid()
  // then refuses every id.
  const std::size_t n = core != nullptr ? static_cast<std::size_t>(core->getCoreMorphAnimationCount()) : 0;
  current_weights_.assign(n, 0.0f);
  end_weights_.assign(n, 0.0f);
  durations_.assign(n, 0.0f);
}

bool RigMorphTargetMixer::valid(int id) const {
  if (id < 0 || id >= getMorphTargetCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  return true;
}

bool RigMorphTargetMixer::blend(int id, float weight, float delay) {
  if (!valid(id)) return false;
  end_weights_[id] = weight;
  durations_[id] = delay;
  return true;
}

bool RigMorphTargetMixer::clear(int id, float delay) { return blend(id, 0.0f, delay); }

float RigMorphTargetMixer::getCurrentWeight(int id) const { return valid(id) ? current_weights_[id] : 0.0f; }

// What the weights leave of 1: 0.25 and 0.5 give 0.25. Nothing is clamped, so weights summing
// above 1 give a negative base.
float RigMorphTargetMixer::getCurrentWeightBase() const {
  float base = 1.0f;
  for (float w : current_weights_) base -= w;
  return base;
}

void RigMorphTargetMixer::update(float dt) {
  for (std::size_t i = 0; i < current_weights_.size(); ++i) {
    // Dividing by the time still left keeps the fade linear: from 0 to 1 over 2 with dt 0.5, the
    // weight becomes 0.25 with 1.5 left, then 0.25 + 0.75 * 0.5 / 1.5 = 0.5. The else branch lands
    // exactly on the goal and keeps a zero duration out of the division.
    if (durations_[i] > dt) {
      current_weights_[i] += (end_weights_[i] - current_weights_[i]) * dt / durations_[i];
      durations_[i] -= dt;
    } else {
      current_weights_[i] = end_weights_[i];
      durations_[i] = 0.0f;
    }
  }

  RigCoreModel* core = model_ != nullptr ? model_->getCoreModel() : nullptr;
  if (core == nullptr) return;
  const int count = getMorphTargetCount() < core->getCoreMorphAnimationCount() ? getMorphTargetCount()
                                                                              : core->getCoreMorphAnimationCount();
  for (int id = 0; id < count; ++id) {
    RigCoreMorphAnimation* animation = core->getCoreMorphAnimation(id);
    if (animation == nullptr) continue;
    const std::vector<int>& meshes = animation->getVectorCoreMeshID();
    const std::vector<int>& targets = animation->getVectorMorphTargetID();
    for (std::size_t k = 0; k < meshes.size() && k < targets.size(); ++k) {
      // A mesh that is not attached has no weights to receive; it is passed over quietly.
      const int mesh_id = meshes[k];
      if (mesh_id < 0 || mesh_id >= core->getCoreMeshCount()) continue;
      RigMesh* mesh = model_->getMesh(mesh_id);
      if (mesh == nullptr) continue;
      for (RigSubmesh* s : mesh->getVectorSubmesh()) s->setMorphTargetWeight(targets[k], current_weights_[id]);
    }
  }
}
