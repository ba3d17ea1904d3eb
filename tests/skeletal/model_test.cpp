/*
 * Exercises a model instance built over a shared core model: attaching and detaching meshes,
 * turning away meshes that do not fit the skeleton, bounding boxes, defaults and material sets.
 * The fixture fills the core with a two-bone skeleton and three meshes, and only then creates the
 * model from a pointer to it. Refusals show up as a false or null result plus a code in RigError,
 * which outlives the call that set it, so tests clear it before the call they judge. Bone poses
 * are brought up to date before a box is compared with expected distances.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "rig_fixtures.h"
#include "skeletal/mesh.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "skeletal/skeleton.h"
#include "skeletal/submesh.h"

using namespace rigtest;

namespace {

// Builds a valid one-face layout whose three vertices hang on a single bone with full weight.
// Tests start from it and damage one detail, or vary `thread` to tell meshes apart by material.
SubmeshLayout Triangle(int bone = 0, int thread = 0) {
  SubmeshLayout s;
  s.vertices = {{{0, 0, 0}, {0, 0, 1}, {{bone, 1.0f}}}, {{1, 0, 0}, {0, 0, 1}, {{bone, 1.0f}}},
                {{0, 1, 0}, {0, 0, 1}, {{bone, 1.0f}}}};
  s.faces = {RigCoreSubmesh::Face{{0, 1, 2}}};
  s.thread = thread;
  return s;
}

class ModelTest : public ::testing::Test {
 protected:
  // Mesh ids 0, 1 and 2 get bones 0, 1 and 0 and threads 0, 1 and 2. Both bone ids exist in the
  // skeleton, so all three meshes can be attached.
  ModelTest() : core_("model") {
    core_.setCoreSkeleton(MakeSkeleton({{"root", -1, {}, {}}, {"arm", 0, {1, 2, 3}, {}}}));
    for (int i = 0; i < 3; ++i) core_.addCoreMesh(MakeMesh({Triangle(i % 2, i)}, "mesh" + std::to_string(i)));
    model_ = std::make_unique<RigModel>(&core_);
  }
  // Maps the attached meshes back to their core meshes in list order, so one vector comparison
  // checks identity, order and the absence of duplicates.
  std::vector<RigCoreMesh*> Attached() {
    std::vector<RigCoreMesh*> out;
    for (RigMesh* m : model_->getVectorMesh()) out.push_back(m->getCoreMesh());
    return out;
  }

  // Declared before the model because members are destroyed in reverse order: the model, which was
  // given this object's address, goes first.
  RigCoreModel core_;
  std::unique_ptr<RigModel> model_;
};

TEST_F(ModelTest, AttachAndDetachKeepOneMeshPerCoreMeshInOrder) {
  enum Op { ATTACH, DETACH };
  // The steps share one model, so their order matters. Attaching 0 twice succeeds both times yet
  // adds one mesh, since a single detach of 0 leaves only 1 and 2. Detaching 2 before it is
  // attached returns false without an error, because the id itself is valid; id 3 is past the
  // three core meshes and sets INVALID_HANDLE.
  const struct {
    Op op;
    int id;
    bool result;
    int error;
  } steps[] = {
      {ATTACH, 0, true, RigError::OK},           {ATTACH, 0, true, RigError::OK},
      {ATTACH, -1, false, RigError::INVALID_HANDLE}, {ATTACH, 3, false, RigError::INVALID_HANDLE},
      {DETACH, 2, false, RigError::OK},          {DETACH, 3, false, RigError::INVALID_HANDLE},
      {ATTACH, 1, true, RigError::OK},           {ATTACH, 2, true, RigError::OK},
      {DETACH, 0, true, RigError::OK},
  };
  for (const auto& s : steps) {
    ClearError();
    bool got = s.op == ATTACH ? model_->attachMesh(s.id) : model_->detachMesh(s.id);
    EXPECT_EQ(got, s.result) << (s.op == ATTACH ? "attach " : "detach ") << s.id;
    EXPECT_EQ(RigError::getLastErrorCode(), s.error) << (s.op == ATTACH ? "attach " : "detach ") << s.id;
  }
  EXPECT_EQ(Attached(), (std::vector<RigCoreMesh*>{core_.getCoreMesh(1), core_.getCoreMesh(2)}));
  for (RigMesh* m : model_->getVectorMesh()) EXPECT_EQ(m->getModel(), model_.get());
  // A valid id that is not attached yields null. Lookup goes by core mesh id, not list position:
  // id 2 is now found at index 1.
  EXPECT_EQ(model_->getMesh(0), nullptr);
  EXPECT_EQ(model_->getMesh(2), model_->getVectorMesh()[1]);
  ClearError();
  EXPECT_EQ(model_->getMesh(3), nullptr);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
}

TEST_F(ModelTest, MeshesThatDoNotFitTheSkeletonAreRefused) {
  using Breaker = std::function<void(RigCoreMesh&)>;
  // Each breaker spoils one property of an otherwise valid triangle, so a refusal can be traced to
  // it. The skeleton has bones 0 and 1, and the triangle has vertices 0 to 2, so bone 2 and vertex
  // 3 are the first ids out of range.
  const struct {
    const char* what;
    Breaker breaker;
  } cases[] = {
      {"influence of a missing bone", [](RigCoreMesh& m) { m.getCoreSubmesh(0)->getVectorVertex()[1].vectorInfluence[0].boneId = 2; }},
      {"negative bone id", [](RigCoreMesh& m) { m.getCoreSubmesh(0)->getVectorVertex()[0].vectorInfluence[0].boneId = -1; }},
      {"face past the vertices", [](RigCoreMesh& m) { m.getCoreSubmesh(0)->getVectorFace()[0].vertexId[2] = 3; }},
      {"hardpoint on a missing bone", [](RigCoreMesh& m) { m.hardpoints.push_back({"hand", {}, {}, {{5, 1.0f}}}); }},
      {"short texture map",
       [](RigCoreMesh& m) { m.getCoreSubmesh(0)->getVectorVectorTextureCoordinate().push_back({{0, 0}}); }},
      {"short morph target",
       [](RigCoreMesh& m) {
         RigCoreSubMorphTarget* t = new RigCoreSubMorphTarget;
         // Two blend vertices for a submesh of three.
         t->reserve(2);
         m.getCoreSubmesh(0)->addCoreSubMorphTarget(t);
       }},
      {"spring past the vertices",
       [](RigCoreMesh& m) {
         RigCoreSubmesh* s = m.getCoreSubmesh(0);
         s->getVectorSpring().push_back({{0, 7}, 0.0f, 1.0f});
         // One entry per vertex, which leaves the spring's end 7 as the only mismatch.
         s->getVectorPhysicalProperty().resize(3);
       }},
  };
  // The broken mesh is stored in the core first; it is the attach that has to notice the mismatch.
  for (const auto& c : cases) {
    RigCoreMesh* mesh = MakeMesh({Triangle()});
    c.breaker(*mesh);
    const int id = core_.addCoreMesh(mesh);
    ClearError();
    EXPECT_FALSE(model_->attachMesh(id)) << c.what;
    EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE) << c.what;
  }
  EXPECT_TRUE(model_->getVectorMesh().empty());
}

TEST_F(ModelTest, BoundingBoxEnclosesTheBonesAndStartsAfreshEachCall) {
  // A point p lies on a plane when normal · p + d = 0. So d is minus the smallest coordinate on
  // the + sides and the largest coordinate on the - sides. Bones at (0, 0, 0) and (1, 2, 3) give
  // 0, 1, 0, 2, 0, 3.
  const float expected_origin[6] = {0, 0, 0, 0, 0, 0};
  // Planes face inwards: +x sits at the smallest x, -x at the largest.
  const float expected_posed[6] = {0, 1, 0, 2, 0, 3};
  const RigVector normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

  RigCoreModel flat("flat");
  flat.setCoreSkeleton(MakeSkeleton({{"a", -1, {}, {}}, {"b", 0, {}, {}}}));
  RigModel origin(&flat);
  origin.update(0.0f, nullptr);
  model_->update(0.0f, nullptr);

  const struct {
    RigModel* model;
    const float* distances;
  } cases[] = {{&origin, expected_origin}, {model_.get(), expected_posed}};
  for (const auto& c : cases) {
    // The second call must give the same box; one that kept growing from earlier results would
    // fail here.
    for (int call = 0; call < 2; ++call) {
      for (bool precision : {false, true}) {
        const RigBoundingBox& box = c.model->getBoundingBox(precision);
        for (int i = 0; i < 6; ++i) {
          EXPECT_EQ(RigVector(box.plane[i].a, box.plane[i].b, box.plane[i].c), normals[i]);
          EXPECT_FLOAT_EQ(box.plane[i].d + 0.0f, c.distances[i]) << "plane " << i;
        }
      }
    }
  }
}

// With boxes computed per bone from the meshes, the precise box encloses the vertices each bone
// carries with a weight above 0.5 and moves with the bone; the plain box holds bone positions.
TEST(RigModelBox, PreciseBoxEnclosesTheVerticesOfEachBone) {
  RigCoreModel core("box");
  core.setCoreSkeleton(MakeSkeleton({{"root", -1, {0, 0, 1}, {0, 0, kS, kS}}}));
  SubmeshLayout layout;
  // Weights 1 and 0.6 count, exactly 0.5 does not. The counted vertices span -1 to 4, -2 to 5 and
  // -3 to 6, hence the bind pose distances 1, 4, 2, 5, 3, 6.
  layout.vertices = {{{-1, -2, -3}, {0, 0, 1}, {{0, 1.0f}}},
                     {{4, 5, 6}, {0, 0, 1}, {{0, 0.6f}}},
                     {{0.5f, 0, 0}, {0, 0, 1}, {{0, 1.0f}}},
                     {{100, 100, 100}, {0, 0, 1}, {{0, 0.5f}}}};  // too weakly held to count
  core.addCoreMesh(MakeMesh({layout}));
  // Has to follow addCoreMesh, since the boxes come from the core's meshes. No mesh is attached to
  // the model in this test.
  core.getCoreSkeleton()->calculateBoundingBoxes(&core);
  RigModel model(&core);
  const RigVector normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const struct {
    const char* what;
    RigVector bone_at;
    float precise[6], plain[6];
  } cases[] = {
      {"bind pose", {0, 0, 1}, {1, 4, 2, 5, 3, 6}, {0, 0, 0, 0, -1, 1}},
      {"bone moved 10 along x", {10, 0, 1}, {-9, 14, 2, 5, 3, 6}, {-10, 10, 0, 0, -1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RigBone* bone = model.getSkeleton()->getBone(0);
    // Starting from the core state keeps the bone's own rotation, so the cases differ in
    // translation only. Moving x by 10 turns the span -1 to 4 into 9 to 14, that is distances -9
    // and 14.
    bone->setCoreState();
    bone->setTranslation(c.bone_at);
    model.getSkeleton()->calculateState();
    for (bool precision : {true, false}) {
      const RigBoundingBox& box = model.getBoundingBox(precision);
      const float* d = precision ? c.precise : c.plain;
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(RigVector(box.plane[i].a, box.plane[i].b, box.plane[i].c), normals[i]);
        EXPECT_NEAR(box.plane[i].d, d[i], 1e-5f) << (precision ? "precise" : "plain") << " plane " << i;
      }
    }
  }
}

TEST_F(ModelTest, FreshModelDefaults) {
  // Cleared before construction because the constructor itself must leave no error behind.
  ClearError();
  RigModel m(&core_);
  EXPECT_EQ(m.scale, 1.0f);
  EXPECT_EQ(m.getUserData(), 0u);
  EXPECT_NE(m.getMixer(), nullptr);
  EXPECT_EQ(m.getMixer()->getGroupCount(), 4);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::OK);
  EXPECT_NE(m.getSkeleton(), nullptr);
  EXPECT_NE(m.getRenderer(), nullptr);
  EXPECT_NE(m.getPhysique(), nullptr);
  EXPECT_NE(m.getSpringSystem(), nullptr);
  EXPECT_NE(m.getMorphTargetMixer(), nullptr);
  // The user data holds a whole address.
  static int store;
  m.setUserData(reinterpret_cast<std::uintptr_t>(&store));
  EXPECT_EQ(reinterpret_cast<int*>(m.getUserData()), &store);
}

TEST_F(ModelTest, ModelWithoutSkeletonIsInertButSafe) {
  RigCoreModel bare("bare");
  bare.addCoreMesh(MakeMesh({Triangle()}));
  SubmeshLayout loose = Triangle();
  // Without influences the mesh names no bone, so it fits even a model that has no skeleton. Mesh
  // 0 still names bone 0 and is refused.
  for (VertexSpec& v : loose.vertices) v.influences.clear();
  bare.addCoreMesh(MakeMesh({loose}));
  bare.addCoreAnimation(HoldClip(1.0f, {0}, {1, 0, 0}));
  ClearError();
  // Construction reports the absent skeleton through the error code, but the object remains
  // usable.
  RigModel m(&bare);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  EXPECT_EQ(m.getSkeleton(), nullptr);
  EXPECT_FALSE(m.attachMesh(0));
  EXPECT_TRUE(m.attachMesh(1));
  // Starts an animation so that the update below has something to play with no bones to move.
  EXPECT_TRUE(m.getMixer()->blendCycle(0, 1.0f, 0.0f, 0));
  std::vector<RigAnimationEvent> events;
  m.update(0.1f, &events);
  m.getBoundingBox(true);
}

TEST_F(ModelTest, MaterialSetPicksEachThreadsMaterial) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(model_->attachMesh(i));
  // Arguments below are thread, set, material id. Thread 2 is never created and thread 0 has no
  // entry for set 1, so those lookups give -1.
  core_.createCoreMaterialThread(0);
  core_.createCoreMaterialThread(1);
  core_.setCoreMaterialId(0, 0, 4);
  core_.setCoreMaterialId(1, 0, 5);
  core_.setCoreMaterialId(1, 1, 6);
  const struct {
    int set;
    int ids[3];
  } cases[] = {{0, {4, 5, -1}}, {1, {-1, 6, -1}}};
  for (const auto& c : cases) {
    model_->setMaterialSet(c.set);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(model_->getMesh(i)->getSubmesh(0)->getCoreMaterialId(), c.ids[i]) << "set " << c.set << " mesh " << i;
  }
}

}  // namespace
