/*
 * Checks the shared core skeleton and the posed skeleton built from it. Core bones hold a position
 * and rotation relative to their parent, and calculateState carries these down from the roots to
 * absolute ones. A posed skeleton goes through clearState, blendState, lockState and
 * calculateState in that order: weights are gathered, settled against the bind pose, then turned
 * into absolute positions. Deep chains and broken hierarchies are covered as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "skeletal/coreskeleton.h"
#include "skeletal/error.h"
#include "skeletal/skeleton.h"

namespace {

// Sine and cosine of 45 degrees, so (0, 0, kS, kS) is a quarter turn about z.
const float kS = 0.70710677f;

// The parent must be in the skeleton already, since the new id is added to its child list; -1
// makes a root. Both directions of the link are set here because isHierarchyValid compares them.
RigCoreBone* AddBone(RigCoreSkeleton& s, const char* name, int parent, RigVector t, RigQuaternion r = {}) {
  RigCoreBone* b = new RigCoreBone(name);
  b->setCoreSkeleton(&s);
  b->setParentId(parent);
  b->setTranslation(t);
  b->setRotation(r);
  int id = s.addCoreBone(b);
  if (parent >= 0) s.getCoreBone(parent)->addChildId(id);
  return b;
}

TEST(RigCoreSkeleton, IdsRootsAndAbsolutePose) {
  RigCoreSkeleton s;
  RigCoreBone* root = AddBone(s, "root", -1, {0, 0, 1}, {0, 0, kS, kS});
  RigCoreBone* child = AddBone(s, "child", 0, {1, 0, 0});
  RigCoreBone* grand = AddBone(s, "grand", 1, {1, 0, 0});
  RigCoreBone* other = AddBone(s, "other", -1, {5, 5, 5});
  EXPECT_EQ(root->getId(), 0);
  EXPECT_EQ(child->getId(), 1);
  EXPECT_EQ(grand->getId(), 2);
  EXPECT_EQ(s.getListRootCoreBoneId(), (std::list<int>{0, 3}));
  s.calculateState();
  EXPECT_EQ(root->getTranslationAbsolute(), RigVector(0, 0, 1));
  // (1, 0, 0) turned by the root's quarter turn is (0, -1, 0).
  EXPECT_NEAR(child->getTranslationAbsolute().y, -1.0f, 1e-6f);
  // The turn is inherited, so the second step of (1, 0, 0) also points along -y: from (0, -1, 1)
  // to (0, -2, 1).
  EXPECT_NEAR(grand->getTranslationAbsolute().y, -2.0f, 1e-6f);
  EXPECT_NEAR(grand->getTranslationAbsolute().z, 1.0f, 1e-6f);
  EXPECT_EQ(other->getTranslationAbsolute(), RigVector(5, 5, 5));
  EXPECT_TRUE(s.isHierarchyValid());

  // Scaling changes the relative translations and also brings the absolute ones up to date, with
  // no further calculateState call.
  s.scale(2.0f);
  EXPECT_NEAR(grand->getTranslationAbsolute().y, -4.0f, 1e-6f);
  EXPECT_EQ(grand->getTranslation(), RigVector(2, 0, 0));
  EXPECT_EQ(other->getTranslation(), RigVector(10, 10, 10));
}

TEST(RigCoreSkeleton, LookupsRecordInvalidHandle) {
  RigCoreSkeleton s;
  AddBone(s, "a", -1, {});
  AddBone(s, "a", -1, {});
  EXPECT_EQ(s.getCoreBoneId("a"), 1);  // the later bone of a name wins
  RigError::setLastError(RigError::OK, "", -1);
  EXPECT_EQ(s.getCoreBoneId("missing"), -1);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  RigError::setLastError(RigError::OK, "", -1);
  EXPECT_EQ(s.getCoreBone(2), nullptr);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  // No bone has id 7, so the name is refused.
  EXPECT_FALSE(s.mapCoreBoneName(7, "x"));
}

// A hierarchy is valid when parent ids and child lists agree from both sides and a root exists. In
// the stranger case bone 2 names 0 as its parent but is listed by 1. In the loop every link
// agrees, and only the lack of a root makes it invalid.
TEST(RigCoreSkeleton, HierarchyChecks) {
  struct Case {
    const char* what;
    int parent[3];
    std::list<int> children[3];
    bool valid;
  } cases[] = {
      {"chain", {-1, 0, 1}, {{1}, {2}, {}}, true},
      {"parent out of range", {-1, 5, 1}, {{1}, {2}, {}}, false},
      {"child out of range", {-1, 0, 1}, {{1}, {9}, {}}, false},
      {"child listed by a stranger", {-1, 0, 0}, {{1}, {2}, {}}, false},
      {"child listed twice", {-1, 0, 1}, {{1, 1}, {2}, {}}, false},
      {"missing from its parent's list", {-1, 0, 1}, {{1}, {}, {}}, false},
      {"loop without a root", {2, 0, 1}, {{1}, {2}, {0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigCoreSkeleton s;
    for (int i = 0; i < 3; ++i) {
      RigCoreBone* b = new RigCoreBone("b");
      b->setCoreSkeleton(&s);
      // Links are set raw, not through AddBone, because these cases need parents and children that
      // do not match or do not exist.
      b->setParentId(c.parent[i]);
      for (int child : c.children[i]) b->addChildId(child);
      s.addCoreBone(b);
    }
    EXPECT_EQ(s.isHierarchyValid(), c.valid);
    s.calculateState();  // a loop built by hand must not run the stack out
  }
}

// A valid single chain is as deep as it is long: every walk over it must keep its own stack.
// Sanitizer builds give each frame far more room, so the chain is shorter there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLongChain = 30000;
#else
constexpr int kLongChain = 150000;
#endif

TEST(RigCoreSkeleton, LongChainIsWalkedWithoutRecursion) {
  RigCoreSkeleton core;
  for (int i = 0; i < kLongChain; ++i) {
    RigCoreBone* b = new RigCoreBone("b" + std::to_string(i));
    b->setCoreSkeleton(&core);
    // Gives -1 for the first bone, which makes it the root.
    b->setParentId(i - 1);
    b->setTranslation({1, 0, 0});
    core.addCoreBone(b);
    if (i > 0) core.getCoreBone(i - 1)->addChildId(i);
  }
  ASSERT_TRUE(core.isHierarchyValid());
  // Each bone, the root included, lies 1 along x from the one before, so the last is at n. Whole
  // numbers of this size are exact in a float, which allows the exact comparisons below.
  const float n = float(kLongChain);
  core.calculateState();
  EXPECT_EQ(core.getCoreBone(kLongChain - 1)->getTranslationAbsolute(), RigVector(n, 0, 0));
  core.scale(2.0f);
  EXPECT_EQ(core.getCoreBone(kLongChain - 1)->getTranslationAbsolute(), RigVector(2 * n, 0, 0));
  EXPECT_EQ(core.getCoreBone(kLongChain - 1)->getTranslation(), RigVector(2, 0, 0));

  RigSkeleton posed(&core);
  posed.getBone(0)->setCoreStateRecursive();
  EXPECT_EQ(posed.getBone(kLongChain - 1)->getTranslationAbsolute(), RigVector(2 * n, 0, 0));
  posed.clearState();
  // Only the root is blended, to x = 3 in place of its scaled 2. The others fall back to the bind
  // pose, so the last bone is at 3 + 2 * (n - 1) = 2n + 1.
  posed.getBone(0)->blendState(1.0f, {3, 0, 0}, {}, 0.0f);
  posed.lockState();
  posed.calculateState();
  EXPECT_EQ(posed.getBone(kLongChain - 1)->getTranslationAbsolute(), RigVector(2 * n + 1, 0, 0));
}

// A chain of three bones in which the arm sits at (2, 0, 0) with a quarter turn, which puts the
// hand at (2, -1, 0). The absolute bind pose is worked out here because the skinning test inverts
// it.
class RigSkeletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddBone(core_, "root", -1, {0, 0, 0});
    AddBone(core_, "arm", 0, {2, 0, 0}, {0, 0, kS, kS});
    AddBone(core_, "hand", 1, {1, 0, 0});
    core_.calculateState();
  }
  RigCoreSkeleton core_;
};

// A weak weight is topped up with the bind pose: 0.1 of x = 10 and 0.1 of x = 2 give 1.2 / 0.2 =
// 6. At 0.5 nothing of the bind pose is mixed in.
TEST_F(RigSkeletonTest, WeightedBlendAgainstTheBindPose) {
  struct Case {
    const char* what;
    float weight;
    RigVector expect;
  } cases[] = {
      {"untouched bone takes the bind pose", 0.0f, {2, 0, 0}},
      {"weak weight pulled halfway to bind", 0.1f, {(0.1f * 10 + 0.1f * 2) / 0.2f, 0, 0}},
      {"weight 0.5 is the animation alone", 0.5f, {10, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigSkeleton s(&core_);
    s.clearState();
    // A weight of 0 skips the call altogether, so that row tests a bone that was never blended.
    if (c.weight > 0) s.getBone(1)->blendState(c.weight, RigVector(10, 0, 0), RigQuaternion(0, 0, kS, kS), 1.0f);
    s.lockState();
    s.calculateState();
    EXPECT_NEAR(s.getBone(1)->getTranslation().x, c.expect.x, 1e-5f);
  }
}

// A quaternion and its negative stand for the same rotation, but adding them as they are would
// cancel to zero. The second has to be brought to the sign of the first before it is summed.
TEST_F(RigSkeletonTest, OppositeQuaternionsLockToTheirRotation) {
  RigSkeleton s(&core_);
  s.clearState();
  s.getBone(0)->blendState(0.5f, {}, RigQuaternion(kS, 0, 0, kS), 0);
  s.getBone(0)->blendState(0.5f, {}, RigQuaternion(-kS, 0, 0, -kS), 0);
  s.lockState();
  const RigQuaternion& q = s.getBone(0)->getRotation();
  EXPECT_NEAR(q.x, kS, 1e-6f);
  EXPECT_NEAR(q.w, kS, 1e-6f);
}

// The weights 1 and -1 cancel, and the zero quaternion adds weight but no direction, so there is
// nothing to normalise. Locking must then give the arm's bind rotation and not a division by zero.
TEST_F(RigSkeletonTest, CancellingWeightsFallBackToBind) {
  RigSkeleton s(&core_);
  s.clearState();
  s.getBone(1)->blendState(1.0f, {}, RigQuaternion(0, 0, 0, 1), 0);
  s.getBone(1)->blendState(-1.0f, {}, RigQuaternion(0, 0, 0, 1), 0);
  s.getBone(1)->blendState(0.5f, {}, RigQuaternion(0, 0, 0, 0), 0);
  s.lockState();
  EXPECT_EQ(s.getBone(1)->getRotation(), RigQuaternion(0, 0, kS, kS));
}

TEST_F(RigSkeletonTest, BindPoseSkinsToIdentityAndABranchMovesAlone) {
  // Bone space = inverse bind: conj(absolute rotation), -(absolute translation) turned by it.
  for (RigCoreBone* b : core_.getVectorCoreBone()) {
    // For a unit quaternion the conjugate is the inverse.
    RigQuaternion inv = b->getRotationAbsolute();
    inv.conjugate();
    RigVector t = b->getTranslationAbsolute() * -1.0f;
    // The negated position is turned by the inverse rotation: for the arm, (-2, 0, 0) becomes (0,
    // -2, 0).
    t *= inv;
    b->setRotationBoneSpace(inv);
    b->setTranslationBoneSpace(t);
  }
  RigSkeleton s(&core_);
  s.clearState();
  s.lockState();
  s.calculateState();
  // The bind pose followed by its own inverse leaves no movement, so the offset is zero and the
  // diagonal is 1.
  for (RigBone* b : s.getVectorBone()) {
    EXPECT_NEAR(b->getTranslationBoneSpace().length(), 0.0f, 1e-6f);
    EXPECT_NEAR(b->getTransformMatrix().dxdx, 1.0f, 1e-6f);
    EXPECT_NEAR(b->getTransformMatrix().dydy, 1.0f, 1e-6f);
  }
  RigVector root_before = s.getBone(0)->getTranslationAbsolute();
  RigVector hand_before = s.getBone(2)->getTranslationAbsolute();
  s.getBone(1)->setRotation(RigQuaternion());
  // Recalculating from the arm updates it and the bones below it. With the turn gone the hand
  // moves from (2, -1, 0) to (3, 0, 0), and the root stays put.
  s.getBone(1)->calculateState();
  EXPECT_EQ(s.getBone(0)->getTranslationAbsolute(), root_before);
  EXPECT_NEAR(s.getBone(2)->getTranslationAbsolute().x, 3.0f, 1e-6f);
  EXPECT_NE(s.getBone(2)->getTranslationAbsolute(), hand_before);

  // A line takes six floats, two end points, and joins a bone to its parent. Three bones with one
  // root make two lines.
  float lines[6 * 2];
  EXPECT_EQ(s.getBoneLines(lines), 2);
  // The 9s lie outside the pose, so a box that merely grew from the values passed in would still
  // show 9 as its maximum.
  float mn[3] = {9, 9, 9}, mx[3] = {9, 9, 9};
  s.getBoneBoundingBox(mn, mx);
  EXPECT_EQ(mn[0], 0.0f);
  EXPECT_NEAR(mx[0], 3.0f, 1e-6f);
}

TEST(RigSkeleton, OneBoneBoundingBoxIsItsPosition) {
  RigCoreSkeleton core;
  AddBone(core, "only", -1, {1, 2, 3});
  core.calculateState();
  RigSkeleton s(&core);
  s.clearState();
  s.lockState();
  s.calculateState();
  // Left unset, so the box has to come from the bone alone.
  float mn[3], mx[3];
  s.getBoneBoundingBox(mn, mx);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mn[i], float(i + 1));
    EXPECT_EQ(mx[i], float(i + 1));
  }
  EXPECT_EQ(s.getBone(1), nullptr);
}

}  // namespace
