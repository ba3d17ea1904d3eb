/*
 * Checks what the renderer hands to a drawing loop, using small models built in code. The fixture
 * prepares a core model with meshes, material threads and one material, attaches the meshes to a
 * model and updates it once. The tests then select a submesh and read counts, colours and vertex
 * buffers through the renderer. That selection is state shared by the queries: beginRendering sets
 * it, selectMeshSubmesh changes it and endRendering drops it. Failures also show in a last-error
 * record, so tests clear it before a call whose error they check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "rig_fixtures.h"
#include "skeletal/corematerial.h"
#include "skeletal/mesh.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "skeletal/physique.h"
#include "skeletal/renderer.h"
#include "skeletal/submesh.h"

using namespace rigtest;

namespace {

// No coordinate, normal or texture value in these tests equals this, so a float still holding it
// was not written.
const float kSentinel = -777.0f;

// A unit square in the xy plane, each vertex fully bound to bone 0. The normals have length 2 on
// purpose: the tests expect (0, 0, 1) back, which shows that the renderer returns unit normals.
SubmeshLayout Quad(int maps, int thread) {
  SubmeshLayout s;
  s.vertices = {{{0, 0, 0}, {0, 0, 2}, {{0, 1.0f}}}, {{1, 0, 0}, {0, 0, 2}, {{0, 1.0f}}},
                {{0, 1, 0}, {0, 0, 2}, {{0, 1.0f}}}, {{1, 1, 0}, {0, 0, 2}, {{0, 1.0f}}}};
  // Two triangles sharing the edge 1-2. The drawing pass test expects exactly this index order, 0
  // 1 2 1 3 2.
  s.faces = {RigCoreSubmesh::Face{{0, 1, 2}}, RigCoreSubmesh::Face{{1, 3, 2}}};
  s.maps = maps;
  s.thread = thread;
  return s;
}

// Mesh 0 has two submeshes (material threads 0 and 1), mesh 1 one. Thread 0 has material 0 in
// set 0; thread 1 has none.
class RendererTest : public ::testing::Test {
 protected:
  RendererTest() : core_("renderer") {
    core_.setCoreSkeleton(MakeSkeleton({{"root", -1, {}, {}}}));
    core_.addCoreMesh(MakeMesh({Quad(2, 0), Quad(1, 1)}));
    core_.addCoreMesh(MakeMesh({Quad(0, 0)}));
    RigCoreMaterial* m = new RigCoreMaterial;
    m->setAmbientColor({1, 2, 3, 4});
    m->setDiffuseColor({5, 6, 7, 8});
    m->setSpecularColor({9, 10, 11, 12});
    m->setShininess(7.5f);
    // Two map slots, of which only slot 1 gets a handle, so slot 0 must read as 0 while the map
    // count is still 2.
    m->reserve(2);
    m->setMapUserData(1, kBigHandle);
    core_.addCoreMaterial(m);
    core_.createCoreMaterialThread(0);
    core_.createCoreMaterialThread(1);
    core_.setCoreMaterialId(0, 0, 0);
    model_ = std::make_unique<RigModel>(&core_);
    EXPECT_TRUE(model_->attachMesh(0));
    EXPECT_TRUE(model_->attachMesh(1));
    model_->setMaterialSet(0);
    // A zero step with no clip playing leaves the bones in the bind pose, so vertices come back
    // where Quad put them.
    model_->update(0.0f, nullptr);
  }
  RigRenderer& R() { return *model_->getRenderer(); }

  // Needs more than 32 bits, so on a 64-bit build a handle squeezed through an int anywhere on the
  // way would come back changed.
  static constexpr std::uintptr_t kBigHandle = std::uintptr_t(0x123456789ABCull);
  // Declared before model_, which is built from its address: members are destroyed in reverse
  // order, so the core model outlives the model.
  RigCoreModel core_;
  std::unique_ptr<RigModel> model_;
};

// The core model holds two meshes but none is attached here, so the count of 0 shows that the
// renderer counts attached meshes.
TEST_F(RendererTest, EmptyModelCannotBeginRendering) {
  RigModel empty(&core_);
  ClearError();
  EXPECT_FALSE(empty.getRenderer()->beginRendering());
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  EXPECT_EQ(empty.getRenderer()->getMeshCount(), 0);
}

TEST_F(RendererTest, SelectionAndCounts) {
  ASSERT_TRUE(R().beginRendering());
  // beginRendering itself selects the first submesh of the first mesh.
  EXPECT_EQ(R().getSelectedSubmesh(), model_->getMesh(0)->getSubmesh(0));
  EXPECT_EQ(R().getMeshCount(), 2);
  const struct {
    int mesh;
    int count;
    int error;
  } counts[] = {{0, 2, RigError::OK}, {1, 1, RigError::OK}, {-1, 0, RigError::INVALID_HANDLE}, {2, 0, RigError::INVALID_HANDLE}};
  // Ids just below and just above the valid range 0 to 1 give a count of 0 with an error, while
  // good ids leave the error at OK.
  for (const auto& c : counts) {
    ClearError();
    EXPECT_EQ(R().getSubmeshCount(c.mesh), c.count);
    EXPECT_EQ(RigError::getLastErrorCode(), c.error);
  }

  // A submesh other than the initial one, so a kept selection can be told from a fall back to the
  // first.
  ASSERT_TRUE(R().selectMeshSubmesh(0, 1));
  RigSubmesh* chosen = R().getSelectedSubmesh();
  // A bad mesh id leaves the selection; a bad submesh id clears it.
  EXPECT_FALSE(R().selectMeshSubmesh(2, 0));
  EXPECT_EQ(R().getSelectedSubmesh(), chosen);
  EXPECT_EQ(R().getVertexCount(), 4);
  EXPECT_EQ(R().getFaceCount(), 2);
  // Mesh 1 exists but has a single submesh, so submesh id 1 is one past its end.
  EXPECT_FALSE(R().selectMeshSubmesh(1, 1));
  EXPECT_EQ(R().getSelectedSubmesh(), nullptr);
}

// Beginning and then ending leaves no selection. The failure value depends on the query:
// getNormals gives 0 where the other buffer copies give -1, and the colour getter returns nothing
// but still fills in its default, 192.
TEST_F(RendererTest, QueriesWithoutASelectionFailCleanly) {
  R().beginRendering();
  R().endRendering();
  float f[64];
  int faces[6];
  unsigned char colour[4];
  const struct {
    const char* what;
    std::function<long long()> call;
    long long result;
  } cases[] = {
      {"vertex count", [&] { return R().getVertexCount(); }, 0},
      {"face count", [&] { return R().getFaceCount(); }, 0},
      {"faces", [&] { return R().getFaces(faces); }, 0},
      {"tangents enabled", [&] { return R().isTangentsEnabled(0) ? 1 : 0; }, 0},
      {"normals", [&] { return R().getNormals(f, 0); }, 0},
      {"texture coordinates", [&] { return R().getTextureCoordinates(0, f, 0); }, -1},
      {"tangent spaces", [&] { return R().getTangentSpaces(0, f, 0); }, -1},
      {"vertices", [&] { return R().getVerticesNormalsAndTexCoords(f, 32, 1); }, -1},
      {"map count", [&] { return R().getMapCount(); }, 0},
      {"map user data", [&] { return static_cast<long long>(R().getMapUserData(0)); }, 0},
      {"diffuse", [&] { R().getDiffuseColor(colour); return colour[0]; }, 192},
  };
  // Buffer and error are reset per case, so an error left by one query cannot pass for the next
  // one's.
  for (const auto& c : cases) {
    std::fill(std::begin(f), std::end(f), kSentinel);
    ClearError();
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE) << c.what;
    EXPECT_EQ(f[0], kSentinel) << c.what;
  }
}

TEST_F(RendererTest, MaterialOrItsDefaults) {
  struct Material {
    unsigned char ambient[4], diffuse[4], specular[4];
    float shininess;
    int maps;
    std::uintptr_t map1;
  };
  const struct {
    int mesh, submesh;
    Material want;
  } cases[] = {
      {0, 0, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, 7.5f, 2, kBigHandle}},
      // Thread 1 has no material in set 0: id -1.
      {0, 1, {{0, 0, 0, 0}, {192, 192, 192, 192}, {255, 255, 255, 0}, 50.0f, 0, 0}},
  };
  for (const auto& c : cases) {
    // Selecting works here without a beginRendering call first.
    ASSERT_TRUE(R().selectMeshSubmesh(c.mesh, c.submesh));
    Material got;
    R().getAmbientColor(got.ambient);
    R().getDiffuseColor(got.diffuse);
    R().getSpecularColor(got.specular);
    // Compared as vectors, since arrays would compare by address; a mismatch also prints the
    // bytes.
    EXPECT_EQ(std::vector<unsigned char>(got.ambient, got.ambient + 4), std::vector<unsigned char>(c.want.ambient, c.want.ambient + 4));
    EXPECT_EQ(std::vector<unsigned char>(got.diffuse, got.diffuse + 4), std::vector<unsigned char>(c.want.diffuse, c.want.diffuse + 4));
    EXPECT_EQ(std::vector<unsigned char>(got.specular, got.specular + 4), std::vector<unsigned char>(c.want.specular, c.want.specular + 4));
    EXPECT_EQ(R().getShininess(), c.want.shininess);
    EXPECT_EQ(R().getMapCount(), c.want.maps);
    EXPECT_EQ(R().getMapUserData(1), c.want.map1);
    EXPECT_EQ(R().getMapUserData(0), 0u);
  }
  ASSERT_TRUE(R().selectMeshSubmesh(0, 0));
  ClearError();
  // Index 2 is one past the two reserved maps. It returns 0 just like the unset map 0, so the
  // return value alone cannot tell the two apart.
  EXPECT_EQ(R().getMapUserData(2), 0u);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
}

TEST_F(RendererTest, StridesPackOrSpreadTheRecords) {
  ASSERT_TRUE(R().selectMeshSubmesh(0, 0));
  // Strides are in bytes and 0 means tightly packed: 8 bytes are two floats, the same as packed,
  // and 12 leave one spare float per record. Sets 2 and -1 lie just outside the submesh's two
  // maps.
  const struct {
    int set, stride;
    int result;
    int per;  // floats per record in the buffer
  } uv[] = {{1, 0, 4, 2}, {1, 8, 4, 2}, {1, 12, 4, 3}, {2, 0, -1, 0}, {-1, 8, -1, 0}};
  for (const auto& c : uv) {
    float buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), kSentinel);
    EXPECT_EQ(R().getTextureCoordinates(c.set, buffer, c.stride), c.result);
    if (c.result < 0) {
      EXPECT_EQ(buffer[0], kSentinel);
      continue;
    }
    for (int v = 0; v < 4; ++v) {
      // The fixture stores (vertex id, map id) as coordinates. With stride 12, vertex 2 starts at
      // buffer[6] and reads 2, 1, and buffer[8] is the gap that must stay untouched.
      EXPECT_EQ(buffer[v * c.per], float(v));
      EXPECT_EQ(buffer[v * c.per + 1], 1.0f);
      if (c.per == 3) {
        EXPECT_EQ(buffer[v * c.per + 2], kSentinel);
      }
    }
  }
  // A normal is three floats, 12 bytes, so both strides must give the same packed layout.
  for (int stride : {0, 12}) {
    float normals[12];
    EXPECT_EQ(R().getNormals(normals, stride), 4);
    for (int v = 0; v < 4; ++v) ExpectNear({normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]}, {0, 0, 1});
  }
  float t[16];
  ClearError();
  EXPECT_EQ(R().getTangentSpaces(0, t, 0), -1);  // not enabled
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
}

TEST_F(RendererTest, DrawingPassAsTheGameRunsIt) {
  ASSERT_TRUE(R().beginRendering());
  int total_vertices = 0, total_faces = 0;
  for (int m = 0; m < R().getMeshCount(); ++m) {
    for (int s = 0; s < R().getSubmeshCount(m); ++s) {
      ASSERT_TRUE(R().selectMeshSubmesh(m, s));
      const int vertices = R().getVertexCount();
      // Eight floats per vertex match the 32-byte stride: position, normal, then one texture pair.
      std::vector<float> records(vertices * 8, kSentinel);
      std::vector<int> faces(R().getFaceCount() * 3);
      // One texture pair is requested for every submesh. Mesh 1 has none to give, yet the call
      // still succeeds and returns the vertex count.
      ASSERT_EQ(R().getVerticesNormalsAndTexCoords(records.data(), 32, 1), vertices);
      ASSERT_EQ(R().getFaces(faces.data()), R().getFaceCount());
      EXPECT_EQ(faces, (std::vector<int>{0, 1, 2, 1, 3, 2}));
      // Vertex 3 is the last record and starts at float 24, so a wrong stride would show here.
      ExpectNear({records[8 * 3], records[8 * 3 + 1], records[8 * 3 + 2]}, {1, 1, 0});
      ExpectNear({records[8 * 3 + 3], records[8 * 3 + 4], records[8 * 3 + 5]}, {0, 0, 1});
      // Mesh 1 has no maps: the pair is left alone.
      EXPECT_EQ(records[8 * 3 + 6] == kSentinel, m == 1);
      total_vertices += vertices;
      total_faces += R().getFaceCount();
    }
  }
  R().endRendering();
  // Three submeshes of four vertices and two faces each.
  EXPECT_EQ(total_vertices, 12);
  EXPECT_EQ(total_faces, 6);
}

// For a submesh with springs, the renderer must return the positions that the simulation left
// after the last update, not skin the vertices again.
TEST(RigRendererSprings, SpringSubmeshShowsTheLastUpdatesPositions) {
  RigCoreModel core("cloth");
  core.setCoreSkeleton(MakeSkeleton({{"root", -1, {}, {}}}));
  SubmeshLayout cloth;
  cloth.vertices = {{{0, 0, 0}, {0, 0, 1}, {{0, 1.0f}}}, {{1, 0, 0}, {0, 0, 1}, {{0, 1.0f}}}};
  cloth.springs = {{{0, 1}, 0.0f, 1.0f}};
  // Mass 0 pins vertex 0 to its bone; vertex 1 is free to move.
  cloth.masses = {0.0f, 1.0f};
  cloth.maps = 1;
  core.addCoreMesh(MakeMesh({cloth}));
  core.addCoreAnimation(HoldClip(1.0f, {0}, {0, 0, 5}));
  RigModel model(&core);
  ASSERT_TRUE(model.attachMesh(0));
  // Full weight with no delay, so the bone is already at z 5 after the single 0.1 second update.
  ASSERT_TRUE(model.getMixer()->blendCycle(0, 1.0f, 0.0f, 0));
  model.update(0.1f, nullptr);

  RigSubmesh* sub = model.getMesh(0)->getSubmesh(0);
  RigRenderer& r = *model.getRenderer();
  ASSERT_TRUE(r.beginRendering());
  float records[16];
  ASSERT_EQ(r.getVerticesNormalsAndTexCoords(records, 32, 1), 2);
  // The pinned vertex rode up with the bone; the free one hangs off it on its spring.
  ExpectNear({records[0], records[1], records[2]}, {0, 0, 5});
  ExpectNear({records[8], records[9], records[10]}, sub->getVectorVertex()[1]);
  EXPECT_NE(records[10], 5.0f);  // a fresh skinning would have put it at z 5
  // The vertices started 1 apart, and the spring keeps that distance after the move.
  EXPECT_NEAR((RigVector(records[8], records[9], records[10]) - RigVector(records[0], records[1], records[2])).length(), 1.0f, 1e-4f);
  EXPECT_EQ(records[8 + 6], 1.0f);
  ClearError();
  // Two texture pairs are asked of a submesh with one map, which fails.
  EXPECT_EQ(r.getVerticesNormalsAndTexCoords(records, 32, 2), -1);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  float normals[6];
  EXPECT_EQ(r.getNormals(normals, 0), 2);
  // The clip moves the bone without turning it, so the free vertex's normal keeps its direction.
  ExpectNear({normals[3], normals[4], normals[5]}, {0, 0, 1});
}

}  // namespace
