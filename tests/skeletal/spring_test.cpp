#include <gtest/gtest.h>

#include <memory>

#include "rig_fixtures.h"
#include "skeletal/mesh.h"
#include "skeletal/model.h"
#include "skeletal/skeleton.h"
#include "skeletal/springsystem.h"
#include "skeletal/submesh.h"

using namespace rigtest;

namespace {

// A model with one spring submesh built from the given vertices (no influences), springs and masses.
struct Cloth {
  Cloth(std::vector<RigVector> positions, std::vector<RigCoreSubmesh::Spring> springs, std::vector<float> masses)
      : core("cloth") {
    core.setCoreSkeleton(MakeSkeleton({{"root", -1, {}, {}}}));
    SubmeshLayout layout;
    for (const RigVector& p : positions) layout.vertices.push_back({p, {0, 0, 1}, {}});
    layout.springs = std::move(springs);
    layout.masses = std::move(masses);
    core.addCoreMesh(MakeMesh({layout}));
    model = std::make_unique<RigModel>(&core);
    EXPECT_TRUE(model->attachMesh(0));
  }
  RigSubmesh* Sub() { return model->getMesh(0)->getSubmesh(0); }
  RigSpringSystem& Springs() { return *model->getSpringSystem(); }
  void Step(float dt) {
    Springs().calculateForces(Sub(), dt);
    Springs().calculateVertices(Sub(), dt);
  }
  RigVector At(int v) { return Sub()->getVectorVertex()[v]; }

  RigCoreModel core;
  std::unique_ptr<RigModel> model;
};

TEST(RigSpringSystem, Defaults) {
  Cloth cloth({{0, 0, 0}, {1, 0, 0}}, {{{0, 1}, 0.0f, 1.0f}}, {0.0f, 1.0f});
  EXPECT_EQ(cloth.Springs().getGravityVector(), RigVector(0, 0, -98.1f));
  EXPECT_EQ(cloth.Springs().getForceVector(), RigVector(0, 0.5f, 0));
}

TEST(RigSpringSystem, FreeVerticesIntegrateForceAndGravity) {
  // Vertex 2 is free and on no spring; vertices 0 and 1 are pinned together.
  const struct {
    float mass;
    std::vector<float> steps;
    RigVector moved;  // in units of the first step's displacement d = (0, 0.5 / w, -98.1) x 0.01
    float factor;
  } cases[] = {
      {1.0f, {0.1f}, {0, 0.5f, -98.1f}, 0.01f},
      {2.0f, {0.1f}, {0, 0.25f, -98.1f}, 0.01f},
      {2.0f, {0.1f, 0.1f}, {0, 0.25f, -98.1f}, 0.01f * 2.99f},  // d, then 0.99 d + d
      {2.0f, {0.1f, 0.0f}, {0, 0.25f, -98.1f}, 0.01f * 1.99f},  // a step of 0 only coasts
  };
  for (const auto& c : cases) {
    Cloth cloth({{0, 0, 0}, {1, 0, 0}, {5, 5, 5}}, {{{0, 1}, 0.0f, 1.0f}}, {0.0f, 0.0f, c.mass});
    for (float dt : c.steps) cloth.Step(dt);
    ExpectNear(cloth.At(2), RigVector(5, 5, 5) + c.moved * c.factor, 1e-4f);
    ExpectNear(cloth.At(0), {0, 0, 0});
    ExpectNear(cloth.At(1), {1, 0, 0});
    EXPECT_EQ(cloth.Sub()->getVectorPhysicalProperty()[2].force, RigVector());
  }
}

TEST(RigSpringSystem, SpringsPullBackToTheirIdleLength) {
  const struct {
    const char* what;
    float mass_a, mass_b;
    RigVector a, b;
    RigVector want_a, want_b;
  } cases[] = {
      {"pinned to free", 0.0f, 1.0f, {0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {1, 0, 0}},
      {"free to pinned", 1.0f, 0.0f, {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {2, 0, 0}},
      {"free to free", 1.0f, 1.0f, {0, 0, 0}, {2, 0, 0}, {0.5f, 0, 0}, {1.5f, 0, 0}},
      {"pinned to pinned", 0.0f, 0.0f, {0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {2, 0, 0}},
      {"coinciding ends", 1.0f, 1.0f, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    Cloth cloth({c.a, c.b}, {{{0, 1}, 0.5f, 1.0f}}, {c.mass_a, c.mass_b});
    cloth.Springs().setGravityVector({});
    cloth.Springs().setForceVector({});
    cloth.Step(0.1f);
    ExpectNear(cloth.At(0), c.want_a);
    ExpectNear(cloth.At(1), c.want_b);
    ExpectNear(cloth.Sub()->getVectorPhysicalProperty()[1].position, c.want_b);
    if (HasFailure()) ADD_FAILURE() << c.what;
  }
}

// With collision on, a free vertex that would end inside a bone's box is pushed out to the
// nearest face; landing exactly on it counts as still inside, so the vertex stays where it was.
// The bone's box is the cube [-1, 1]^3 of a second mesh's vertices; the step moves each free
// vertex by -1 in z.
TEST(RigSpringSystem, CollisionKeepsFreeVerticesOutOfTheBonesBoxes) {
  const struct {
    const char* what;
    bool collision;
    RigVector start, want;
  } cases[] = {
      {"falling into the box", true, {0, 0, 1.5f}, {0, 0, 1.5f}},
      {"falling into the box, collision off", false, {0, 0, 1.5f}, {0, 0, 0.5f}},
      {"falling beside the box", true, {3, 0, 1.5f}, {3, 0, 0.5f}},
      {"landing exactly on the top face counts as inside", true, {0, 0, 2}, {0, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cloth cloth({{10, 10, 10}, c.start}, {{{0, 0}, 0.0f, 0.0f}}, {0.0f, 1.0f});
    SubmeshLayout cube;
    cube.vertices = {{{-1, -1, -1}, {0, 0, 1}, {{0, 1.0f}}}, {{1, 1, 1}, {0, 0, 1}, {{0, 1.0f}}}};
    cloth.core.addCoreMesh(MakeMesh({cube}));
    cloth.core.getCoreSkeleton()->calculateBoundingBoxes(&cloth.core);
    cloth.model->getSkeleton()->getBone(0)->setCoreState();
    cloth.Springs().setForceVector({});
    cloth.Springs().setGravityVector({0, 0, -100});
    cloth.Springs().setCollisionDetection(c.collision);
    cloth.Step(0.1f);
    ExpectNear(cloth.At(1), c.want, 1e-6f);
  }
}

TEST(RigSpringSystem, PinnedVerticesFollowTheSkeletonThroughTheModelUpdate) {
  RigCoreModel core("hem");
  core.setCoreSkeleton(MakeSkeleton({{"root", -1, {}, {}}}));
  SubmeshLayout layout;
  layout.vertices = {{{0, 0, 0}, {0, 0, 1}, {{0, 1.0f}}}, {{0, 0, -1}, {0, 0, 1}, {{0, 1.0f}}}};
  layout.springs = {{{0, 1}, 0.0f, 1.0f}};
  layout.masses = {0.0f, 1.0f};
  core.addCoreMesh(MakeMesh({layout}));
  RigModel model(&core);
  ASSERT_TRUE(model.attachMesh(0));
  RigSubmesh* sub = model.getMesh(0)->getSubmesh(0);
  for (int i = 0; i < 20; ++i) {
    model.update(1.0f / 60.0f, nullptr);
    ExpectNear(sub->getVectorVertex()[0], {0, 0, 0});
    EXPECT_NEAR((sub->getVectorVertex()[1] - sub->getVectorVertex()[0]).length(), 1.0f, 1e-4f);
  }
  // Without its own copy of the geometry the submesh no longer takes part.
  model.disableInternalData();
  model.update(0.1f, nullptr);
  EXPECT_TRUE(sub->getVectorVertex().empty());
}

}  // namespace
