/*
 * Follows a morph weight from the mixer to the final vertex. Morph animations in the core list
 * pairs of mesh id and target id, and the mixer addresses each animation by its own id. A blend
 * request only sets a goal; model updates move the current weight towards it and pass it to the
 * attached submeshes, which skinning then reads.
 */
#include <gtest/gtest.h>

#include <memory>

#include "rig_fixtures.h"
#include "skeletal/mesh.h"
#include "skeletal/model.h"
#include "skeletal/morphtargetmixer.h"
#include "skeletal/renderer.h"
#include "skeletal/submesh.h"

using namespace rigtest;

namespace {

// One vertex at (1, 0, 0) with a blend shape at (3, 0, 0), in mesh 0 (two submeshes) and mesh 1;
// morph animation 0 drives target 0 of mesh 0, animation 1 drives mesh 1 and the unattached
// mesh 2.
class MorphTest : public ::testing::Test {
 protected:
  MorphTest() : core_("morph") {
    core_.setCoreSkeleton(MakeSkeleton({{"root", -1, {}, {}}}));
    SubmeshLayout layout;
    layout.vertices = {{{1, 0, 0}, {0, 0, 1}, {}}};
    layout.faces = {};
    for (int m = 0; m < 3; ++m) {
      RigCoreMesh* mesh = m == 0 ? MakeMesh({layout, layout}) : MakeMesh({layout});
      // Each submesh gets its own target object, so target 0 exists in both submeshes of mesh 0.
      for (RigCoreSubmesh* s : mesh->getVectorCoreSubmesh()) {
        RigCoreSubMorphTarget* t = new RigCoreSubMorphTarget;
        t->reserve(1);
        t->setBlendVertex(0, {{3, 0, 0}, {0, 0, 1}});
        s->addCoreSubMorphTarget(t);
      }
      core_.addCoreMesh(mesh);
    }
    RigCoreMorphAnimation* a = new RigCoreMorphAnimation;
    a->addMorphTarget(0, 0);
    core_.addCoreMorphAnimation(a);
    RigCoreMorphAnimation* b = new RigCoreMorphAnimation;
    b->addMorphTarget(2, 0);
    b->addMorphTarget(1, 0);
    b->addMorphTarget(1, 4);  // a target the submesh does not have
    core_.addCoreMorphAnimation(b);
    model_ = std::make_unique<RigModel>(&core_);
    EXPECT_TRUE(model_->attachMesh(0));
    EXPECT_TRUE(model_->attachMesh(1));
  }
  // Looked up on each use because a test may replace `model_`, which would leave a stored
  // reference dangling.
  RigMorphTargetMixer& Mixer() { return *model_->getMorphTargetMixer(); }

  RigCoreModel core_;
  std::unique_ptr<RigModel> model_;
};

TEST_F(MorphTest, FadesAreLinearInTime) {
  // `steps` holds the weight expected after each update. In the last case 0.2 of 0.3 seconds gives
  // 0.5 x 2/3 = 1/3, and the second update overshoots the end and stops at 0.5. A delay of 0
  // applies the whole weight at the first update.
  const struct {
    float weight, delay, dt;
    std::vector<float> steps;
  } cases[] = {
      {1.0f, 0.0f, 0.1f, {1.0f}},
      {1.0f, 1.0f, 0.1f, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}},
      {0.5f, 0.3f, 0.2f, {1.0f / 3.0f, 0.5f}},
  };
  for (const auto& c : cases) {
    // A fresh model per case, so each fade starts from weight 0.
    model_ = std::make_unique<RigModel>(&core_);
    ASSERT_TRUE(Mixer().blend(0, c.weight, c.delay));
    for (float want : c.steps) {
      model_->update(c.dt, nullptr);
      EXPECT_NEAR(Mixer().getCurrentWeight(0), want, 1e-6f) << "delay " << c.delay;
    }
    // Exact comparison: the fade must end on the requested weight itself, not on a rounded sum of
    // steps.
    EXPECT_EQ(Mixer().getCurrentWeight(0), c.weight);
  }
  ASSERT_TRUE(Mixer().clear(0, 0.0f));
  model_->update(0.1f, nullptr);
  EXPECT_EQ(Mixer().getCurrentWeight(0), 0.0f);
}

TEST_F(MorphTest, IdsOutsideTheTableAreRefused) {
  EXPECT_EQ(Mixer().getMorphTargetCount(), 2);
  for (int id : {-1, 2}) {
    ClearError();
    EXPECT_FALSE(Mixer().blend(id, 1.0f, 0.0f));
    EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
    ClearError();
    EXPECT_FALSE(Mixer().clear(id, 0.0f));
    EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
    ClearError();
    // The 0 returned here could also be a real weight; only the error code tells them apart.
    EXPECT_EQ(Mixer().getCurrentWeight(id), 0.0f);
    EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  }
}

TEST_F(MorphTest, WeightsReachTheSubmeshesAndTheSkinnedVertices) {
  ASSERT_TRUE(Mixer().blend(0, 0.5f, 0.0f));
  ASSERT_TRUE(Mixer().blend(1, 0.25f, 0.0f));
  model_->update(0.1f, nullptr);
  // 1 - 0.5 - 0.25, taken over both animations.
  EXPECT_FLOAT_EQ(Mixer().getCurrentWeightBase(), 0.25f);
  EXPECT_EQ(model_->getMesh(0)->getSubmesh(0)->getMorphTargetWeight(0), 0.5f);
  EXPECT_EQ(model_->getMesh(0)->getSubmesh(1)->getMorphTargetWeight(0), 0.5f);
  EXPECT_EQ(model_->getMesh(1)->getSubmesh(0)->getMorphTargetWeight(0), 0.25f);

  RigRenderer& r = *model_->getRenderer();
  // Each submesh blends with its own weights, not the mixer's overall base: 0.5 x 1 + 0.5 x 3 = 2
  // for mesh 0, and 0.75 x 1 + 0.25 x 3 = 1.5 for mesh 1.
  const struct {
    int mesh;
    float x;
  } cases[] = {{0, 2.0f}, {1, 1.5f}};
  for (const auto& c : cases) {
    ASSERT_TRUE(r.selectMeshSubmesh(c.mesh, 0));
    float record[6];
    // The stride of 24 bytes is six floats, position and normal, with no texture pairs.
    ASSERT_EQ(r.getVerticesNormalsAndTexCoords(record, 24, 0), 1);
    EXPECT_FLOAT_EQ(record[0], c.x) << "mesh " << c.mesh;
  }
}

TEST(RigMorphTargetMixer, CoreModelWithoutMorphAnimations) {
  RigCoreModel core("plain");
  core.setCoreSkeleton(MakeSkeleton({{"root", -1, {}, {}}}));
  RigModel model(&core);
  RigMorphTargetMixer& mixer = *model.getMorphTargetMixer();
  EXPECT_EQ(mixer.getMorphTargetCount(), 0);
  // With nothing to blend, the base shape keeps its full weight, before and after an update.
  EXPECT_EQ(mixer.getCurrentWeightBase(), 1.0f);
  model.update(0.5f, nullptr);
  EXPECT_EQ(mixer.getCurrentWeightBase(), 1.0f);
}

}  // namespace
