// Hand inverse kinematics against a target object's hardpoint.
#include "animation_fixture.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "property/property.h"

using namespace anim_test;
using animation::animated_model;

namespace {

struct pose {
  vector_3 position;
  matrix_3x3 rotation;
};

pose BonePose(animated_model* am, int id) {
  RigBone* b = animation::GetRigBone(am->model, id);
  return {animation::BonePosition(am->model, b), animation::BoneRotation(b)};
}

// The hand mesh's "RightWrist" in the world: the hardpoint's offset from the hand's bind frame,
// read in that frame, then placed by the hand's frame now. A bone's model-space rotation is the
// matrix of the conjugate of its absolute rotation.
pose MeshWrist(animated_model* am) {
  vector_3 bp;
  matrix_3x3 br;
  animation::GetRigBone(am->Object, RIGHT_HAND, &bp, &br);
  const RigVector bind = BindPosition(RIGHT_HAND), w = RightWristPosition();
  const RigQuaternion bq = BindRotation(RIGHT_HAND), q = RightWristRotation();
  const matrix_3x3 unbind = Transpose(quaternion(-bq.x, -bq.y, -bq.z, bq.w).ToMatrix());
  return {bp + br * (unbind * vector_3(w.x - bind.x, w.y - bind.y, w.z - bind.z)),
          br * unbind * quaternion(q.x, q.y, q.z, q.w).ToMatrix()};
}

}  // namespace

// Each case runs on the plain skeleton and on one whose bones all have turned binds.
class IKTest : public AnimationTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TurnedBinds() = GetParam();
    AnimationTest::SetUp();
    am = MakeCharacter();
    am->Object->Position = vector_3(0.5f, -1, 0);
    am->Object->Facing = 0.3f;
    target = MakeObject();
    auto* hd = new hardpoints::hardpoints_data(target);
    hardpoints::hardpoint decoy, grip;
    decoy.Name = "Other";
    grip.Name = "Grip";
    grip.position = vector_3(0.1f, 0, 0.02f);
    grip.rotation = matrix_3x3(0.2f, 3);
    hd->hardpoints = {decoy, grip};
    new attachment::attachment_data(target);
  }

  // Places the target so that its grip lies where the clip expects it, moved by `shift` and
  // turned by `turn` (world).
  void PlaceTarget(const vector_3& shift, const matrix_3x3& turn = matrix_3x3()) {
    const matrix_3x3 frame = object::GetFrame(am->Object);
    const RigVector t = RightWristPosition();
    const RigQuaternion q = RightWristRotation();
    const vector_3 p = am->Object->Position + frame * vector_3(t.x, t.y, t.z) + shift;
    const matrix_3x3 R = turn * frame * quaternion(q.x, q.y, q.z, q.w).ToMatrix();
    const hardpoints::hardpoint& grip = hardpoints::GetSubsystem(target)->hardpoints[1];
    const matrix_3x3 rot = R * Transpose(grip.rotation);
    SetSubPropertyVector3(target->Properties, "attachment|LocalPosition", p - rot * grip.position);
    SetSubPropertyMatrix3(target->Properties, "attachment|LocalRotation", rot);
    want = {p, R};
  }

  void TearDown() override {
    AnimationTest::TearDown();
    TurnedBinds() = false;
  }

  animated_model* am = nullptr;
  object* target = nullptr;
  pose want;
};

INSTANTIATE_TEST_SUITE_P(Binds, IKTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Turned" : "Plain"; });

TEST_P(IKTest, TargetWhereTheClipExpectedItKeepsTheHand) {
  PlaceTarget(vector_3());
  animation::PlayAnimation(am, Clip(CLIP_REACH), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  animation::Update(am, 0.5f);
  const pose hand = BonePose(am, RIGHT_HAND);
  am->IKTarget = target->ID;
  animation::Update(am, 0.0f);
  const pose solved = BonePose(am, RIGHT_HAND);
  EXPECT_TRUE(Near(solved.position, hand.position, 1e-3f));
  EXPECT_TRUE(Near(solved.rotation, hand.rotation, 1e-3f));
  EXPECT_TRUE(Near(MeshWrist(am).position, want.position, 1e-3f));
  EXPECT_TRUE(TakeAsserts().empty());
}

// The hand mesh's hardpoint lands exactly on the target's grip, position and rotation; a target
// turned away from the clip's expectation makes any error in reading the hardpoint off the
// hand's bind frame show.
TEST_P(IKTest, HandMeetsAMovedTarget) {
  const struct {
    vector_3 shift;
    matrix_3x3 turn;
  } cases[] = {
      {{-0.15f, 0.1f, 0}, matrix_3x3()},
      {{-0.1f, -0.05f, 0.08f}, matrix_3x3()},
      {{-0.05f, 0.05f, 0.05f}, matrix_3x3(Normalize(vector_3(1, 2, 3)), 0.6f)},
  };
  for (const auto& c : cases) {
    PlaceTarget(c.shift, c.turn);
    am->IKTarget = 0;
    animation::PlayAnimation(am, Clip(CLIP_REACH), 0, animation::PLAY_INTERRUPT, false, nullptr, 0);
    animation::Update(am, 0.5f);
    const pose before = MeshWrist(am);
    EXPECT_FALSE(Near(before.position, want.position, 1e-2f));
    am->IKTarget = target->ID;
    animation::Update(am, 0.0f);
    const pose after = MeshWrist(am);
    EXPECT_TRUE(Near(after.position, want.position, 1e-4f));
    EXPECT_TRUE(Near(after.rotation, want.rotation, 1e-4f));
  }
}

TEST_P(IKTest, OnlySteadyActionsDriveIK) {
  PlaceTarget(vector_3(-0.15f, 0.1f, 0));
  am->IKTarget = target->ID;
  animation::PlayAnimation(am, Clip(CLIP_REACH), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  const RigVector b = BindPosition(RIGHT_HAND);
  const vector_3 bind(b.x, b.y, b.z);
  animation::Update(am, 0.05f);  // fading in
  EXPECT_TRUE(Near(BonePose(am, RIGHT_HAND).position, bind));
  animation::Update(am, 1.8f);  // fading out
  EXPECT_TRUE(Near(BonePose(am, RIGHT_HAND).position, bind));
}

TEST_P(IKTest, OutOfReachStraightensTheArm) {
  PlaceTarget(vector_3(1.5f, 0, 0));
  am->IKTarget = target->ID;
  animation::PlayAnimation(am, Clip(CLIP_REACH), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  animation::Update(am, 0.5f);
  const vector_3 S = BonePose(am, RIGHT_UPPER).position, E = BonePose(am, RIGHT_FORE).position,
                 W = BonePose(am, RIGHT_HAND).position;
  EXPECT_NEAR(Distance(S, W), Distance(S, E) + Distance(E, W), 1e-4f);
  EXPECT_TRUE(std::isfinite(W.x) && std::isfinite(W.y) && std::isfinite(W.z));
}

TEST(IKString, SplittingTheIKString) {
  struct {
    const char* s;
    const char* mesh;
    const char* target;
  } cases[] = {{"RightWrist,Grip", "RightWrist", "Grip"}, {"Grip", "Grip", "Grip"}, {"a,b,c", "a", "b,c"}};
  for (const auto& c : cases)
    EXPECT_EQ(animation::SplitIKString(c.s), std::make_pair(std::string(c.mesh), std::string(c.target)));
}
