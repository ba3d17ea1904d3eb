// Small models and a little-endian byte builder shared by the file tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "skeletal/coreanimation.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/loader.h"
#include "skeletal/platform.h"

// Every method appends at the end of s and returns the builder, so a chained call reads in the
// same order as the file it makes. Nothing is padded or aligned: i(1).str("ab") makes 4 + 4 + 2 =
// 10 bytes.
struct Bytes {
  std::string s;
  Bytes& raw(const std::string& b) {
    s += b;
    return *this;
  }
  Bytes& i(int v) {
    unsigned char b[4];
    RigPlatform::encodeInteger(v, b);
    // The explicit length keeps zero bytes, at which an append of a C string would stop: most
    // bytes of a small number are zero.
    s.append(reinterpret_cast<char*>(b), 4);
    return *this;
  }
  Bytes& f(float v) {
    unsigned char b[4];
    RigPlatform::encodeFloat(v, b);
    s.append(reinterpret_cast<char*>(b), 4);
    return *this;
  }
  // The length goes first as a four-byte integer, then the characters with no terminator. An empty
  // string is therefore just the four bytes of its length.
  Bytes& str(const std::string& t) {
    i(static_cast<int>(t.size()));
    s += t;
    return *this;
  }
  Bytes& vec(float x, float y, float z) { return f(x).f(y).f(z); }
  Bytes& quat(float x, float y, float z, float w) { return f(x).f(y).f(z).f(w); }
};

// Root "hips" with children "spine" (whose child is "Head") and "RightHand". Two tracks in the
// animation, the second with events and an IK target. The mesh has two hardpoints and one
// submesh of two triangles with a spring, two maps and LOD data.

inline void ExpectSame(const RigVector& a, const RigVector& b) {
  // Exact comparison, without a tolerance: a value that comes back from a file changed in its last
  // bit fails the test.
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
}

// Component by component, so a quaternion and its negation count as different although they stand
// for the same rotation.
inline void ExpectSame(const RigQuaternion& a, const RigQuaternion& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
  EXPECT_EQ(a.w, b.w);
}

inline void ExpectSame(const std::vector<RigCoreSubmesh::Influence>& a,
                       const std::vector<RigCoreSubmesh::Influence>& b) {
  // Guards the indexing below. A failed ASSERT leaves only this helper; the calling comparison
  // goes on with its next check.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].boneId, b[i].boneId);
    EXPECT_EQ(a[i].weight, b[i].weight);
  }
}

// The parent column holds row numbers that are used as bone ids, so a parent has to stand above
// its children: its bone is fetched while the child is being added.
inline std::unique_ptr<RigCoreSkeleton> SampleSkeleton() {
  auto s = std::make_unique<RigCoreSkeleton>();
  struct {
    const char* name;
    int parent;
    RigVector t;
    RigQuaternion r;
  } bones[] = {
      {"hips", -1, {0, 0, 0.95f}, {0, 0, 0.70710677f, 0.70710677f}},
      {"spine", 0, {0, 0.1f, 0.25f}, {0.1f, 0, 0, 0.99498744f}},
      {"Head", 1, {0, 0, 0.3f}, {}},
      {"RightHand", 0, {-0.5f, 0, 0.4f}, {0, 0.2f, 0, 0.97979590f}},
  };
  for (const auto& b : bones) {
    RigCoreBone* bone = new RigCoreBone(b.name);
    bone->setCoreSkeleton(s.get());
    bone->setParentId(b.parent);
    bone->setTranslation(b.t);
    bone->setRotation(b.r);
    // The bone-space values are made up rather than worked out from the pose. RightHand gets the
    // translation (0.5, 1e-5, 3.3333333) against a pose of (-0.5, 0, 0.4), so a reader or writer
    // that mixes up the two fails the comparison.
    bone->setTranslationBoneSpace(RigVector(b.t.x * -1, 1e-5f, 3.3333333f));
    bone->setRotationBoneSpace(RigQuaternion(b.r.x, b.r.y, -b.r.z, b.r.w));
    int id = s->addCoreBone(bone);
    // The link from parent to child needs the id that adding the bone has just returned. The
    // root's parent of -1 has no bone to link to.
    if (b.parent >= 0) s->getCoreBone(b.parent)->addChildId(id);
  }
  // Comes last, when all parents and children are linked. ExpectSameSkeleton also compares
  // absolute translations, which nothing above sets by hand.
  s->calculateState();
  return s;
}

// Each track has keyframes at 0, 0.625 and 1.25, the last one falling on the duration. The first
// track keeps its IK and event fields at their defaults, which covers a track without them.
inline std::unique_ptr<RigCoreAnimation> SampleAnimation() {
  auto a = std::make_unique<RigCoreAnimation>();
  a->setDuration(1.25f);
  for (int t = 0; t < 2; ++t) {
    RigCoreTrack* track = new RigCoreTrack;
    // Bones 0 and 3 are "hips" and "RightHand" of SampleSkeleton.
    track->setCoreBoneId(t == 0 ? 0 : 3);
    if (t == 1) {
      track->ikString = "RightWrist,Handle";
      track->ikTargetTranslation = RigVector(0.1f, 0.2f, 0.3f);
      track->ikTargetRotation = RigQuaternion(0, 0, 0.38268343f, 0.92387953f);
      track->eventStrings = {"attach", "detach"};
      // Three events share two strings, so "attach" is used at 0.5 and again at 1.0. Each event
      // repeats its track's bone id and points back at the track, which ExpectSameAnimation
      // checks.
      track->events = {{track, 3, 0.5f, 0, 0}, {track, 3, 0.75f, 1, 0}, {track, 3, 1.0f, 0, 0}};
      // Replaces the placeholder hashes with those of the loader's own function; the strings must
      // already be in place, as each event looks its own up by index.
      for (auto& e : track->events) e.hash = RigLoader::hashEventString(track->eventStrings[e.stringIndex]);
    }
    for (int k = 0; k < 3; ++k) {
      RigCoreKeyframe* key = new RigCoreKeyframe;
      key->setTime(k * 0.625f);
      // One third and -1e-7 have no short decimal form, so text output with too few digits shows
      // up in the exact comparison.
      key->setTranslation(RigVector(0.1f * k, 1.0f / 3.0f, -k * 1e-7f));
      // Key 1 is a quarter turn about y; keys 0 and 2 come out as (0, 0, 0, 1), no rotation.
      key->setRotation(RigQuaternion(0, 0.70710677f * (k % 2), 0, k % 2 ? 0.70710677f : 1.0f));
      key->setIkWeight(t == 1 ? 0.3f * k : 0.0f);
      track->addCoreKeyframe(key);
    }
    a->addCoreTrack(track);
  }
  return a;
}

inline std::unique_ptr<RigCoreMesh> SampleMesh() {
  auto m = std::make_unique<RigCoreMesh>();
  m->hardpoints.push_back({"RightWrist", {0.5f, -0.25f, 1.0f}, {0, 0, 0.70710677f, 0.70710677f}, {{3, 1.0f}}});
  // A hardpoint without influences covers the empty list.
  m->hardpoints.push_back({"Belt", {0, 0, 1}, {}, {}});
  RigCoreSubmesh* s = new RigCoreSubmesh;
  s->setCoreMaterialThreadId(2);
  s->setLodCount(1);
  // Room for four vertices, two maps, two faces and one spring; the setters below fill these by
  // index, so the counts must change along with them.
  s->reserve(4, 2, 2, 1);
  const RigVector pos[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.1f}};
  for (int v = 0; v < 4; ++v) {
    RigCoreSubmesh::Vertex vertex;
    vertex.position = pos[v];
    vertex.normal = RigVector(0, 0, 1);
    // Vertex 3 collapses onto vertex 1. That turns face (1, 3, 2) into (1, 1, 2), so one face
    // disappears, matching its count of 1. The other vertices have no target, given as -1.
    vertex.collapseId = v == 3 ? 1 : -1;
    vertex.faceCollapseCount = v == 3 ? 1 : 0;
    // The weights add up to 1. Vertex 0 names bone 0 twice, and the comparison expects both
    // entries back, in this order.
    vertex.vectorInfluence = {{0, 0.6f}, {v % 4, 0.4f}};
    s->setVertex(v, vertex);
    s->setTextureCoordinate(v, 0, {pos[v].x, pos[v].y});
    s->setTextureCoordinate(v, 1, {0.1f * v, 0.7f});
    s->setPhysicalProperty(v, {0.25f * v});
  }
  // The idle length is the square root of 2, the diagonal of the unit square in x and y; the 0.1
  // by which vertex 3 is raised is not counted.
  s->setSpring(0, {{0, 3}, 0.5f, 1.4142135f});
  s->setFace(0, RigCoreSubmesh::Face{{0, 1, 2}});
  s->setFace(1, RigCoreSubmesh::Face{{1, 3, 2}});
  m->addCoreSubmesh(s);
  return m;
}

inline std::unique_ptr<RigCoreMaterial> SampleMaterial() {
  auto m = std::make_unique<RigCoreMaterial>();
  m->setAmbientColor({10, 20, 30, 0});
  m->setDiffuseColor({192, 192, 192, 255});
  m->setSpecularColor({255, 255, 255, 0});
  m->setShininess(37.5f);
  m->reserve(1);
  // The space, ampersand and angle brackets test that a name survives a text format such as XML,
  // where some of these must be escaped.
  m->setMap(0, {"skin & <face>.png", 0});
  return m;
}

// Bones are matched by index, so the same bones in another order are a difference.
inline void ExpectSameSkeleton(const RigCoreSkeleton& a, const RigCoreSkeleton& b) {
  ASSERT_EQ(a.getCoreBoneCount(), b.getCoreBoneCount());
  for (int i = 0; i < a.getCoreBoneCount(); ++i) {
    SCOPED_TRACE(i);
    const RigCoreBone& x = *a.getVectorCoreBone()[i];
    const RigCoreBone& y = *b.getVectorCoreBone()[i];
    EXPECT_EQ(x.getName(), y.getName());
    EXPECT_EQ(x.getParentId(), y.getParentId());
    EXPECT_EQ(x.getListChildId(), y.getListChildId());
    ExpectSame(x.getTranslation(), y.getTranslation());
    ExpectSame(x.getRotation(), y.getRotation());
    ExpectSame(x.getTranslationBoneSpace(), y.getTranslationBoneSpace());
    ExpectSame(x.getRotationBoneSpace(), y.getRotationBoneSpace());
    ExpectSame(x.getTranslationAbsolute(), y.getTranslationAbsolute());
  }
  EXPECT_EQ(a.getListRootCoreBoneId(), b.getListRootCoreBoneId());
}

inline void ExpectSameAnimation(const RigCoreAnimation& a, const RigCoreAnimation& b) {
  EXPECT_EQ(a.getDuration(), b.getDuration());
  EXPECT_EQ(a.hasIK, b.hasIK);
  ASSERT_EQ(a.getListCoreTrack().size(), b.getListCoreTrack().size());
  // A second iterator walks b's tracks in step with the loop over a's; the size check above keeps
  // it from running past the end.
  auto ib = b.getListCoreTrack().begin();
  for (const RigCoreTrack* x : a.getListCoreTrack()) {
    const RigCoreTrack* y = *ib++;
    EXPECT_EQ(x->getCoreBoneId(), y->getCoreBoneId());
    EXPECT_EQ(x->ikString, y->ikString);
    ExpectSame(x->ikTargetTranslation, y->ikTargetTranslation);
    ExpectSame(x->ikTargetRotation, y->ikTargetRotation);
    EXPECT_EQ(x->eventStrings, y->eventStrings);
    ASSERT_EQ(x->events.size(), y->events.size());
    for (std::size_t e = 0; e < x->events.size(); ++e) {
      EXPECT_EQ(x->events[e].time, y->events[e].time);
      EXPECT_EQ(x->events[e].stringIndex, y->events[e].stringIndex);
      EXPECT_EQ(x->events[e].hash, y->events[e].hash);
      EXPECT_EQ(y->events[e].boneId, y->getCoreBoneId());
      // The back pointer is checked against y's own track: the two animations hold separate
      // objects, so comparing it with x's pointer would always fail.
      EXPECT_EQ(y->events[e].track, y);
    }
    ASSERT_EQ(x->getCoreKeyframeCount(), y->getCoreKeyframeCount());
    for (int k = 0; k < x->getCoreKeyframeCount(); ++k) {
      const RigCoreKeyframe* p = x->getCoreKeyframe(k);
      const RigCoreKeyframe* q = y->getCoreKeyframe(k);
      EXPECT_EQ(p->getTime(), q->getTime());
      ExpectSame(p->getTranslation(), q->getTranslation());
      ExpectSame(p->getRotation(), q->getRotation());
      EXPECT_EQ(p->getIkWeight(), q->getIkWeight());
    }
  }
}

inline void ExpectSameMesh(const RigCoreMesh& a, const RigCoreMesh& b) {
  ASSERT_EQ(a.hardpoints.size(), b.hardpoints.size());
  for (std::size_t h = 0; h < a.hardpoints.size(); ++h) {
    EXPECT_EQ(a.hardpoints[h].name, b.hardpoints[h].name);
    ExpectSame(a.hardpoints[h].translation, b.hardpoints[h].translation);
    ExpectSame(a.hardpoints[h].rotation, b.hardpoints[h].rotation);
    ExpectSame(a.hardpoints[h].influences, b.hardpoints[h].influences);
  }
  ASSERT_EQ(a.getCoreSubmeshCount(), b.getCoreSubmeshCount());
  for (int i = 0; i < a.getCoreSubmeshCount(); ++i) {
    const RigCoreSubmesh& x = *a.getVectorCoreSubmesh()[i];
    const RigCoreSubmesh& y = *b.getVectorCoreSubmesh()[i];
    EXPECT_EQ(x.getCoreMaterialThreadId(), y.getCoreMaterialThreadId());
    EXPECT_EQ(x.getLodCount(), y.getLodCount());
    ASSERT_EQ(x.getVertexCount(), y.getVertexCount());
    for (int v = 0; v < x.getVertexCount(); ++v) {
      const auto& p = x.getVectorVertex()[v];
      const auto& q = y.getVectorVertex()[v];
      ExpectSame(p.position, q.position);
      ExpectSame(p.normal, q.normal);
      EXPECT_EQ(p.collapseId, q.collapseId);
      EXPECT_EQ(p.faceCollapseCount, q.faceCollapseCount);
      ExpectSame(p.vectorInfluence, q.vectorInfluence);
    }
    // Only the number of maps is checked here; the loop below counts on each map having one
    // coordinate per vertex.
    ASSERT_EQ(x.getVectorVectorTextureCoordinate().size(), y.getVectorVectorTextureCoordinate().size());
    for (std::size_t m = 0; m < x.getVectorVectorTextureCoordinate().size(); ++m)
      for (int v = 0; v < x.getVertexCount(); ++v) {
        EXPECT_EQ(x.getVectorVectorTextureCoordinate()[m][v].u, y.getVectorVectorTextureCoordinate()[m][v].u);
        EXPECT_EQ(x.getVectorVectorTextureCoordinate()[m][v].v, y.getVectorVectorTextureCoordinate()[m][v].v);
      }
    ASSERT_EQ(x.getVectorPhysicalProperty().size(), y.getVectorPhysicalProperty().size());
    for (std::size_t p = 0; p < x.getVectorPhysicalProperty().size(); ++p)
      EXPECT_EQ(x.getVectorPhysicalProperty()[p].weight, y.getVectorPhysicalProperty()[p].weight);
    ASSERT_EQ(x.getSpringCount(), y.getSpringCount());
    for (int s = 0; s < x.getSpringCount(); ++s) {
      const auto& p = x.getVectorSpring()[s];
      const auto& q = y.getVectorSpring()[s];
      EXPECT_EQ(p.vertexId[0], q.vertexId[0]);
      EXPECT_EQ(p.vertexId[1], q.vertexId[1]);
      EXPECT_EQ(p.springCoefficient, q.springCoefficient);
      EXPECT_EQ(p.idleLength, q.idleLength);
    }
    ASSERT_EQ(x.getFaceCount(), y.getFaceCount());
    for (int f = 0; f < x.getFaceCount(); ++f)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(x.getVectorFace()[f].vertexId[c], y.getVectorFace()[f].vertexId[c]);
  }
}

inline void ExpectSameMaterial(const RigCoreMaterial& a, const RigCoreMaterial& b) {
  const RigCoreMaterial::Color* ca[3] = {&a.getAmbientColor(), &a.getDiffuseColor(), &a.getSpecularColor()};
  const RigCoreMaterial::Color* cb[3] = {&b.getAmbientColor(), &b.getDiffuseColor(), &b.getSpecularColor()};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ca[i]->red, cb[i]->red);
    EXPECT_EQ(ca[i]->green, cb[i]->green);
    EXPECT_EQ(ca[i]->blue, cb[i]->blue);
    EXPECT_EQ(ca[i]->alpha, cb[i]->alpha);
  }
  EXPECT_EQ(a.getShininess(), b.getShininess());
  ASSERT_EQ(a.getMapCount(), b.getMapCount());
  // Just the file names are compared, not the map's other value.
  for (int i = 0; i < a.getMapCount(); ++i) EXPECT_EQ(a.getMap(i).strFilename, b.getMap(i).strFilename);
}
