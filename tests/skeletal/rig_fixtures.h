// Small skeletons, clips and meshes built in code for the runtime tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "skeletal/coreanimation.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/error.h"

namespace rigtest {

const float kS = 0.70710677f;  // sin 45 degrees

struct BoneSpec {
  const char* name;
  int parent;
  RigVector translation;
  RigQuaternion rotation;
};

// Bone-space fields are the inverse of the bind pose, so the skinning transform is the identity
// at bind pose.
inline RigCoreSkeleton* MakeSkeleton(std::initializer_list<BoneSpec> bones) {
  RigCoreSkeleton* s = new RigCoreSkeleton;
  for (const BoneSpec& b : bones) {
    RigCoreBone* bone = new RigCoreBone(b.name);
    bone->setCoreSkeleton(s);
    bone->setParentId(b.parent);
    bone->setTranslation(b.translation);
    bone->setRotation(b.rotation);
    int id = s->addCoreBone(bone);
    if (b.parent >= 0) s->getCoreBone(b.parent)->addChildId(id);
  }
  s->calculateState();
  for (RigCoreBone* bone : s->getVectorCoreBone()) {
    RigQuaternion r = bone->getRotationAbsolute();
    r.conjugate();
    RigVector t = bone->getTranslationAbsolute() * -1.0f;
    t *= r;
    bone->setRotationBoneSpace(r);
    bone->setTranslationBoneSpace(t);
  }
  return s;
}

struct Key {
  float time;
  RigVector translation;
  RigQuaternion rotation = {};
};

inline RigCoreTrack* MakeTrack(int bone, std::initializer_list<Key> keys) {
  RigCoreTrack* t = new RigCoreTrack;
  t->setCoreBoneId(bone);
  for (const Key& k : keys) {
    RigCoreKeyframe* key = new RigCoreKeyframe;
    key->setTime(k.time);
    key->setTranslation(k.translation);
    key->setRotation(k.rotation);
    t->addCoreKeyframe(key);
  }
  return t;
}

inline void AddEvent(RigCoreTrack* track, float time, std::uint32_t hash) {
  track->events.push_back({track, track->getCoreBoneId(), time, 0, hash});
}

inline RigCoreAnimation* MakeClip(float duration, std::initializer_list<RigCoreTrack*> tracks) {
  RigCoreAnimation* a = new RigCoreAnimation;
  a->setDuration(duration);
  for (RigCoreTrack* t : tracks) a->addCoreTrack(t);
  return a;
}

// A clip that holds `at` on each listed bone for its whole duration (keys at 0 and at the end,
// so blending it as a cycle adds no closing key).
inline RigCoreAnimation* HoldClip(float duration, std::initializer_list<int> bones, RigVector at) {
  RigCoreAnimation* a = new RigCoreAnimation;
  a->setDuration(duration);
  for (int b : bones) a->addCoreTrack(MakeTrack(b, {{0.0f, at}, {duration, at}}));
  return a;
}

struct VertexSpec {
  RigVector position;
  RigVector normal;
  std::vector<RigCoreSubmesh::Influence> influences;
};

struct SubmeshLayout {
  std::vector<VertexSpec> vertices;
  std::vector<RigCoreSubmesh::Face> faces;
  int maps = 0;
  std::vector<RigCoreSubmesh::Spring> springs;
  std::vector<float> masses;  // one per vertex when there are springs
  int thread = 0;
};

// Texture coordinates are (vertex id, map id) so copies are easy to check.
inline RigCoreSubmesh* MakeSubmesh(const SubmeshLayout& layout) {
  RigCoreSubmesh* s = new RigCoreSubmesh;
  const int n = static_cast<int>(layout.vertices.size());
  s->reserve(n, layout.maps, static_cast<int>(layout.faces.size()), static_cast<int>(layout.springs.size()));
  s->setCoreMaterialThreadId(layout.thread);
  for (int v = 0; v < n; ++v) {
    RigCoreSubmesh::Vertex vertex;
    vertex.position = layout.vertices[v].position;
    vertex.normal = layout.vertices[v].normal;
    vertex.vectorInfluence = layout.vertices[v].influences;
    s->setVertex(v, vertex);
    for (int m = 0; m < layout.maps; ++m) s->setTextureCoordinate(v, m, {float(v), float(m)});
    if (!layout.springs.empty()) s->setPhysicalProperty(v, {layout.masses[v]});
  }
  for (std::size_t f = 0; f < layout.faces.size(); ++f) s->setFace(int(f), layout.faces[f]);
  for (std::size_t i = 0; i < layout.springs.size(); ++i) s->setSpring(int(i), layout.springs[i]);
  return s;
}

inline RigCoreMesh* MakeMesh(std::initializer_list<SubmeshLayout> submeshes, const std::string& name = "mesh") {
  RigCoreMesh* m = new RigCoreMesh;
  m->setName(name);
  for (const SubmeshLayout& s : submeshes) m->addCoreSubmesh(MakeSubmesh(s));
  return m;
}

inline void ExpectNear(const RigVector& got, const RigVector& want, float eps = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

inline void ClearError() { RigError::setLastError(RigError::OK, "", -1); }

}  // namespace rigtest
