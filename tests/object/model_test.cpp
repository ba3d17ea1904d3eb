// Model creation, the vertex store and ray hit tests against it.
#include <tuple>

#include "animation_fixture.h"
#include "skeletal/corematerial.h"

using namespace anim_test;
using animation::animated_model;

// Mesh i must use material thread i, so that a material set can be chosen for each mesh by its
// index.
TEST_F(AnimationTest, ModelPairsMeshesWithMaterialThreads) {
  animated_model* am = MakeCharacter();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(core_->getCoreMesh(i)->getCoreSubmesh(0)->getCoreMaterialThreadId(), i);
  EXPECT_EQ(am->model->getVectorMesh().size(), 2u);
}

TEST_F(AnimationTest, VertexStoreHoldsBothMeshes) {
  animated_model* am = MakeCharacter();
  // There is no store until the first update.
  EXPECT_EQ(animation::GetVertexStore(am->model), nullptr);
  for (int frame = 0; frame < 2; ++frame) {  // rebuilt, not appended, every frame
    animation::UpdateCachedRigModel(am->model);
    const animation::vertex_store* vs = animation::GetVertexStore(am->model);
    ASSERT_TRUE(vs);
    ASSERT_EQ(vs->Submeshes.size(), 2u);
    const animation::cached_submesh &body = vs->Submeshes[0], &hands = vs->Submeshes[1];
    // The two submeshes lie end to end in shared arrays: the body takes vertices 0-3 and indices
    // 0-11, so the hands begin at vertex 4 and index 12. Together that makes 8 vertices and 18
    // indices, also after the second update.
    EXPECT_EQ(std::make_tuple(body.FirstVertex, body.VertexCount, body.FirstIndex, body.IndexCount),
              std::make_tuple(0u, 4u, 0u, 12u));
    EXPECT_EQ(std::make_tuple(hands.FirstVertex, hands.VertexCount, hands.FirstIndex, hands.IndexCount),
              std::make_tuple(4u, 4u, 12u, 6u));
    EXPECT_EQ(vs->Vertices.size(), 8u);
    EXPECT_EQ(vs->Indices.size(), 18u);
    // Indices stay relative to their submesh's first vertex.
    EXPECT_EQ(std::vector<uint32_t>(vs->Indices.begin() + 12, vs->Indices.end()),
              (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    // Vertex 2 of the hands, counted from their FirstVertex of 4.
    const animation::cached_vertex& v = vs->Vertices[4 + 2];
    EXPECT_TRUE(Near(vector_3(v.position[0], v.position[1], v.position[2]), vector_3(0.8f, 0.1f, 1.4f)));
    EXPECT_EQ(std::make_pair(v.u, v.v), std::make_pair(1.0f, 1.0f));
    // No material: the renderer's defaults.
    EXPECT_EQ(body.Diffuse[0], 192 / 255.0f);
    EXPECT_EQ(body.Shininess, 50.0f);
  }
}

TEST_F(AnimationTest, RayHits) {
  // The body faces the ray at z 1.5 and the second mesh at z 1.4, so from z 4.5 the distances are
  // 3.0 and 3.1. At scale 2 the body moves to z 3, and 9 - 3 = 6. The last ray would cross the
  // body square, which reaches y 0.4, but passes the bone box even when that is enlarged by 1.2.
  struct {
    const char* what;
    float scale;
    vector_3 origin, direction;
    bool cull;
    bool hit;
    float distance;
  } cases[] = {
      {"body from the front", 1, {0, 0.05f, 4.5f}, {0, 0, -1}, true, true, 3.0f},
      {"scale 2 doubles the distance", 2, {0, 0.1f, 9.0f}, {0, 0, -1}, true, true, 6.0f},
      {"second mesh, own vertices", 1, {0.7f, 0.05f, 4.5f}, {0, 0, -1}, true, true, 3.1f},
      {"second mesh from behind, culled", 1, {0.7f, 0.05f, 0}, {0, 0, 1}, true, false, 0},
      {"second mesh from behind", 1, {0.7f, 0.05f, 0}, {0, 0, 1}, false, true, 1.4f},
      {"outside the scaled bone box", 1, {0, 0.3f, 4.5f}, {0, 0, -1}, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    animated_model* am = MakeCharacter(c.scale);
    animation::UpdateCachedRigModel(am->model);
    float distance = -1;
    vector_3 normal;
    EXPECT_EQ(animation::RayHittestCachedRigModel(am->model, &c.origin, &c.direction, c.cull, false, &distance,
                                                  &normal, 1.2f),
              c.hit);
    // On a miss, distance and normal are not checked.
    if (!c.hit) continue;
    EXPECT_NEAR(distance, c.distance, 1e-4f);
    EXPECT_NEAR(normal.Length(), 1.0f, 1e-5f);
  }
  // The normal blends the hit triangle's corner normals: on the diagonal, 3/8 of the first
  // corner's and 5/8 of the opposite one's.
  animated_model* am = MakeCharacter();
  animation::UpdateCachedRigModel(am->model);
  // The body square runs from -0.4 to 0.4, so x = y = 0.1 lies (0.1 + 0.4) / 0.8 = 5/8 of the way
  // along the diagonal.
  const vector_3 o(0.1f, 0.1f, 3), d(0, 0, -1);
  vector_3 normal;
  // The distance may be left out by passing null.
  ASSERT_TRUE(animation::RayHittestCachedRigModel(am->model, &o, &d, true, false, nullptr, &normal, 1.2f));
  const vector_3 n0 = Normalize(vector_3(-0.5f, -0.5f, 1)), n2 = Normalize(vector_3(0.5f, 0.5f, 1));
  EXPECT_TRUE(Near(normal, Normalize(0.375f * n0 + 0.625f * n2)));
}

// The box does not enclose the vertices: it ends at x 1.4, while the second mesh has a vertex at
// 0.8 * 2 = 1.6. Halved, the expected corners are (-0.75, 0, 1) and (0.7, 0.1, 1.85), the box at
// scale 1. No vertex store is built first, so the box cannot depend on one.
TEST_F(AnimationTest, BoundingBoxFollowsTheScale) {
  animated_model* am = MakeCharacter(2.0f);
  vector_3 mn, mx;
  animation::GetRigModelBoundingBox(am->model, &mn, &mx);
  EXPECT_TRUE(Near(mn, vector_3(-1.5f, 0, 2.0f)));
  EXPECT_TRUE(Near(mx, vector_3(1.4f, 0.2f, 3.7f)));
}
