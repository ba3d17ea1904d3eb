// Cloth-like submeshes: their free vertices (physical weight above 0, which acts as the mass)
// move under a constant force and gravity with Verlet integration and are pulled back to the
// springs' idle lengths; pinned vertices follow the skinned positions the physique wrote this
// frame. Only submeshes with springs and internal data take part.
#pragma once

#include "skeletal/vector.h"

class RigModel;
class RigSubmesh;

class RigSpringSystem {
 public:
  explicit RigSpringSystem(RigModel* model) : model_(model) {}

  const RigVector& getGravityVector() const { return gravity_; }
  void setGravityVector(const RigVector& g) { gravity_ = g; }
  const RigVector& getForceVector() const { return force_; }
  void setForceVector(const RigVector& f) { force_ = f; }
  void setCollisionDetection(bool on) { collision_ = on; }

  void calculateForces(RigSubmesh* submesh, float delta_time);
  void calculateVertices(RigSubmesh* submesh, float delta_time);
  void update(float delta_time);

 private:
  RigModel* model_;
  RigVector gravity_{0.0f, 0.0f, -98.1f};
  RigVector force_{0.0f, 0.5f, 0.0f};
  bool collision_ = false;
};
