/*
 * Builds mesh and animation files byte by byte, loads them from memory and checks what each format
 * version contributes. Writing the bytes by hand, rather than saving an object, lets a test use an
 * older version, unsorted keys, odd indexes or a cut-off file. Fields must be written in the exact
 * order the loader reads them, since nothing in the stream labels them. Loaded objects are held in
 * unique pointers, so a null result means the file was refused.
 */
#include <gtest/gtest.h>

#include "sample_models.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "support/test_fixture.h"

namespace {

template <typename T>
std::unique_ptr<T> Load(const std::string& bytes, T* (*load)(const void*, std::uint32_t)) {
  // Takes ownership of whatever the loader returns; a refused file gives an empty pointer.
  return std::unique_ptr<T>(load(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

std::unique_ptr<RigCoreAnimation> LoadAnimation(const std::string& bytes) {
  return std::unique_ptr<RigCoreAnimation>(
      RigLoader::loadCoreAnimation(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

// One-submesh mesh file with the given first-vertex normal z and two faces.
std::string WindingMesh(int version, float normal_z) {
  Bytes b;
  b.raw(std::string("CMF\0", 4)).i(version).i(1);
  // Version 1001 adds a hardpoint count to the header; zero means no hardpoint records follow.
  if (version >= 1001) b.i(0);
  b.i(0).i(3).i(2).i(0).i(0).i(0);  // thread, vertices, faces, lod, springs, maps
  const float pos[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int v = 0; v < 3; ++v) b.vec(pos[v][0], pos[v][1], pos[v][2]).vec(0, 0, v == 0 ? normal_z : 1).i(-1).i(0).i(0);
  // The two faces use the same corners in opposite order, so their geometric normals point
  // opposite ways.
  b.i(0).i(1).i(2).i(2).i(1).i(0);
  return b.s;
}

TEST(RigMeshFile, FirstFaceDecidesTheWindingOfTheSubmesh) {
  // Corners 0, 1, 2 span a triangle whose normal is +z. When vertex 0's normal is also +z the
  // order stays; when it is -z the last two indexes of both faces are swapped, giving 0 2 1 and 2
  // 0 1. The second face faces the other way, so judging it separately would give the opposite
  // result in both rows.
  struct Case {
    float normal_z;
    int first[3], second[3];
  } cases[] = {
      {1.0f, {0, 1, 2}, {2, 1, 0}},
      {-1.0f, {0, 2, 1}, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.normal_z);
    auto mesh = Load<RigCoreMesh>(WindingMesh(1001, c.normal_z), &RigLoader::loadCoreMesh);
    ASSERT_NE(mesh, nullptr);
    const auto& faces = mesh->getCoreSubmesh(0)->getVectorFace();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(faces[0].vertexId[i], c.first[i]);
      EXPECT_EQ(faces[1].vertexId[i], c.second[i]);
    }
  }
}

TEST(RigMeshFile, ZeroAreaFirstFaceKeepsTheWinding) {
  Bytes b;
  b.raw(std::string("CMF\0", 4)).i(1000).i(1).i(0).i(1).i(1).i(0).i(0).i(0);
  // The face uses vertex 0 for all three corners. Its cross product is zero, so comparing it with
  // the normal gives 0, neither agreement nor opposition, and the mesh must still load.
  b.vec(1, 1, 1).vec(0, 0, -1).i(-1).i(0).i(0).i(0).i(0).i(0);
  auto mesh = Load<RigCoreMesh>(b.s, &RigLoader::loadCoreMesh);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->getCoreSubmesh(0)->getVectorFace()[0].vertexId[1], 0);
}

TEST(RigMeshFile, HardpointsOnlyFromVersion1001) {
  // Both forms place the first submesh right after the header fields they have.
  auto old_mesh = Load<RigCoreMesh>(WindingMesh(1000, 1), &RigLoader::loadCoreMesh);
  auto new_mesh = Load<RigCoreMesh>(WindingMesh(1001, 1), &RigLoader::loadCoreMesh);
  ASSERT_NE(old_mesh, nullptr);
  ASSERT_NE(new_mesh, nullptr);
  EXPECT_TRUE(old_mesh->hardpoints.empty());
  // The difference of four bytes is the hardpoint count alone.
  EXPECT_EQ(WindingMesh(1001, 1).size(), WindingMesh(1000, 1).size() + 4);

  Bytes b;
  // No submeshes and two hardpoints. Each record has a name, translation, rotation and influence
  // count, followed by that many influences: one on bone 7 for the first, none for the second.
  // Reading the wrong number would misplace the next record.
  b.raw(std::string("CMF\0", 4)).i(1001).i(0).i(2);
  b.str("RightWrist").vec(1, 2, 3).quat(0, 0, 0, 1).i(1).i(7).f(1.0f);
  b.str("Hat").vec(0, 0, 2).quat(0, 0, 0, 1).i(0);
  auto mesh = Load<RigCoreMesh>(b.s, &RigLoader::loadCoreMesh);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->hardpoints.size(), 2u);
  EXPECT_EQ(mesh->hardpoints[0].name, "RightWrist");
  EXPECT_EQ(mesh->hardpoints[0].influences[0].boneId, 7);
  EXPECT_TRUE(mesh->hardpoints[1].influences.empty());
  EXPECT_EQ(mesh->getCoreSubmeshCount(), 0);
}

TEST(RigAnimationFile, VersionsAndEvents) {
  Bytes v1000;
  v1000.raw(std::string("CAF\0", 4)).i(1000).f(2.0f).i(1).i(4).i(3);
  // The times are written as 2, 0, 1, and each key's x repeats its time.
  for (float t : {2.0f, 0.0f, 1.0f}) v1000.f(t).vec(t, 0, 0).quat(0, 0, 0, 1);
  auto a = LoadAnimation(v1000.s);
  ASSERT_NE(a, nullptr);
  RigCoreTrack* track = a->getCoreTrack(4);
  ASSERT_NE(track, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(track->getCoreKeyframe(k)->getTime(), float(k));  // sorted on load
  EXPECT_TRUE(track->events.empty());

  Bytes v1001;
  v1001.raw(std::string("CAF\0", 4)).i(1001).f(1.0f).i(1).i(2).i(1).f(0).vec(0, 0, 0).quat(0, 0, 0, 1);
  v1001.i(2).i(99).str("Attach").str("take");  // any non-negative block size is accepted
  // Four events follow the two strings, each a time and a string index. Two share index 0 and
  // therefore a hash. Index 2 is one past the last string and -1 is below the first; both events
  // are kept with hash 0, and the index 2 is still stored.
  v1001.i(4).f(0.5f).i(0).f(0.6f).i(0).f(0.7f).i(2).f(0.8f).i(-1);
  a = LoadAnimation(v1001.s);
  ASSERT_NE(a, nullptr);
  track = a->getCoreTrack(2);
  ASSERT_EQ(track->events.size(), 4u);
  EXPECT_EQ(track->events[0].hash, 0x0AC4AEEEu);  // "attach", case folded
  EXPECT_EQ(track->events[1].hash, track->events[0].hash);
  EXPECT_EQ(track->events[2].hash, 0u);
  EXPECT_EQ(track->events[2].stringIndex, 2);
  EXPECT_EQ(track->events[3].hash, 0u);
  // The file gives no bone per event; it comes from the track that holds it.
  EXPECT_EQ(track->events[3].boneId, 2);
  EXPECT_EQ(track->getCoreKeyframe(0)->getIkWeight(), 0.0f);
  EXPECT_EQ(a->hasIK, 0);

  Bytes v1002;
  // In this version the track names an IK target, followed by the target's translation and
  // rotation, and the key then ends in a weight, here 0.75. The three closing zeros are the string
  // count, block size and event count.
  v1002.raw(std::string("CAF\0", 4)).i(1002).f(1.0f).i(1).i(3).i(1).str("RightWrist");
  v1002.vec(1, 2, 3).quat(0, 0, 0, 1).f(0.5f).vec(0, 0, 0).quat(0, 0, 0, 1).f(0.75f).i(0).i(0).i(0);
  a = LoadAnimation(v1002.s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->hasIK, 1);
  EXPECT_EQ(a->getCoreTrack(3)->ikTargetTranslation, RigVector(1, 2, 3));
  EXPECT_EQ(a->getCoreTrack(3)->getCoreKeyframe(0)->getIkWeight(), 0.75f);
}

// Keys are stored by value in the track: every field read, equal times in file order, and a
// file cut inside its keys refused without a partial clip.
TEST(RigAnimationFile, KeysKeepEveryFieldAndEqualTimesKeepFileOrder) {
  Bytes b;
  b.raw(std::string("CAF\0", 4)).i(1000).f(2.0f).i(1).i(0).i(4);
  const float times[4] = {1.0f, 0.0f, 1.0f, 2.0f};
  // Each key's fields are derived from its position k in the file, so a mixed-up field or key
  // shows.
  for (int k = 0; k < 4; ++k) b.f(times[k]).vec(float(k), 10.0f * k, -1.0f).quat(0.5f, 0.5f, 0.5f, 0.5f * k);
  auto a = LoadAnimation(b.s);
  ASSERT_NE(a, nullptr);
  const RigCoreTrack* track = a->getCoreTrack(0);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->getCoreKeyframeCount(), 4);
  // Maps sorted position to file position: key 1 has time 0, keys 0 and 2 share time 1 and keep
  // their order, and key 3 has time 2.
  const int file_order[4] = {1, 0, 2, 3};  // stable by time
  for (int k = 0; k < 4; ++k) {
    const RigCoreKeyframe* key = track->getCoreKeyframe(k);
    const int f = file_order[k];
    EXPECT_EQ(key->getTime(), times[f]) << k;
    EXPECT_EQ(key->getTranslation(), RigVector(float(f), 10.0f * f, -1.0f)) << k;
    EXPECT_EQ(key->getRotation().w, 0.5f * f) << k;
    EXPECT_EQ(key->getRotation().x, 0.5f) << k;
  }
  // Indexes just outside the range at either end give null instead of reading beyond the keys.
  EXPECT_EQ(track->getCoreKeyframe(4), nullptr);
  EXPECT_EQ(track->getCoreKeyframe(-1), nullptr);

  // A key takes 32 bytes here: time 4, translation 12, rotation 16. Cutting 1 or 20 bytes ends
  // inside the last key, and cutting 40 ends inside the one before it.
  for (std::size_t cut : {b.s.size() - 1, b.s.size() - 20, b.s.size() - 40}) {
    RigError::setLastError(RigError::OK, "", -1);
    EXPECT_EQ(LoadAnimation(b.s.substr(0, cut)), nullptr) << cut;
    EXPECT_NE(RigError::getLastErrorCode(), RigError::OK) << cut;
  }
}

TEST(RigAnimationFile, RefusedFilesStillUseAUid) {
  Bytes zero;
  zero.raw(std::string("CAF\0", 4)).i(1002).f(0.0f).i(1);
  // Peeking does not use up a number, so the increase of one checked at the end belongs to the
  // refused load.
  std::uint32_t before = RigCoreAnimation::peekNextUid();
  RigError::setLastError(RigError::OK, "", -1);
  EXPECT_EQ(LoadAnimation(zero.s), nullptr);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_ANIMATION_DURATION);
  EXPECT_EQ(RigCoreAnimation::peekNextUid(), before + 1);
}

}  // namespace
