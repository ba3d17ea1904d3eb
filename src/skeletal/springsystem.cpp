/*
 * Each update takes the submeshes that have springs and internal data through two steps: forces
 * are set on the free vertices, then the vertices are moved and the springs relaxed. The steps
 * share the submesh's physical state, and the order matters because the move consumes the forces
 * and clears them. Positions are kept both in that state and in the vertex list, and each change
 * is written to both.
 */
#include "skeletal/springsystem.h"

#include <cmath>
#include <vector>

#include "skeletal/coresubmesh.h"
#include "skeletal/mesh.h"
#include "skeletal/model.h"
#include "skeletal/skeleton.h"
#include "skeletal/submesh.h"

namespace {

// Vertices the core submesh has no physical record for are treated as pinned.
inline float MassOf(const std::vector<RigCoreSubmesh::PhysicalProperty>& physical, std::size_t i) {
  return i < physical.size() ? physical[i].weight : 0.0f;
}

}  // namespace

// Assigns the force instead of adding to it. At weight 2 the default vectors give (0, 0.5,
// -196.2); the later division by weight makes gravity's pull independent of mass, while the
// constant force moves heavy vertices less.
void RigSpringSystem::calculateForces(RigSubmesh* submesh, float /*delta_time*/) {
  const std::vector<RigCoreSubmesh::PhysicalProperty>& physical =
      submesh->getCoreSubmesh()->getVectorPhysicalProperty();
  std::vector<RigSubmesh::PhysicalProperty>& state = submesh->getVectorPhysicalProperty();
  const std::size_t n = submesh->getVectorVertex().size() < state.size() ? submesh->getVectorVertex().size() : state.size();
  for (std::size_t i = 0; i < n; ++i) {
    const float w = MassOf(physical, i);
    if (w > 0.0f) state[i].force = force_ + gravity_ * w;
  }
}

void RigSpringSystem::calculateVertices(RigSubmesh* submesh, float dt) {
  const RigCoreSubmesh* core = submesh->getCoreSubmesh();
  const std::vector<RigCoreSubmesh::PhysicalProperty>& physical = core->getVectorPhysicalProperty();
  std::vector<RigVector>& vertices = submesh->getVectorVertex();
  std::vector<RigSubmesh::PhysicalProperty>& state = submesh->getVectorPhysicalProperty();
  const std::size_t n = vertices.size() < state.size() ? vertices.size() : state.size();

  RigSkeleton* skeleton = collision_ && model_ != nullptr ? model_->getSkeleton() : nullptr;
  if (skeleton != nullptr) skeleton->calculateBoundingBoxes();

  for (std::size_t i = 0; i < n; ++i) {
    RigSubmesh::PhysicalProperty& s = state[i];
    const RigVector p = s.position;
    const float w = MassOf(physical, i);
    if (w > 0.0f) {
      // Verlet step: velocity is the distance covered since the last step, damped to 99%. A vertex
      // at rest under -98.1 with dt 0.1 moves by -0.981.
      s.position += (p - s.positionOld) * 0.99f + s.force / w * dt * dt;
      if (skeleton != nullptr) {
        for (const RigBone* bone : skeleton->getVectorBone()) {
          const RigBoundingBox& box = bone->getBoundingBox();
          bool inside = true;
          int nearest = -1;
          float best = 1e10f;
          for (int k = 0; k < 6; ++k) {
            const float e = box.plane[k].eval(s.position);
            if (e > 0.0f) {
              const float d = box.plane[k].dist(s.position);
              if (d < best) {
                best = d;
                nearest = k;
              }
            } else {
              inside = false;
            }
          }
          if (inside && nearest != -1) {
            const RigPlane& pl = box.plane[nearest];
            RigVector normal(pl.a, pl.b, pl.c);
            normal.normalize();
            // Steps against the unit normal by the smallest distance found, the shortest way out
            // through a face.
            s.position -= normal * best;
          }
          // The test is repeated after the push, and zero now counts as inside. A vertex still
          // inside falls back to the value the vertex list held before this step.
          inside = true;
          for (int k = 0; k < 6; ++k)
            if (box.plane[k].eval(s.position) < 0.0f) inside = false;
          if (inside) s.position = vertices[i];
        }
      }
    } else {
      s.position = vertices[i];
    }
    // The position before the step is stored, so later spring corrections also show up as velocity
    // in the next step.
    s.positionOld = p;
    vertices[i] = s.position;
    s.force.clear();
  }

  // Each spring sees the ends already moved by earlier ones, so correcting one can stretch
  // another; the second pass reduces what is left.
  for (int pass = 0; pass < 2; ++pass) {
    for (const RigCoreSubmesh::Spring& spring : core->getVectorSpring()) {
      const int a = spring.vertexId[0], b = spring.vertexId[1];
      if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= n || static_cast<std::size_t>(b) >= n) continue;
      RigVector d = vertices[b] - vertices[a];
      const float len = d.length();
      // A zero length has no direction to correct along and would divide by zero; NaN fails this
      // test too.
      if (!(len > 0.0f)) continue;
      // Share of d to correct. Length 3 with idle length 2 gives 1/3: two free ends move 0.5 each,
      // a single free end moves the full 1, and two pinned ends stay put.
      float fa = (len - spring.idleLength) / len, fb = fa;
      if (MassOf(physical, a) > 0.0f) {
        fa *= 0.5f;
        fb *= 0.5f;
      } else {
        fa = 0.0f;
      }
      if (MassOf(physical, b) <= 0.0f) {
        fa *= 2.0f;
        fb = 0.0f;
      }
      vertices[a] += d * fa;
      state[a].position = vertices[a];
      vertices[b] -= d * fb;
      state[b].position = vertices[b];
    }
  }
}

void RigSpringSystem::update(float dt) {
  if (model_ == nullptr) return;
  for (RigMesh* mesh : model_->getVectorMesh())
    for (RigSubmesh* s : mesh->getVectorSubmesh())
      if (s->getCoreSubmesh()->getSpringCount() > 0 && s->hasInternalData()) {
        calculateForces(s, dt);
        calculateVertices(s, dt);
      }
}
