// Bone queries and head turning.
#include <cmath>
#include <set>
#include <string>

#include "animation_fixture.h"
#include "base/profiler.h"

using namespace anim_test;
using animation::animated_model;

namespace {

vector_3 Facing(RigModel* model) { return animation::BoneRotation(animation::GetRigBone(model, "Head")).GetColumn(1); }

// Turns the posed head about z by angle (no roll) relative to its parent.
void TurnHead(RigModel* model, float angle) {
  RigBone* head = animation::GetRigBone(model, "Head");
  // The library's rotations act as their conjugates.
  head->setRotation(RigQuaternion(0, 0, -std::sin(angle / 2), std::cos(angle / 2)));
  head->calculateState();
}

}  // namespace

TEST_F(AnimationTest, BoneWorldPose) {
  animated_model* am = MakeCharacter(2.0f);
  object* o = am->Object;
  o->Position = vector_3(1, 2, 0);
  o->Facing = float(M_PI / 2);
  vector_3 pos(7, 7, 7);
  matrix_3x3 rot(1);
  ASSERT_TRUE(animation::GetRigBoneByName(o, "RightHand", &pos, &rot));
  // Hand at (0.7, 0.1, 1.5) in model units, doubled, then turned a quarter about z.
  EXPECT_TRUE(Near(pos, vector_3(1 - 0.2f, 2 + 1.4f, 3.0f)));
  EXPECT_TRUE(Near(rot, object::GetFrame(o)));
  EXPECT_TRUE(animation::GetRigBone(o, HEAD, nullptr, nullptr));  // no outputs asked for

  struct {
    const char* name;
    int id;
  } names[] = {{"Hips", 0}, {"Head", HEAD}, {"head", -1}, {"Tail", -1}};
  for (const auto& n : names) EXPECT_EQ(animation::GetRigBoneID(o, n.name), n.id) << n.name;
  TakeAsserts();
  // A bone the skeleton lacks is reported and nothing is written.
  pos = vector_3(7, 7, 7);
  EXPECT_FALSE(animation::GetRigBoneByName(o, "Tail", &pos, &rot));
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"bone"}));
  EXPECT_EQ(pos, vector_3(7, 7, 7));
}

// Every bone query and the model's bounding box open a zone of their own name.
TEST_F(AnimationTest, BoneQueriesOpenTheirProfilerZones) {
  animated_model* am = MakeCharacter();
  object* o = am->Object;
  Prof_init();
  animation::GetRigBoneByName(o, "Head", nullptr, nullptr);
  animation::GetRigBone(am->model, "Head");
  animation::RigModelObjectLookAt(o, "Head", vector_3(5, 5, 1), 0.5f, false);
  animation::StuffRigBoneAbsolute(am->model, "Head", matrix_3x3(1), nullptr);
  vector_3 lo, hi;
  animation::GetRigModelBoundingBox(am->model, &lo, &hi);
  std::set<std::string> opened;
  for (int i = 0; i < Prof_num_zones; ++i) opened.insert(Prof_zone_list[i]->name);
  Prof_reset();
  for (const char* zone : {"animation::GetRigBone", "animation::GetRigBoneID", "animation::GetRigBoneByName",
                           "animation::RigModelObjectLookAt", "animation::RigModelObjectLookAtDir",
                           "animation::StuffRigBone", "animation::StuffRigBoneAbsolute",
                           "animation::GetRigModelBoundingBox"})
    EXPECT_EQ(opened.count(zone), 1u) << zone;
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(AnimationTest, HeadTurnLimits) {
  animated_model* am = MakeCharacter();
  const float side = 0.2f + 0.5f * (3 * 0.09f - 2 * 0.027f);  // the facing mixed back in at c = 0
  struct {
    const char* what;
    float pose;       // the animated head's turn about z
    vector_3 dir;     // asked direction, in the head's own turned frame (x right, y ahead)
    vector_3 facing;  // resulting facing, same frame
  } cases[] = {
      {"straight ahead stays", 0.4f, {0, 1, 0}, {0, 1, 0}},
      {"behind becomes ahead", 0.4f, {0, -1, 0}, {0, 1, 0}},
      {"to the side is held back", 0.0f, {1, 0, 0}, Normalize(vector_3(1, side, 0))},
      {"ahead and a little right is taken", 0.0f, Normalize(vector_3(0.3f, 1, 0)), Normalize(vector_3(0.3f, 1, 0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TurnHead(am->model, c.pose);
    const matrix_3x3 turn = matrix_3x3(c.pose, 3);
    animation::RigModelObjectLookAtDir(am->model, "Head", vector_3(), matrix_3x3(), turn * c.dir, 1.0f, true);
    EXPECT_TRUE(Near(Facing(am->model), turn * c.facing));
    // Levelled: the head's up axis is world up.
    EXPECT_TRUE(Near(animation::BoneRotation(animation::GetRigBone(am->model, "Head")).GetColumn(2), vector_3(0, 0, 1)));
  }
}

TEST_F(AnimationTest, HeadTurnWeightAndLevelling) {
  animated_model* am = MakeCharacter();
  RigBone* head = animation::GetRigBone(am->model, "Head");
  // A rolled head looking where it faces: the roll goes, the facing stays.
  head->setRotation(RigQuaternion(0, -std::sin(0.2f), 0, std::cos(0.2f)));
  head->calculateState();
  const RigQuaternion rolled = head->getRotation();
  animation::RigModelObjectLookAtDir(am->model, "Head", vector_3(), matrix_3x3(), vector_3(0, 1, 0), 0.0f, true);
  const RigQuaternion kept = head->getRotation();
  EXPECT_NEAR(kept.y, rolled.y, 1e-6f);
  EXPECT_NEAR(kept.w, rolled.w, 1e-6f);
  animation::RigModelObjectLookAtDir(am->model, "Head", vector_3(), matrix_3x3(), vector_3(0, 1, 0), 1.0f, true);
  EXPECT_TRUE(Near(animation::BoneRotation(head), matrix_3x3()));
  // A weight outside [0, 1] is reported.
  TakeAsserts();
  animation::RigModelObjectLookAtDir(am->model, "Head", vector_3(), matrix_3x3(), vector_3(0, 1, 0), 1.5f, false);
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"(w >= 0) && (w <= 1)"}));
  // A head bone without a parent, or no head at all, is reported and skipped.
  animation::RigModelObjectLookAtDir(am->model, "Hips", vector_3(), matrix_3x3(), vector_3(1, 0, 0), 1.0f, true);
  animation::RigModelObjectLookAtDir(am->model, "Tail", vector_3(), matrix_3x3(), vector_3(1, 0, 0), 1.0f, true);
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"looker_head_parent", "looker_head"}));
}

TEST_F(AnimationTest, StuffRigBone) {
  animated_model* am = MakeCharacter();
  const vector_3 t(0, 0, 0.5f);
  EXPECT_FALSE(animation::StuffRigBone(am->model, "Tail", matrix_3x3(), &t));
  TakeAsserts();
  ASSERT_TRUE(animation::StuffRigBone(am->model, "Neck", matrix_3x3(), &t));
  vector_3 head;
  animation::GetHeadPosition(&head, am->Object);
  EXPECT_TRUE(Near(head, vector_3(0, 0, 1.0f + 0.3f + 0.2f + 0.5f + 0.1f)));
}
