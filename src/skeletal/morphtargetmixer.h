// Fades each core morph animation's weight towards a target over a given time and writes the
// current weight into the morph-target weights of every submesh of the meshes it names.
#pragma once

#include <vector>

class RigModel;

class RigMorphTargetMixer {
 public:
  explicit RigMorphTargetMixer(RigModel* model);

  bool blend(int id, float weight, float delay);
  bool clear(int id, float delay);
  float getCurrentWeight(int id) const;
  float getCurrentWeightBase() const;
  int getMorphTargetCount() const { return static_cast<int>(current_weights_.size()); }
  void update(float delta_time);

 private:
  bool valid(int id) const;

  std::vector<float> current_weights_;
  std::vector<float> end_weights_;
  std::vector<float> durations_;
  RigModel* model_;
};
