/*
 * Checks the core mesh data: submeshes whose arrays are sized by reserve, hardpoints numbered
 * across several meshes, morph targets made from other meshes, and materials with their maps.
 * Elements are set by id after reserve, and ids outside the reserved counts are refused. The tests
 * share RigError's last error, so one that reads the code first sets it to OK.
 */
#include <gtest/gtest.h>

#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coresubmesh.h"
#include "skeletal/error.h"

namespace {

// Physical properties exist only where there are springs, and then one per vertex: 0 springs give
// none, 1 spring gives 4 for the 4 vertices. Each texture map gets its own tangent vector, which
// stays empty until tangents are enabled for that map.
TEST(RigCoreSubmesh, ReserveShapesEveryVector) {
  struct Case {
    int springs;
    std::size_t physical;
  } cases[] = {{0, 0}, {1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.springs);
    RigCoreSubmesh s;
    ASSERT_TRUE(s.reserve(4, 2, 2, c.springs));
    EXPECT_EQ(s.getVertexCount(), 4);
    ASSERT_EQ(s.getVectorVectorTextureCoordinate().size(), 2u);
    for (const auto& map : s.getVectorVectorTextureCoordinate()) {
      ASSERT_EQ(map.size(), 4u);
      EXPECT_EQ(map[3].u, 0.0f);
    }
    ASSERT_EQ(s.getVectorVectorTangentSpace().size(), 2u);
    EXPECT_TRUE(s.getVectorVectorTangentSpace()[1].empty());
    EXPECT_EQ(s.getFaceCount(), 2);
    EXPECT_EQ(s.getVectorFace()[1].vertexId[2], 0);
    EXPECT_EQ(s.getSpringCount(), c.springs);
    EXPECT_EQ(s.getVectorPhysicalProperty().size(), c.physical);
    EXPECT_EQ(s.setPhysicalProperty(0, {1.0f}), c.springs > 0);
    // Id 1 is out of range in both cases, with no springs and with one.
    EXPECT_FALSE(s.setSpring(1, {}));
    EXPECT_EQ(s.setSpring(0, {}), c.springs > 0);
  }
}

TEST(RigCoreSubmesh, SettersRefuseIdsOutsideTheReservedCounts) {
  RigCoreSubmesh s;
  // Valid ids are now 0 to 2 for vertices, 0 and 1 for maps and 0 for the face. The calls sit in
  // the braced list below, which is evaluated in order, and refusals are negated so that each row
  // is expected to be true.
  s.reserve(3, 2, 1, 0);
  struct {
    const char* what;
    bool ok;
  } cases[] = {
      {"vertex 2", s.setVertex(2, {})},
      {"vertex 3", !s.setVertex(3, {})},
      {"vertex -1", !s.setVertex(-1, {})},
      {"texcoord map 2", !s.setTextureCoordinate(0, 2, {})},
      {"texcoord vertex -1", !s.setTextureCoordinate(-1, 0, {})},
      {"texcoord ok", s.setTextureCoordinate(2, 1, {0.5f, 0.5f})},
      {"tangent on disabled map", !s.setTangentSpace(0, 0, {}, 1)},
      {"face 1", !s.setFace(1, {})},
      {"face 0", s.setFace(0, {})},
      {"tangent flag -1", !s.isTangentsEnabled(-1)},
      {"tangent flag M", !s.isTangentsEnabled(2)},
      {"enable map 2", !s.enableTangents(2, true)},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.ok) << c.what;
}

// Tangents follow the direction in which u grows: from vertex 0 to vertex 1 both u and x rise by
// 1, which gives (1, 0, 0). With equal coordinates at all corners there is no such direction, so
// the sum stays zero, and crossFactor is 1 in both cases.
TEST(RigCoreSubmesh, TangentsOfAUnitTriangle) {
  struct Case {
    const char* what;
    float uv[3][2];
    RigVector expect;
  } cases[] = {
      {"u along x", {{0, 0}, {1, 0}, {0, 1}}, {1, 0, 0}},
      {"degenerate uv adds nothing", {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigCoreSubmesh s;
    s.reserve(3, 1, 1, 0);
    const RigVector pos[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
      RigCoreSubmesh::Vertex v;
      v.position = pos[i];
      v.normal = RigVector(0, 0, 1);
      s.setVertex(i, v);
      s.setTextureCoordinate(i, 0, {c.uv[i][0], c.uv[i][1]});
    }
    s.setFace(0, RigCoreSubmesh::Face{{0, 1, 2}});
    // Enabling works the tangents out from the positions, normals, coordinates and faces, so these
    // must be set beforehand.
    ASSERT_TRUE(s.enableTangents(0, true));
    for (const auto& t : s.getVectorVectorTangentSpace()[0]) {
      EXPECT_NEAR(t.tangent.x, c.expect.x, 1e-6f);
      EXPECT_NEAR(t.tangent.y, c.expect.y, 1e-6f);
      EXPECT_NEAR(t.tangent.z, c.expect.z, 1e-6f);
      EXPECT_EQ(t.crossFactor, 1.0f);
    }
    ASSERT_TRUE(s.enableTangents(0, false));
    EXPECT_TRUE(s.getVectorVectorTangentSpace()[0].empty());
  }
}

TEST(RigCoreSubmesh, ScaleKeepsSpringsOnlyNearOne) {
  struct Case {
    float factor;
    int springs;
  } cases[] = {{1.05f, 1}, {2.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    RigCoreSubmesh s;
    s.reserve(2, 0, 0, 1);
    RigCoreSubmesh::Vertex v;
    v.position = RigVector(1, 2, 3);
    s.setVertex(0, v);
    s.scale(c.factor);
    EXPECT_EQ(s.getSpringCount(), c.springs);
    EXPECT_EQ(s.getVectorPhysicalProperty().size(), c.springs ? 2u : 0u);
    EXPECT_FLOAT_EQ(s.getVectorVertex()[0].position.z, 3 * c.factor);
  }
}

// Ids count up from 0 as targets are added, and an id one past the last gives null.
TEST(RigCoreSubmesh, MorphTargetsAreNumberedInOrder) {
  RigCoreSubmesh s;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.addCoreSubMorphTarget(new RigCoreSubMorphTarget), i);
  EXPECT_EQ(s.getCoreSubMorphTarget(3), nullptr);
  EXPECT_NE(s.getCoreSubMorphTarget(2), nullptr);
}

// The caller owns the returned mesh; both uses below put it in a unique_ptr.
RigCoreMesh* MeshWithHardpoints(std::initializer_list<const char*> names) {
  RigCoreMesh* m = new RigCoreMesh;
  for (const char* n : names) m->hardpoints.push_back({n, {}, {}, {}});
  return m;
}

// Indices run on from one mesh to the next: the first holds 0 and 1, the second 2 to 4, so "Boot"
// is 2 + 2 = 4. "Hat" is in both meshes and the first match wins, giving 1 and not 3.
TEST(RigCoreMesh, ModelWideHardpointIndex) {
  std::unique_ptr<RigCoreMesh> a(MeshWithHardpoints({"RightWrist", "Hat"}));
  std::unique_ptr<RigCoreMesh> b(MeshWithHardpoints({"Belt", "Hat", "Boot"}));
  std::vector<RigCoreMesh*> meshes = {a.get(), b.get()};
  EXPECT_EQ(RigFindHardpointIndex(meshes, "Boot"), 4);
  EXPECT_EQ(RigFindHardpointIndex(meshes, "Hat"), 1);
  EXPECT_EQ(RigFindHardpointIndex(meshes, "Nose"), -1);
  EXPECT_EQ(RigGetHardpoint(meshes, 4)->name, "Boot");
  EXPECT_EQ(RigGetHardpoint(meshes, 5), nullptr);
}

TEST(RigCoreMesh, SubmeshLookupAndMorphTargets) {
  RigCoreMesh base, other, odd;
  RigError::setLastError(RigError::OK, "", -1);
  EXPECT_EQ(base.getCoreSubmesh(-1), nullptr);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  EXPECT_EQ(base.addAsMorphTarget(&other), -1);  // no submesh
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INTERNAL);

  for (RigCoreMesh* m : {&base, &other, &odd}) {
    RigCoreSubmesh* s = new RigCoreSubmesh;
    // The odd mesh gets 3 vertices against 2 in the others, which is why it is refused as a morph
    // target below.
    s->reserve(m == &odd ? 3 : 2, 0, 0, 0);
    m->addCoreSubmesh(s);
  }
  RigCoreSubmesh::Vertex v;
  v.position = RigVector(4, 5, 6);
  other.getCoreSubmesh(0)->setVertex(1, v);
  EXPECT_EQ(base.addAsMorphTarget(&odd), -1);
  // The refused mesh used up no id, and adding the same mesh twice makes two separate targets.
  EXPECT_EQ(base.addAsMorphTarget(&other), 0);
  EXPECT_EQ(base.addAsMorphTarget(&other), 1);
  const auto& blend = base.getCoreSubmesh(0)->getCoreSubMorphTarget(0)->getVectorBlendVertex();
  ASSERT_EQ(blend.size(), 2u);
  EXPECT_EQ(blend[1].position, RigVector(4, 5, 6));
}

TEST(RigCoreMaterial, MapsColoursAndReferences) {
  RigCoreMaterial m;
  m.reserve(2);
  EXPECT_EQ(m.getMapCount(), 2);
  EXPECT_FALSE(m.setMap(2, {"x.png", 0}));
  EXPECT_TRUE(m.setMap(1, {"skin.png", 0}));
  EXPECT_EQ(m.getMap(1).strFilename, "skin.png");

  RigError::setLastError(RigError::OK, "", -1);
  // User data of 0 is also what an untouched map can hold, so the error code is what shows that
  // the id was bad.
  EXPECT_EQ(m.getMapUserData(-1), 0u);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  // An id out of range yields an empty map, so a caller can read its fields without a check.
  EXPECT_EQ(m.getMap(5).strFilename, "");
  EXPECT_EQ(m.getMap(5).userData, 0u);
  EXPECT_TRUE(m.setMapUserData(0, 77));
  EXPECT_FALSE(m.setMapUserData(2, 77));
  EXPECT_EQ(m.getMapUserData(0), 77u);

  m.setDiffuseColor({1, 2, 3, 4});
  const RigCoreMaterial::Color& c = m.getDiffuseColor();
  // Each channel lands in its own decimal digit, 1 + 20 + 300 + 4000, so two swapped channels
  // would change the sum.
  EXPECT_EQ(c.red + c.green * 10 + c.blue * 100 + c.alpha * 1000, 4321);

  m.incRef();
  m.incRef();
  // decRef returns true only when the count reaches zero. The material is a local variable, so the
  // call may report this but must not delete it.
  EXPECT_FALSE(m.decRef());
  EXPECT_TRUE(m.decRef());
}

}  // namespace
