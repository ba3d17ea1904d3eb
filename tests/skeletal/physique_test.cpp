/*
 * Checks the numbers that skinning writes into caller buffers: positions, normals, tangents and
 * interleaved records, plus the level of detail of a submesh. A small rig owns a core model and
 * one instance; a test poses its two bones, then asks the physique to compute a submesh into a
 * float array. Positions are morphed first, then moved by the weighted bones. Strides are in
 * bytes, while the tests index in floats, so 32 means eight floats. Buffers are often filled with
 * a marker beforehand to show which floats were left alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "rig_fixtures.h"
#include "skeletal/mesh.h"
#include "skeletal/model.h"
#include "skeletal/physique.h"
#include "skeletal/skeleton.h"
#include "skeletal/submesh.h"

using namespace rigtest;

namespace {

// Lies far from every value the tests expect to be written, so a float still equal to it was not
// touched.
const float kSentinel = -777.0f;

// Two root bones: "hip" at the origin and "knee" at (0, 0, 1), both in bind pose unless posed.
struct Rig {
  // The skeleton and mesh go into the core before the instance is made and the mesh attached.
  // EXPECT is used because a fatal ASSERT cannot be used in a constructor.
  explicit Rig(std::initializer_list<SubmeshLayout> submeshes) : core("rig") {
    core.setCoreSkeleton(MakeSkeleton({{"hip", -1, {}, {}}, {"knee", -1, {0, 0, 1}, {}}}));
    core.addCoreMesh(MakeMesh(submeshes));
    model = std::make_unique<RigModel>(&core);
    EXPECT_TRUE(model->attachMesh(0));
    Pose({}, {});
  }
  // Resets every bone before applying the two changes, so successive poses do not add up. The
  // offset replaces the hip's translation, which is the same as moving it because its bind
  // position is the origin. The knee keeps its place at (0, 0, 1) and only turns. Skinning results
  // depend on the final calculateState.
  void Pose(RigVector hip_offset, RigQuaternion knee_turn) {
    RigSkeleton* s = model->getSkeleton();
    for (RigBone* b : s->getVectorBone()) b->setCoreState();
    s->getBone(0)->setTranslation(hip_offset);
    s->getBone(1)->setRotation(knee_turn);
    s->calculateState();
  }
  RigSubmesh* Sub(int i = 0) { return model->getMesh(0)->getSubmesh(i); }
  RigPhysique& Physique() { return *model->getPhysique(); }

  // Must outlive the model, which was built from its address; being declared first, it is
  // destroyed last.
  RigCoreModel core;
  std::unique_ptr<RigModel> model;
};

TEST(RigPhysique, LinearBlendSkinning) {
  // The turn takes +x to -y. For the turned bone, vertex (1, 0, 1) is (1, 0, 0) relative to the
  // knee, becomes (0, -1, 0), and lands at (0, -1, 1). With two bones at half weight, the hip
  // carries the origin to (2, 0, 0) while the knee leaves it there, giving (1, 0, 0). The normals
  // (1, 0, 0) and (0, -1, 0) average to (0.5, -0.5, 0) and are then normalised.
  const struct {
    const char* what;
    VertexSpec vertex;
    RigVector hip_offset;
    RigQuaternion knee_turn;
    RigVector position, normal;
  } cases[] = {
      {"no influences keep the bind pose", {{1, 2, 3}, {0, 0, 1}, {}}, {5, 0, 0}, {0, 0, kS, kS}, {1, 2, 3}, {0, 0, 1}},
      {"moved bone", {{0.5f, 0, 0}, {0, 1, 0}, {{0, 1.0f}}}, {1, 0, 0}, {}, {1.5f, 0, 0}, {0, 1, 0}},
      {"weights summing to 0.5 halve the position", {{2, 4, 6}, {0, 0, 1}, {{0, 0.5f}}}, {}, {}, {1, 2, 3}, {0, 0, 1}},
      {"turned bone", {{1, 0, 1}, {1, 0, 0}, {{1, 1.0f}}}, {}, {0, 0, kS, kS}, {0, -1, 1}, {0, -1, 0}},
      {"two bones half each", {{0, 0, 0}, {1, 0, 0}, {{0, 0.5f}, {1, 0.5f}}}, {2, 0, 0}, {0, 0, kS, kS}, {1, 0, 0},
       {kS, -kS, 0}},
  };
  for (const auto& c : cases) {
    SubmeshLayout layout;
    layout.vertices = {c.vertex};
    layout.maps = 2;
    Rig rig({layout});
    rig.Pose(c.hip_offset, c.knee_turn);
    float p[3], n[3];
    EXPECT_EQ(rig.Physique().calculateVertices(rig.Sub(), p, 0), 1);
    EXPECT_EQ(rig.Physique().calculateNormals(rig.Sub(), n, 0), 1);
    ExpectNear({p[0], p[1], p[2]}, c.position);
    ExpectNear({n[0], n[1], n[2]}, c.normal);
    // The one-pass path agrees with the separate ones, with no pair, the drawing code's one
    // pair, and two pairs in a wider record.
    for (int pairs : {0, 1, 2}) {
      // Twelve floats, 48 bytes: six for position and normal, four for two pairs, and two spare.
      float record[12];
      std::fill(std::begin(record), std::end(record), kSentinel);
      EXPECT_EQ(rig.Physique().calculateVerticesNormalsAndTexCoords(rig.Sub(), record, 48, pairs), 1);
      ExpectNear({record[0], record[1], record[2]}, c.position);
      ExpectNear({record[3], record[4], record[5]}, c.normal);
      // The texture coordinates of vertex v in map m are (v, m). This is vertex 0, so the four
      // floats are 0, 0, 0, 1, and those beyond the requested pairs keep the marker.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(record[6 + i], i < 2 * pairs ? float(i / 2 * (i % 2)) : kSentinel) << i;
      if (HasFailure()) ADD_FAILURE() << c.what << ", " << pairs << " pairs";
    }
  }
}

TEST(RigPhysique, MorphTargetsBlendBeforeSkinning) {
  // The base shape weighs 1 - w1 - w2. With 0.5 and 0 the result is 0.5 x (1, 1, 1) + 0.5 x (3, 0,
  // 0) = (2, 0.5, 0.5). With 0.6 twice, x is -0.2 + 1.8 = 1.6 and z is -0.2.
  const struct {
    float w1, w2;
    RigVector position;
  } cases[] = {
      {0.0f, 0.0f, {1, 1, 1}},
      {0.5f, 0.0f, {2, 0.5f, 0.5f}},
      {0.6f, 0.6f, {1.6f, 1.6f, -0.2f}},  // base weight -0.2, applied as it is
  };
  for (const auto& c : cases) {
    SubmeshLayout layout;
    layout.vertices = {{{1, 1, 1}, {0, 0, 1}, {{0, 1.0f}}}};
    Rig rig({layout});
    RigCoreSubmesh* core = rig.core.getCoreMesh(0)->getCoreSubmesh(0);
    for (RigVector at : {RigVector(3, 0, 0), RigVector(0, 3, 0)}) {
      RigCoreSubMorphTarget* t = new RigCoreSubMorphTarget;
      t->reserve(1);
      t->setBlendVertex(0, {at, {0, 0, 1}});
      core->addCoreSubMorphTarget(t);
    }
    // The submesh in the rig was attached before the targets existed, so a separate instance is
    // made from the core submesh now that it has both.
    RigSubmesh sub(core);
    sub.setMorphTargetWeight(0, c.w1);
    sub.setMorphTargetWeight(1, c.w2);
    EXPECT_FLOAT_EQ(sub.getBaseWeight(), 1.0f - c.w1 - c.w2);
    // Lifts the bone by 1 along z, which shows up once in the expected position, after the blend.
    rig.Pose({0, 0, 1}, {});
    float p[3];
    rig.Physique().calculateVertices(&sub, p, 12);
    ExpectNear({p[0], p[1], p[2]}, c.position + RigVector(0, 0, 1));
  }
}

TEST(RigPhysique, UnusedMorphTargetsAreNotRead) {
  SubmeshLayout layout;
  layout.vertices = {{{1, 1, 1}, {0, 0, 1}, {}}};
  Rig rig({layout});
  RigCoreSubmesh* core = rig.core.getCoreMesh(0)->getCoreSubmesh(0);
  RigCoreSubMorphTarget* t = new RigCoreSubMorphTarget;
  t->reserve(1);
  // Zero times NaN is still NaN, so a target of weight 0 has to be skipped; multiplying it in
  // would spoil the whole record.
  t->setBlendVertex(0, {{NAN, NAN, NAN}, {NAN, NAN, NAN}});
  core->addCoreSubMorphTarget(t);
  RigSubmesh sub(core);
  float record[6];
  rig.Physique().calculateVerticesNormalsAndTexCoords(&sub, record, 24, 0);
  for (float f : record) EXPECT_TRUE(std::isfinite(f));
}

TEST(RigPhysique, NormalisationAndDegenerateNormals) {
  SubmeshLayout layout;
  // The first normal has length 0, where dividing by the length would give NaN. The second has
  // length 2 and weight 0.5.
  layout.vertices = {{{0, 0, 0}, {0, 0, 0}, {{0, 1.0f}}}, {{0, 0, 0}, {0, 2, 0}, {{0, 0.5f}}}};
  Rig rig({layout});
  float n[6];
  rig.Physique().calculateNormals(rig.Sub(), n, 12);
  // A zero normal stays zero instead of becoming NaN.
  ExpectNear({n[0], n[1], n[2]}, {0, 0, 0});
  ExpectNear({n[3], n[4], n[5]}, {0, 1, 0});
  rig.model->getPhysique()->setNormalization(false);
  rig.Physique().calculateNormals(rig.Sub(), n, 12);
  ExpectNear({n[3], n[4], n[5]}, {0, 1, 0});  // 0.5 x (0, 2, 0)
}

TEST(RigPhysique, InterleavedRecordsAndPairCounts) {
  const struct {
    int maps, pairs, stride;
    // The number of vertices written, or -1 when the request is refused.
    int result;
    // Counted from the start of each record: six for position and normal, plus two per pair.
    int written_floats;
  } cases[] = {
      {0, 1, 32, 2, 6},   // a submesh without maps writes position and normal only
      {1, 2, 40, -1, 0},  // more pairs than maps fails and writes nothing
      {1, 1, 32, 2, 8},
      {2, 2, 40, 2, 10},
      {2, 0, 32, 2, 6},
      {2, -1, 32, -1, 0},
      {1, 1, -32, -1, 0},
  };
  for (const auto& c : cases) {
    SubmeshLayout layout;
    layout.vertices = {{{1, 0, 0}, {0, 0, 1}, {{0, 1.0f}}}, {{2, 0, 0}, {0, 0, 1}, {{0, 1.0f}}}};
    layout.maps = c.maps;
    Rig rig({layout});
    // Room for two records of the widest stride used, 40 bytes or ten floats.
    float buffer[20];
    std::fill(std::begin(buffer), std::end(buffer), kSentinel);
    ClearError();
    EXPECT_EQ(rig.Physique().calculateVerticesNormalsAndTexCoords(rig.Sub(), buffer, c.stride, c.pairs), c.result);
    EXPECT_EQ(RigError::getLastErrorCode(), c.result < 0 ? RigError::INVALID_HANDLE : RigError::OK);
    // The absolute value lets the refused negative stride still be checked for stray writes.
    const int per = std::abs(c.stride) / 4;
    for (int v = 0; v < 2; ++v)
      for (int f = 0; f < per; ++f) {
        // Floats between the written part and the next record belong to the caller and must keep
        // the marker.
        const bool written = f < c.written_floats;
        EXPECT_EQ(buffer[v * per + f] != kSentinel, written) << "maps " << c.maps << " pairs " << c.pairs << " float " << f;
      }
    if (c.written_floats >= 8) {
      EXPECT_EQ(buffer[per + 6], 1.0f);  // vertex 1, map 0: (1, 0)
      EXPECT_EQ(buffer[per + 7], 0.0f);
    }
    if (c.written_floats == 10) {
      EXPECT_EQ(buffer[per + 9], 1.0f);  // map 1's v
    }
  }
}

TEST(RigPhysique, SpringSubmeshWritesOnlyPinnedVertices) {
  SubmeshLayout layout;
  layout.vertices = {{{1, 0, 0}, {0, 0, 1}, {{0, 1.0f}}}, {{2, 0, 0}, {0, 0, 1}, {{0, 1.0f}}}};
  layout.springs = {{{0, 1}, 0.0f, 1.0f}};
  // Mass 0 pins vertex 0, so skinning places it. Vertex 1 has mass, and its position is left
  // untouched while the submesh has internal data.
  layout.masses = {0.0f, 1.0f};
  Rig rig({layout});
  ASSERT_TRUE(rig.Sub()->hasInternalData());
  float p[6], record[16];
  std::fill(std::begin(p), std::end(p), kSentinel);
  std::fill(std::begin(record), std::end(record), kSentinel);
  rig.Physique().calculateVertices(rig.Sub(), p, 12);
  // Records are eight floats apart, so vertex 1 starts at index 8 and its normal's z is at 8 + 5.
  rig.Physique().calculateVerticesNormalsAndTexCoords(rig.Sub(), record, 32, 0);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[3], kSentinel);
  EXPECT_EQ(record[0], 1.0f);
  EXPECT_EQ(record[8], kSentinel);
  EXPECT_EQ(record[8 + 5], 1.0f);  // normals are always written
  // Without internal data the same submesh is skinned like any other.
  rig.Sub()->disableInternalData();
  rig.Physique().calculateVertices(rig.Sub(), p, 12);
  EXPECT_EQ(p[3], 2.0f);
}

TEST(RigPhysique, TangentsFollowTheBones) {
  SubmeshLayout layout;
  layout.vertices = {{{1, 0, 1}, {0, 0, 1}, {{1, 1.0f}}}, {{0, 0, 0}, {0, 0, 1}, {}}};
  layout.maps = 1;
  Rig rig({layout});
  RigCoreSubmesh* core = rig.core.getCoreMesh(0)->getCoreSubmesh(0);
  float t[8];
  EXPECT_EQ(rig.Physique().calculateTangentSpaces(rig.Sub(), 0, t, 0), 0);  // not enabled
  ASSERT_TRUE(core->enableTangents(0, true));
  // Overwrites the tangents after enabling them. The second has length 2 so that normalising
  // shows, and the value beside each one, -1 or 1, has to come through unchanged.
  core->getVectorVectorTangentSpace()[0] = {{{1, 0, 0}, -1.0f}, {{0, 2, 0}, 1.0f}};
  rig.Pose({}, {0, 0, kS, kS});
  // Map 1 and map -1 do not exist here, which yields a count of 0, not -1.
  EXPECT_EQ(rig.Physique().calculateTangentSpaces(rig.Sub(), 1, t, 0), 0);
  EXPECT_EQ(rig.Physique().calculateTangentSpaces(rig.Sub(), -1, t, 0), 0);
  // Stride 0 packs the records: four floats per vertex, so the second begins at t[4].
  ASSERT_EQ(rig.Physique().calculateTangentSpaces(rig.Sub(), 0, t, 0), 2);
  ExpectNear({t[0], t[1], t[2]}, {0, -1, 0});
  EXPECT_EQ(t[3], -1.0f);
  ExpectNear({t[4], t[5], t[6]}, {0, 1, 0});  // no influences: core tangent, normalised
  EXPECT_EQ(t[7], 1.0f);
}

TEST(RigSubmesh, LevelOfDetail) {
  // Vertex 3 collapses onto 2; face 1 uses both and vanishes with it, face 0 is rewired.
  const struct {
    int lod_count, collapse_of_3;
    float level;
    int vertices, faces;
    RigCoreSubmesh::Face first;
  } cases[] = {
      {1, 2, 1.0f, 4, 2, {{0, 1, 3}}},
      {1, 2, 7.0f, 4, 2, {{0, 1, 3}}},
      {1, 2, 0.0f, 3, 1, {{0, 1, 2}}},
      {1, 2, -3.0f, 3, 1, {{0, 1, 2}}},
      {2, 2, 0.5f, 3, 1, {{0, 1, 2}}},
      {1, 3, 0.0f, 3, 1, {{0, 1, 0}}},   // a collapse onto itself ends on vertex 0
      {1, -1, 0.0f, 3, 1, {{0, 1, 0}}},  // as does a vertex that collapses onto nothing
      {9, 2, 0.0f, 0, 0, {{0, 0, 0}}},   // more collapses than vertices
  };
  for (const auto& c : cases) {
    SubmeshLayout layout;
    for (int v = 0; v < 4; ++v) layout.vertices.push_back({{float(v), 0, 0}, {0, 0, 1}, {}});
    layout.faces = {RigCoreSubmesh::Face{{0, 1, 3}}, RigCoreSubmesh::Face{{1, 2, 3}}};
    RigCoreSubmesh* core = MakeSubmesh(layout);
    core->setLodCount(c.lod_count);
    core->getVectorVertex()[3].collapseId = c.collapse_of_3;
    // Removing vertex 3 takes one face with it, so the count drops from 2 to 1.
    core->getVectorVertex()[3].faceCollapseCount = 1;
    core->getVectorVertex()[2].collapseId = 1;
    RigSubmesh sub(core);
    sub.setLodLevel(c.level);
    EXPECT_EQ(sub.getVertexCount(), c.vertices) << "level " << c.level << " lod " << c.lod_count;
    EXPECT_EQ(sub.getFaceCount(), c.faces) << "level " << c.level << " lod " << c.lod_count;
    // The -5 fill reveals whether getFaces wrote anything when no face is left.
    int faces[6] = {-5, -5, -5, -5, -5, -5};
    EXPECT_EQ(sub.getFaces(faces), c.faces);
    if (c.faces > 0) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(faces[k], c.first.vertexId[k]) << "level " << c.level;
    } else {
      EXPECT_EQ(faces[0], -5);  // nothing copied
    }
    delete core;
  }
}

}  // namespace
