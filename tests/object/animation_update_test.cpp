// The frame update: events collected from the tracks, grab and release through them, look-at.
#include "animation_fixture.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"

using namespace anim_test;
using animation::animated_model;

namespace {

// A carried object with a "RightWrist" hardpoint and a mesh record.
struct held_object {
  object* o;
  hardpoints::hardpoints_data* hd;
  attachment::attachment_data* ad;
  mesh::mesh_container* mc;
};

// The object's world frame as the world places an attached object each frame.
void PlaceAttached(object* o, const attachment::attachment_data* ad, vector_3* pos, matrix_3x3* rot) {
  vector_3 bp;
  matrix_3x3 br;
  ASSERT_TRUE(animation::GetRigBone(object_system::GetObject(ad->ParentID), ad->ParentBoneID, &bp, &br));
  *pos = bp + br * ad->LocalPosition;
  *rot = br * ad->LocalRotation;
  (void)o;
}

}  // namespace

// Each case runs on the plain skeleton and on one whose bones all have turned binds.
class AttachTest : public AnimationTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TurnedBinds() = GetParam();
    AnimationTest::SetUp();
  }
  void TearDown() override {
    AnimationTest::TearDown();
    TurnedBinds() = false;
  }
  held_object MakeHeld() {
    held_object h;
    h.o = MakeObject();
    h.o->Flags |= object::DYNAMIC;
    h.o->Position = vector_3(3, 4, 0.8f);
    h.mc = new mesh::mesh_container(h.o);
    h.mc->Meshes.push_back(new mesh::mesh_child(nullptr));
    h.hd = new hardpoints::hardpoints_data(h.o);
    hardpoints::hardpoint grip;
    grip.Name = "RightWrist";
    grip.position = vector_3(0.02f, -0.1f, 0.05f);
    grip.rotation = matrix_3x3(0.3f, 3);
    h.hd->hardpoints.push_back(grip);
    h.ad = new attachment::attachment_data(h.o);
    SetSubPropertyInt(h.o->Properties, "InvisibleUnlessAttachedToCharacter", 1);
    return h;
  }
};

INSTANTIATE_TEST_SUITE_P(Binds, AttachTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Turned" : "Plain"; });

TEST_P(AttachTest, GrabAndReleaseThroughTheClipsEvents) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    animated_model* am = MakeCharacter(scale);
    am->Object->Position = vector_3(1, 2, 0);
    am->Object->Facing = 0.5f;
    held_object h = MakeHeld();
    animation::PlayAnimation(am, Clip(CLIP_GRAB), 0, animation::PLAY_QUEUE, false, nullptr, 0);

    am->Events.clear();
    animation::Update(am, 0.35f);
    ASSERT_EQ(am->Events.size(), 1u);
    const RigAnimationEvent attach = am->Events[0];
    EXPECT_EQ(attach.event->hash, 0x0AC4AEEEu);  // "attach"
    EXPECT_EQ(attach.event->boneId, RIGHT_HAND);
    bool on_right = false;
    ASSERT_TRUE(animation::HandleAttach(am, attach.event->boneId, h.ad, &on_right));
    EXPECT_TRUE(on_right);
    EXPECT_EQ(h.ad->ParentID, am->Object->ID);
    EXPECT_EQ(h.ad->ParentBoneID, RIGHT_HAND);
    EXPECT_TRUE(h.o->Flags & object::RENDER);

    // The object's hardpoint meets the hand mesh's hardpoint of the same name.
    vector_3 pos;
    matrix_3x3 rot;
    PlaceAttached(h.o, h.ad, &pos, &rot);
    const matrix_3x3 frame = object::GetFrame(am->Object);
    const RigVector wrist = RightWristPosition();
    const RigQuaternion wq = RightWristRotation();
    EXPECT_TRUE(Near(pos + rot * h.hd->hardpoints[0].position,
                     am->Object->Position + frame * (vector_3(wrist.x, wrist.y, wrist.z) * scale)));
    EXPECT_TRUE(Near(rot * h.hd->hardpoints[0].rotation, frame * quaternion(wq.x, wq.y, wq.z, wq.w).ToMatrix()));

    // Release: the properties name no parent, so the object stays where the hand left it.
    h.o->Position = pos;
    h.o->Rotation = rot;
    h.mc->move_active = true;
    am->Events.clear();
    animation::Update(am, 0.4f);
    ASSERT_EQ(am->Events.size(), 1u);
    EXPECT_EQ(am->Events[0].event->hash, 0x650A5530u);  // "detach"
    on_right = false;
    ASSERT_TRUE(animation::HandleDetach(am, am->Events[0].event->boneId, h.o->ID, 0, &on_right));
    EXPECT_TRUE(on_right);
    EXPECT_EQ(h.ad->ParentID, 0u);
    EXPECT_EQ(h.ad->ParentBoneID, -1);
    EXPECT_TRUE(Near(h.ad->LocalPosition, pos));
    EXPECT_TRUE(Near(GetSubPropertyVector3(h.o->Properties, "attachment|LocalPosition", vector_3()), pos));
    EXPECT_TRUE(Near(GetSubPropertyMatrix3(h.o->Properties, "attachment|LocalRotation", matrix_3x3(1)), rot));
    EXPECT_FALSE(h.mc->move_active);
    EXPECT_FALSE(h.o->Flags & object::RENDER);
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

// The sniper's machine takes what a grab names through the character's object of interest. A
// pick-up the spy gave up on still passes its grab with that cleared: nothing is taken and no check
// fires; with the object named, the hand takes it.
TEST_P(AttachTest, AGrabTakesTheObjectOfInterestAndNothingWithoutOne) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "none");
    animated_model* am = MakeCharacter();
    auto* cd = new character::character_data(am->Object);
    held_object h = MakeHeld();
    cd->object_of_interest = named ? h.o->ID : 0;
    animation::PlayAnimation(am, Clip(CLIP_GRAB), 0, animation::PLAY_QUEUE, false, nullptr, 0);
    am->Events.clear();
    animation::Update(am, 0.35f);
    ASSERT_EQ(am->Events.size(), 1u);
    EXPECT_TRUE(animation::ApplyHandEvent(am, cd, am->Events[0]));
    EXPECT_EQ(cd->holding_right, named ? h.o->ID : 0u);
    EXPECT_EQ(cd->holding_left, 0u);
    EXPECT_EQ(h.ad->ParentID, named ? am->Object->ID : 0u);
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  }
}

TEST_P(AttachTest, AFailedAttachChangesNothing) {
  animated_model* am = MakeCharacter();
  struct {
    const char* name;
    int mesh_entry;
    int bone;
  } cases[] = {
      {"RightWrist", 0, RIGHT_HAND},  // the only matching hardpoint sits on a hidden entry
      {"Elsewhere", -1, RIGHT_HAND},  // no hardpoint of the hand's name
      {"RightWrist", -1, HIPS},       // no mesh hardpoint on that bone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    held_object h = MakeHeld();
    h.mc->Meshes[0]->visible = false;
    h.hd->hardpoints[0].Name = c.name;
    h.hd->hardpoints[0].mesh_entry = c.mesh_entry;
    h.ad->LocalPosition = vector_3(9, 9, 9);
    bool on_right = false;
    EXPECT_FALSE(animation::HandleAttach(am, c.bone, h.ad, &on_right));
    EXPECT_EQ(h.ad->ParentID, 0u);
    EXPECT_EQ(h.ad->ParentBoneID, -1);
    EXPECT_EQ(h.ad->LocalPosition, vector_3(9, 9, 9));
    EXPECT_FALSE(h.o->Flags & object::RENDER);
  }
}

TEST_P(AttachTest, ReleaseOntoAParentFollowsTheProperties) {
  animated_model* am = MakeCharacter();
  held_object h = MakeHeld();
  object* tray = MakeObject();
  ASSERT_TRUE(!animation::AttachToBone(am, LEFT_HAND, h.ad, nullptr));  // the object has no left grip
  ASSERT_TRUE(animation::AttachToBone(am, RIGHT_HAND, h.ad, nullptr));
  SetSubPropertyInt(h.o->Properties, "attachment|ParentID", int32_t(tray->ID));
  SetSubPropertyVector3(h.o->Properties, "attachment|LocalPosition", vector_3(0, 0, 0.1f));
  bool on_right = false;
  // The left hand holds nothing: the bone decides the side.
  EXPECT_TRUE(animation::HandleDetach(am, RIGHT_HAND, h.o->ID, 0, &on_right));
  EXPECT_EQ(h.ad->ParentID, tray->ID);
  EXPECT_TRUE(Near(h.ad->LocalPosition, vector_3(0, 0, 0.1f)));
  EXPECT_FALSE(h.o->Flags & object::RENDER);  // the tray is no character
}

TEST_F(AnimationTest, HardpointIndicesRunAcrossMeshes) {
  animated_model* am = MakeCharacter();
  struct {
    const char* name;
    int32_t index;
  } cases[] = {{"RightWrist", 0}, {"Chin", 1}, {"LeftWrist", 2}, {"rightwrist", -1}, {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(animation::FindHardpointIndex(am, c.name), c.index) << c.name;
}

TEST_F(AnimationTest, LookAtEasesInAndOut) {
  animated_model* am = MakeCharacter();
  vector_3 head;
  animation::GetHeadPosition(&head, am->Object);
  EXPECT_TRUE(Near(head, vector_3(0, 0, 1.8f)));
  const vector_3 target = head + vector_3(1, 0, 0);
  // Requests every frame: from zero the direction snaps to the target and the weight climbs.
  const float rising[] = {0.9f, 0.99f};
  for (float want : rising) {
    animation::LookAtPoint(am, target);
    animation::Update(am, 0.5f);
    EXPECT_NEAR(am->LookWeight, want, 1e-6f);
    EXPECT_TRUE(Near(am->LookDir, vector_3(1, 0, 0)));
    EXPECT_FALSE(am->LookRequested);
  }
  // The head turned toward the target, within what the neck allows.
  matrix_3x3 rot;
  animation::GetRigBoneByName(am->Object, "Head", nullptr, &rot);
  EXPECT_GT(rot.GetColumn(1).x, 0.5f);
  // No more requests: the weight decays by k and reaches exactly 0 below 0.001.
  for (float want : {0.099f, 0.0099f, 0.0f}) {
    animation::Update(am, 0.5f);
    EXPECT_NEAR(am->LookWeight, want, 1e-6f);
  }
  EXPECT_EQ(am->LookWeight, 0.0f);
  // The direction relaxed back toward the animated head's facing (+y).
  EXPECT_GT(am->LookDir.y, 0.99f);
  // An object id of 0 changes nothing.
  animation::LookAtObject(am, 0);
  EXPECT_FALSE(am->LookRequested);
  EXPECT_EQ(am->LookMode, 1);
}

TEST_F(AnimationTest, LookAtAnotherCharacterFromTheEffectorHead) {
  animated_model* am = MakeCharacter();
  animated_model* other = MakeCharacter();
  other->Object->Position = vector_3(0, 3, 0);
  vector_3 eye, head;
  animation::GetEffectorHeadPosition(&eye, am->Object);
  animation::GetHeadPosition(&head, other->Object);
  animation::LookAtObject(am, other->Object->ID);
  animation::Update(am, 0.1f);
  EXPECT_TRUE(Near(am->LookDir, Normalize(head - eye)));
  // A target that vanished fades the look out like an ended request.
  const float w = am->LookWeight;
  animation::LookAtObject(am, 0xFFFFFF);
  animation::Update(am, 0.1f);
  EXPECT_LT(am->LookWeight, w);
  EXPECT_TRUE(am->LookRequested);
}
