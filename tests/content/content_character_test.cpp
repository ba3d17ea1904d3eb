// The characters as the game's object system poses and skins them: the sniper's ray test first
// asks whether a ray meets the box around the bones (enlarged 1.2 times), so every skinned vertex
// must lie inside that box in every pose, or shots at a back or a heel miss; and the grab clips
// carry hand IK data that brings the hand to the object where it really stands.
#include <cmath>

#include "content_test_support.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "skeletal/coretrack.h"
#include "skeletal/skeleton.h"

namespace {

const char AnimRoot[] = "content/animations/characters/";

struct posed {
  const char* clip;  // below AnimRoot; empty: the bind pose
  float time;        // seconds into the clip
};

class ContentCharacterTest : public ContentTest {};

TEST_F(ContentCharacterTest, EverySkinnedVertexLiesInsideTheEnlargedBoneBox) {
  const posed poses[] = {
      {"", 0.0f},
      {"walk/walk-01.caf", 0.3f},
      {"walk/walk-01.caf", 0.7f},
      {"walk/run-01.caf", 0.2f},
      {"idle/idle-01.caf", 1.0f},
      {"statue_get/statue_get-01.caf", 0.9f},
      {"book_read/book_read-01.caf", 1.0f},
      {"die/die-01.caf", 0.6f},
      {"dead/dead-01.caf", 0.5f},
      {"cover/cover-01.caf", 0.5f},
      {"briefcase_pickup/briefcase_pickup-01.caf", 0.8f},
  };
  const std::vector<std::string> files = List("content/characters/", "*.prop");
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    for (const posed& p : poses) {
      SCOPED_TRACE(file + " " + p.clip);
      std::vector<std::string> clips;
      if (*p.clip) clips.push_back(std::string(AnimRoot) + p.clip);
      std::unique_ptr<character> c = LoadCharacter(file, clips);
      ASSERT_TRUE(c);
      if (*p.clip) {
        uint32_t instance = RigMixer::kDrawInstanceId;
        ASSERT_TRUE(c->model->getMixer()->executeAction(0, instance, 0.0f, 0.0f, 1.0f, true));
      }
      c->model->update(p.time, nullptr);
      animation::UpdateCachedRigModel(c->model);
      const animation::vertex_store* store = animation::GetVertexStore(c->model);
      ASSERT_TRUE(store);
      ASSERT_FALSE(store->Vertices.empty());
      float lo[3], hi[3];
      c->model->getSkeleton()->getBoneBoundingBox(lo, hi);
      float worst[3] = {0, 0, 0};
      for (const animation::cached_vertex& v : store->Vertices)
        for (int k = 0; k < 3; ++k) {
          const float centre = (lo[k] + hi[k]) / 2, half = (hi[k] - lo[k]) / 2 * 1.2f;
          worst[k] = std::max(worst[k], std::fabs(v.position[k] - centre) - half);
        }
      EXPECT_LE(worst[0], 0.0f) << "x";
      EXPECT_LE(worst[1], 0.0f) << "y";
      EXPECT_LE(worst[2], 0.0f) << "z";
    }
  }
}

// A grab played against an object that stands off the spot the clip reaches for: with the hand IK
// of the object system following the clip's IK data, the wrist meets the object's hardpoint at
// the moment of the grab; without a target to follow it misses by the offset.
TEST_F(ContentCharacterTest, GrabClipsBringTheHandToTheObjectWhereItStands) {
  const struct {
    const char* clip;
    const char* hand;
    const char* wrist;  // the character's hardpoint, and the object's of the same name
    const char* object;  // the description whose hardpoint the hand meets
  } grabs[] = {
      {"statue_get/statue_get-01.caf", "RightHand", "RightWrist", "content/objects/statues/bust.prop"},
      {"book_get/book_get-01.caf", "LeftHand", "LeftWrist", "content/objects/book-closed.prop"},
      {"briefcase_pickup/briefcase_pickup-01.caf", "RightHand", "RightWrist", "content/objects/briefcase.prop"},
  };
  const vector_3 offset(0.1f, -0.08f, -0.09f);
  for (const auto& g : grabs) {
    SCOPED_TRACE(g.clip);
    // The object carries the hardpoint the clip names.
    property* description = LoadProperties(g.object, nullptr);
    ASSERT_TRUE(description);
    bool named = false;
    matrix_3x3 turn;  // the hardpoint's rotation in the object's frame, Rz Ry Rx
    for (property* c = FirstSubProperty(description); c; c = c->Next)
      if (c->Name == "child" && GetSubPropertyString(c, "HardpointName", "") == std::string(g.wrist) && !named) {
        named = true;
        const vector_3 degrees = GetSubPropertyVector3(c, "rotation", {0, 0, 0}) * (3.14159265f / 180.0f);
        turn.RotateX(degrees.x);
        turn.RotateY(degrees.y);
        turn.RotateZ(degrees.z);
      }
    DestroyProperty(description);
    EXPECT_TRUE(named) << g.object;

    float missed[2] = {0, 0};
    for (int follow = 0; follow < 2; ++follow) {
      std::unique_ptr<character> c = LoadCharacter("content/characters/ambrose.prop", {std::string(AnimRoot) + g.clip});
      ASSERT_TRUE(c);
      const RigCoreAnimation* clip = c->core->getCoreAnimation(0);
      const RigCoreTrack* ik = nullptr;
      float grab = -1;
      for (const RigCoreTrack* t : clip->getListCoreTrack()) {
        if (!t->ikString.empty()) ik = t;
        for (const RigCoreTrack::Event& e : t->events)
          if (t->eventStrings[size_t(e.stringIndex)] == "attach") grab = e.time;
      }
      ASSERT_TRUE(ik) << "no IK track";
      ASSERT_GT(grab, 0.0f);
      EXPECT_EQ(c->core->getCoreSkeleton()->getCoreBone(ik->getCoreBoneId())->getName(), g.hand);
      EXPECT_EQ(ik->ikString, g.wrist);

      object_system::object* body = object_system::CreateObject(true);
      auto* am = new animation::animated_model(body);
      am->model = c->model;
      object_system::object* target = object_system::CreateObject(true);
      auto* points = new hardpoints::hardpoints_data(target);
      points->hardpoints.push_back({g.wrist, -1, vector_3(), turn});
      new attachment::attachment_data(target);
      const RigVector expected = ik->ikTargetTranslation;
      target->Position = vector_3(expected.x, expected.y, expected.z) * c->scale + offset;
      SetSubPropertyVector3(target->Properties, "attachment|LocalPosition", target->Position);
      am->IKTarget = follow ? target->ID : 0;

      uint32_t instance = RigMixer::kDrawInstanceId;
      ASSERT_TRUE(c->model->getMixer()->executeAction(0, instance, 0.2f, 0.2f, 1.0f, true));
      const float step = 1.0f / 40.0f;
      for (float t = 0; t + step / 2 < grab; t += step) animation::Update(am, step);

      // The wrist hardpoint where the posed hand carries it.
      const int hand = c->core->getCoreSkeleton()->getCoreBoneId(g.hand);
      const RigBone* bone = animation::GetRigBone(c->model, hand);
      ASSERT_TRUE(bone);
      int wrist = -1;
      const RigCoreMesh::Hardpoint* hp = nullptr;
      for (RigCoreMesh* m : c->core->getVectorCoreMesh())
        for (const RigCoreMesh::Hardpoint& h : m->hardpoints)
          if (h.name == g.wrist && !hp) hp = &h, ++wrist;
      ASSERT_TRUE(hp);
      const RigVector bind = c->core->getCoreSkeleton()->getCoreBone(hand)->getTranslationAbsolute();
      const vector_3 local = vector_3(hp->translation.x - bind.x, hp->translation.y - bind.y, hp->translation.z - bind.z);
      const vector_3 at = animation::BonePosition(c->model, bone) + animation::BoneRotation(bone) * (local * c->scale);
      missed[follow] = Length(at - target->Position);

      am->model = nullptr;  // the character record owns it
      object_system::DestroyObject(body);
      object_system::DestroyObject(target);
    }
    EXPECT_GT(missed[0], 0.1f) << "the object stands off the clip's reach";
    EXPECT_LT(missed[1], 0.03f) << "the hand did not reach the object";
  }
}

// Held things line their wrist hardpoint up with the hand's; in the pose that holds each thing
// its hardpoint's turn keeps it upright (a glass does not spill, a tray carries its drinks).
TEST_F(ContentCharacterTest, HeldThingsStandUprightInTheHandsThatHoldThem) {
  const struct {
    const char* clip;
    float time;
    const char* hand;
    const char* wrist;
    const char* object;
    const char* character;
  } holds[] = {
      {"statue_look_idle/statue_look_idle-01.caf", 0.0f, "RightHand", "RightWrist", "content/objects/statues/urn.prop",
       "content/characters/ambrose.prop"},
      {"book_read/book_read-01.caf", 0.0f, "LeftHand", "LeftWrist", "content/objects/book-closed.prop",
       "content/characters/beatrix.prop"},
      {"drink_hold/hold-drink-overlay-left.caf", 0.0f, "LeftHand", "LeftWrist", "content/objects/martini.prop",
       "content/characters/beatrix.prop"},
      {"idle/waiter-idle-01.caf", 0.0f, "LeftHand", "LeftWrist", "content/objects/tray.prop",
       "content/characters/waiter.prop"},
      {"briefcase_hold/briefcase_hold_overlay.caf", 0.0f, "RightHand", "RightWrist", "content/objects/briefcase.prop",
       "content/characters/ambrose.prop"},
  };
  for (const auto& h : holds) {
    SCOPED_TRACE(std::string(h.clip) + " " + h.object);
    property* description = LoadProperties(h.object, nullptr);
    ASSERT_TRUE(description);
    matrix_3x3 turn;
    bool found = false;
    for (property* c = FirstSubProperty(description); c; c = c->Next)
      if (c->Name == "child" && GetSubPropertyString(c, "HardpointName", "") == std::string(h.wrist) && !found) {
        found = true;
        const vector_3 degrees = GetSubPropertyVector3(c, "rotation", {0, 0, 0}) * (3.14159265f / 180.0f);
        turn.RotateX(degrees.x);
        turn.RotateY(degrees.y);
        turn.RotateZ(degrees.z);
      }
    DestroyProperty(description);
    ASSERT_TRUE(found);
    std::unique_ptr<character> c = LoadCharacter(h.character, {std::string(AnimRoot) + h.clip});
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->model->getMixer()->blendCycle(0, 1.0f, 0.0f, 0));
    c->model->update(h.time, nullptr);
    const RigBone* hand = animation::GetRigBone(c->model, c->core->getCoreSkeleton()->getCoreBoneId(h.hand));
    ASSERT_TRUE(hand);
    // The thing's frame: the hand's, less the turn of its own wrist hardpoint.
    const matrix_3x3 frame = animation::BoneRotation(hand) * Transpose(turn);
    EXPECT_GT(frame.GetColumn(2).z, std::cos(15.0f * 3.14159265f / 180.0f)) << "tipped over";
  }
}

}  // namespace
