/*
 * Checks how a core model keeps its animations, meshes, materials, skeleton and name tables. Items
 * get ids in the order they are added, and names are a separate table that leads to those ids. An
 * animation added to several models is counted by reference and goes with its last holder. Tests
 * call ClearError before reading the last error, since that value is global.
 */
#include <gtest/gtest.h>

#include "skeletal/coreanimation.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/error.h"

namespace {

void ClearError() { RigError::setLastError(RigError::OK, "", -1); }

// Unloading leaves a hole, so ids handed out earlier stay valid: the count remains 4 and the next
// animation gets id 4, not 2. Looking up the hole gives null without an error, whereas -1 and 4,
// outside the slots, record INVALID_HANDLE.
TEST(RigCoreModel, BadIdsAndEmptiedSlots) {
  RigCoreModel model("guard");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(model.addCoreAnimation(new RigCoreAnimation), i);
  for (int bad : {-1, 4}) {
    ClearError();
    EXPECT_EQ(model.getCoreAnimation(bad), nullptr);
    EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  }
  EXPECT_EQ(model.unloadCoreAnimation(2), 2);
  ClearError();
  EXPECT_EQ(model.getCoreAnimation(2), nullptr);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::OK);
  EXPECT_EQ(model.getCoreAnimationCount(), 4);
  EXPECT_EQ(model.addCoreAnimation(new RigCoreAnimation), 4);
  EXPECT_EQ(model.unloadCoreAnimation(9), -1);
  // A name cannot be given to an emptied slot.
  EXPECT_FALSE(model.addAnimationName("gone", 2));
}

TEST(RigCoreModel, SharedAnimationLivesUntilTheLastHolder) {
  RigCoreAnimation* clip = new RigCoreAnimation;
  auto* first = new RigCoreModel("a");
  auto* second = new RigCoreModel("b");
  first->addCoreAnimation(clip);
  EXPECT_EQ(clip->getRefCount(), 1);
  second->addCoreAnimation(clip);
  EXPECT_EQ(clip->getRefCount(), 2);
  // Each model holds one reference, so deleting the first takes the count from 2 to 1 and the clip
  // survives.
  delete first;
  EXPECT_EQ(clip->getRefCount(), 1);
  delete second;  // destroys the clip; the sanitizer build catches a leak or a double free
}

TEST(RigCoreModel, SkeletonReplacedByItselfSurvives) {
  RigCoreModel model("m");
  RigCoreSkeleton* s = new RigCoreSkeleton;
  RigCoreBone* b = new RigCoreBone("root");
  b->setCoreSkeleton(s);
  s->addCoreBone(b);
  ClearError();
  EXPECT_FALSE(model.setCoreSkeleton(nullptr));
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  ASSERT_TRUE(model.setCoreSkeleton(s));
  // Here the model may hold the last reference to the skeleton. Releasing the old one before
  // taking the new one would destroy the very object being set, and the lookups below would then
  // read freed memory.
  ASSERT_TRUE(model.setCoreSkeleton(s));
  EXPECT_EQ(model.getBoneId("root"), 0);
  // Adds a second name for bone 0, which can still be found as "root" too.
  model.addBoneName("pelvis", 0);
  EXPECT_EQ(model.getBoneId("pelvis"), 0);
  EXPECT_TRUE(model.scale(2.0f));
  // Without a skeleton the lookup gives -1 and scaling reports failure.
  EXPECT_EQ(RigCoreModel("none").getBoneId("root"), -1);
  EXPECT_FALSE(RigCoreModel("none").scale(2.0f));
}

TEST(RigCoreModel, NameTables) {
  RigCoreModel model("m");
  model.addCoreAnimation(new RigCoreAnimation);
  model.addCoreAnimation(new RigCoreAnimation);
  ASSERT_TRUE(model.addAnimationName("walk", 0));
  ASSERT_TRUE(model.addAnimationName("walk", 1));  // the table now maps walk to 1
  EXPECT_EQ(model.getCoreAnimation(0)->getName(), "walk");
  // Unloading 0 leaves the entry that maps its name to another id.
  EXPECT_EQ(model.unloadCoreAnimation(0), 0);
  // The table entry is removed only if it still leads to the unloaded id, and "walk" had moved on
  // to 1.
  EXPECT_EQ(model.getCoreAnimationId("walk"), 1);
  EXPECT_EQ(model.unloadCoreAnimation("walk"), 1);
  EXPECT_EQ(model.getCoreAnimationId("walk"), -1);

  model.addCoreMesh(new RigCoreMesh);
  ASSERT_TRUE(model.addMeshName("body", 0));
  EXPECT_EQ(model.getCoreMeshId("body"), 0);
  model.unloadCoreMesh(0);
  EXPECT_EQ(model.getCoreMeshId("body"), -1);

  model.addCoreMaterial(new RigCoreMaterial);
  ASSERT_TRUE(model.addMaterialName("skin", 0));
  EXPECT_EQ(model.getCoreMaterialId("skin"), 0);
  EXPECT_EQ(model.unloadCoreMaterial("skin"), 0);
  EXPECT_EQ(model.getCoreMaterialId("skin"), -1);
}

TEST(RigCoreModel, MaterialThreadsAndSets) {
  RigCoreModel model("m");
  ASSERT_TRUE(model.createCoreMaterialThread(5));
  // Material id 3 is accepted although the model holds no materials.
  ASSERT_TRUE(model.setCoreMaterialId(5, 0, 3));
  // Creating a thread that exists succeeds and keeps its contents, so set 0 still gives 3.
  ASSERT_TRUE(model.createCoreMaterialThread(5));
  EXPECT_EQ(model.getCoreMaterialId(5, 0), 3);
  ClearError();
  EXPECT_FALSE(model.setCoreMaterialId(6, 0, 1));
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  ClearError();
  EXPECT_EQ(model.getCoreMaterialId(5, 1), -1);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
}

// The name is what lies between the characters folder and the .caf ending, subfolders included,
// and the folder may come later in the path, as after "x/". If either part is missing the result
// is empty.
TEST(RigCoreModel, AnimationNameFromPath) {
  struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"content/animations/characters/walk/walk-01.caf", "walk/walk-01"},
      {"x/content/animations/characters/idle.caf", "idle"},
      {"content/animations/characters/a", ""},
      {"content/animations/characters/", ""},
      {"sounds/walk.caf", ""},
      {".caf", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RigCoreModel::animationNameFromPath(c.path), c.name) << c.path;
}

TEST(RigCoreModel, MorphAnimationsAreOwned) {
  RigCoreModel model("m");
  auto* morph = new RigCoreMorphAnimation;
  morph->addMorphTarget(0, 1);
  // The model takes over the morph animation, so the test does not delete it.
  EXPECT_EQ(model.addCoreMorphAnimation(morph), 0);
  EXPECT_EQ(model.getCoreMorphAnimation(0)->getVectorMorphTargetID(), std::vector<int>{1});
  EXPECT_EQ(model.getCoreMorphAnimation(1), nullptr);
}

}  // namespace
