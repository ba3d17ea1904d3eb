// A small character for the animation tests: skeleton, two meshes with hardpoints and a handful
// of clips, built in memory, written with the library's own writers into the test's directory and
// loaded back as the game loads them. The replication table gets a local stand-in that applies
// each change to the object's mixer and records the call, as match play's wrappers do without a
// peer.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "object/replication.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object_test_support.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coresubmesh.h"
#include "skeletal/coretrack.h"
#include "skeletal/loader.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "skeletal/saver.h"
#include "skeletal/skeleton.h"

namespace anim_test {

using object_system::object;

struct bone_row {
  const char* name;
  int parent;
  RigVector translation;  // relative to the parent
};

// Bone 0 is the hips; the face points along +y, the head's up is +z. The right arm is bent, so
// its elbow has a side to keep.
inline const std::vector<bone_row>& Bones() {
  static const std::vector<bone_row> bones = {
      {"Hips", -1, {0, 0, 1.0f}},           {"Chest", 0, {0, 0, 0.3f}},
      {"Chest2", 1, {0, 0, 0.2f}},          {"Neck", 2, {0, 0, 0.2f}},
      {"Head", 3, {0, 0, 0.1f}},            {"EffectorHead", 4, {0, 0.1f, 0.05f}},
      {"RightUpperArm", 2, {0.2f, 0, 0}},   {"RightForearm", 6, {0.3f, 0, -0.1f}},
      {"RightHand", 7, {0.2f, 0.1f, 0.1f}},      {"LeftUpperArm", 2, {-0.2f, 0, 0}},
      {"LeftForearm", 9, {-0.3f, 0, 0}},    {"LeftHand", 10, {-0.25f, 0, 0}},
  };
  return bones;
}
enum : int { HIPS = 0, CHEST = 1, HEAD = 4, RIGHT_UPPER = 6, RIGHT_FORE = 7, RIGHT_HAND = 8, LEFT_HAND = 11 };

// The bones' bind rotations relative to their parents: none unless the turned-bind variant of a
// test asks for them, where every bone gets a turn of its own, so a mix-up between a bone's
// frame, its bind frame and its rotation convention shows in the results.
inline bool& TurnedBinds() {
  static bool turned = false;
  return turned;
}

inline RigQuaternion BindTurn(int id) {
  if (!TurnedBinds()) return RigQuaternion();
  RigVector axis(1.0f + float(id % 3), 0.5f - float(id % 2), 1.0f + 0.25f * float(id));
  axis.normalize();
  const float angle = 0.25f + 0.07f * float(id);
  const float s = std::sin(angle / 2);
  return RigQuaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2));
}

inline RigCoreSkeleton* MakeSkeleton() {
  auto* s = new RigCoreSkeleton;
  for (size_t i = 0; i < Bones().size(); ++i) {
    auto* b = new RigCoreBone(Bones()[i].name);
    b->setCoreSkeleton(s);
    b->setParentId(Bones()[i].parent);
    b->setTranslation(Bones()[i].translation);
    b->setRotation(BindTurn(int(i)));
    s->addCoreBone(b);
  }
  for (size_t i = 0; i < Bones().size(); ++i)
    if (Bones()[i].parent >= 0) s->getCoreBone(Bones()[i].parent)->addChildId(int(i));
  s->calculateState();
  // Bone space undoes the bind placement.
  for (RigCoreBone* b : s->getVectorCoreBone()) {
    RigQuaternion r = b->getRotationAbsolute();
    r.conjugate();
    RigVector t = b->getTranslationAbsolute() * -1.0f;
    t *= r;
    b->setRotationBoneSpace(r);
    b->setTranslationBoneSpace(t);
  }
  return s;
}

// A bone's bind placement in model space.
inline RigVector BindPosition(int id) {
  std::unique_ptr<RigCoreSkeleton> s(MakeSkeleton());
  return s->getCoreBone(id)->getTranslationAbsolute();
}
inline RigQuaternion BindRotation(int id) {
  std::unique_ptr<RigCoreSkeleton> s(MakeSkeleton());
  return s->getCoreBone(id)->getRotationAbsolute();
}

struct hardpoint_row {
  const char* name;
  int bone;
  RigVector translation;
  RigQuaternion rotation;
};

// A square of side 2h centred at c in the plane z = c.z, facing +z, every vertex on `bone`. A
// two-sided square also has the back faces, and its normals lean outward from the centre so that
// an outline pushed along them grows around the silhouette.
inline RigCoreMesh* MakeQuadMesh(const RigVector& c, float h, int bone, const std::vector<hardpoint_row>& hps,
                                 bool two_sided = false) {
  auto* mesh = new RigCoreMesh;
  for (const hardpoint_row& r : hps) {
    RigCoreMesh::Hardpoint hp;
    hp.name = r.name;
    hp.translation = r.translation;
    hp.rotation = r.rotation;
    hp.influences.push_back({r.bone, 1.0f});
    mesh->hardpoints.push_back(hp);
  }
  auto* sm = new RigCoreSubmesh;
  sm->reserve(4, 1, two_sided ? 4 : 2, 0);
  const float xs[4] = {-1, 1, 1, -1}, ys[4] = {-1, -1, 1, 1};
  const float lean = two_sided ? 0.5f : 0.0f;
  for (int i = 0; i < 4; ++i) {
    RigCoreSubmesh::Vertex v;
    v.position = RigVector(c.x + h * xs[i], c.y + h * ys[i], c.z);
    v.normal = RigVector(lean * xs[i], lean * ys[i], 1);
    v.normal.normalize();
    v.vectorInfluence.push_back({bone, 1.0f});
    sm->setVertex(i, v);
    sm->setTextureCoordinate(i, 0, {xs[i] > 0 ? 1.0f : 0.0f, ys[i] > 0 ? 1.0f : 0.0f});
  }
  const int faces[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
  for (int f = 0; f < (two_sided ? 4 : 2); ++f) {
    RigCoreSubmesh::Face face;
    for (int k = 0; k < 3; ++k) face.vertexId[k] = faces[f][k];
    sm->setFace(f, face);
  }
  mesh->addCoreSubmesh(sm);
  return mesh;
}

struct event_row {
  float time;
  const char* name;
};

struct clip_shape {
  float duration = 1.0f;
  int bone = HIPS;
  std::vector<event_row> events;
  std::string ik;  // IK string of the track; empty for none
  RigVector ik_translation;
  RigQuaternion ik_rotation;
  float ik_weight = 1.0f;
};

// One track holding `bone` in its bind pose from 0 to the duration.
inline RigCoreAnimation* MakeClip(const clip_shape& shape) {
  auto* a = new RigCoreAnimation;
  a->setDuration(shape.duration);
  auto* t = new RigCoreTrack;
  t->setCoreBoneId(shape.bone);
  t->ikString = shape.ik;
  t->ikTargetTranslation = shape.ik_translation;
  t->ikTargetRotation = shape.ik_rotation;
  for (float time : {0.0f, shape.duration}) {
    auto* k = new RigCoreKeyframe;
    k->setTime(time);
    k->setTranslation(Bones()[size_t(shape.bone)].translation);
    k->setRotation(BindTurn(shape.bone));
    k->setIkWeight(shape.ik_weight);
    t->addCoreKeyframe(k);
  }
  for (const event_row& e : shape.events) {
    RigCoreTrack::Event ev;
    ev.time = e.time;
    ev.stringIndex = int(t->eventStrings.size());
    t->eventStrings.push_back(e.name);
    t->events.push_back(ev);
  }
  a->addCoreTrack(t);
  return a;
}

// Where the right hand's mesh hardpoint sits in the bind pose, and its rotation (a quarter turn
// about z, so it is not aligned with the hand bone).
inline RigVector RightWristPosition() { return BindPosition(RIGHT_HAND) + RigVector(0.05f, 0, 0); }
inline RigQuaternion RightWristRotation() { return RigQuaternion(0, 0, std::sqrt(0.5f), std::sqrt(0.5f)); }

// Clip names, in the order their ids are given.
enum clip : int { CLIP_A, CLIP_B, CLIP_C, CLIP_WALK, CLIP_GRAB, CLIP_REACH, CLIP_COUNT };

// The stand-in replication table: applies to the object's mixer and records each call.
struct local_wrappers {
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
  }
  static RigMixer* Mixer(object* o) { return object_system::ObjectMixer ? object_system::ObjectMixer(o) : nullptr; }
  static void Start(RigMixer* m, int id, int* handle, float in, float out, float time, float weight, bool lock) {
    uint32_t inst = *handle == -1 ? RigMixer::kDrawInstanceId : uint32_t(*handle);
    m->executeAction(id, inst, in, out, weight, lock);
    *handle = int(inst);
    if (time > 0)
      if (RigMixer::ActionEntry* e = m->findAction(inst)) e->action->setTime(time);
  }
  static void Install() {
    Calls().clear();
    object_system::replication_wrappers& w = object_system::Replication;
    w.NewActionHandle = [](object* o) {
      Calls().push_back("new");
      return int(Mixer(o)->allocateActionInstanceId());
    };
    w.ExecuteAction = [](object* o, int id, int* h, float in, float out, float time, float weight, bool lock) {
      Start(Mixer(o), id, h, in, out, time, weight, lock);
      Calls().push_back("execute " + std::to_string(id) + " " + std::to_string(*h));
    };
    w.AtomicRemoveExecuteAction = [](object* o, int stop_id, int stop_h, int id, int* h, float fade, float out,
                                     float time, float weight, bool lock) {
      Mixer(o)->removeAction(stop_id, uint32_t(stop_h), fade);
      Start(Mixer(o), id, h, fade, out, time, weight, lock);
      Calls().push_back("swap " + std::to_string(stop_id) + " " + std::to_string(id) + " " + std::to_string(*h));
    };
    w.AtomicRemoveAllExecuteAction = [](object* o, int id, int* h, float in, float out, float time, float weight,
                                        bool lock) {
      Mixer(o)->removeAllActions(out);
      Start(Mixer(o), id, h, in, out, time, weight, lock);
      Calls().push_back("interrupt " + std::to_string(id) + " " + std::to_string(*h));
    };
    w.RemoveAction = [](object* o, int id, int h, float fade) {
      Mixer(o)->removeAction(id, uint32_t(h), fade);
      Calls().push_back("remove " + std::to_string(id) + " " + std::to_string(h));
    };
    w.RemoveAllActionsOverTime = [](object* o, float fade) {
      Mixer(o)->removeAllActions(fade);
      Calls().push_back("remove all");
    };
    w.ClearAllCycles = [](object* o, float delay, int group) {
      Mixer(o)->clearAllCycles(delay, group);
      Calls().push_back("clear cycles " + std::to_string(group));
    };
    w.BlendCycle = [](object* o, int id, float weight, float delay, int group) {
      Mixer(o)->blendCycle(id, weight, delay, group);
    };
    w.SetTimeFactor = [](object* o, float f, int group) { Mixer(o)->setGroupTimeFactor(f, group); };
  }
  static std::vector<std::string> Take() {
    std::vector<std::string> c;
    c.swap(Calls());
    return c;
  }
};

}  // namespace anim_test

class AnimationTest : public ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    anim_test::local_wrappers::Install();
    animation::SetDefaultBlendTime(205.0f / 1023.0f);
    animation::SetNetTestMode(false);
    using namespace anim_test;
    ASSERT_TRUE(RigSaver::saveCoreSkeleton(DataPath("rig.csf"), std::unique_ptr<RigCoreSkeleton>(MakeSkeleton()).get()));
    const RigVector hand = BindPosition(RIGHT_HAND), left = BindPosition(LEFT_HAND);
    std::unique_ptr<RigCoreMesh> body(MakeQuadMesh(RigVector(0, 0, 1.5f), 0.4f, CHEST,
                                                   {{"RightWrist", RIGHT_HAND, RightWristPosition(), RightWristRotation()},
                                                    {"Chin", HEAD, BindPosition(HEAD), RigQuaternion()}},
                                                   true));
    std::unique_ptr<RigCoreMesh> hands(MakeQuadMesh(RigVector(hand.x, 0, 1.4f), 0.1f, RIGHT_HAND,
                                                    {{"LeftWrist", LEFT_HAND, left, RigQuaternion()}}));
    ASSERT_TRUE(RigSaver::saveCoreMesh(DataPath("body.cmf"), body.get()));
    ASSERT_TRUE(RigSaver::saveCoreMesh(DataPath("hands.cmf"), hands.get()));
    std::vector<clip_shape> clips(CLIP_COUNT);
    clips[CLIP_A].duration = 2.0f;
    clips[CLIP_B].duration = 1.5f;
    clips[CLIP_C].duration = 2.0f;
    clips[CLIP_WALK].duration = 1.0f;
    clips[CLIP_GRAB].bone = RIGHT_HAND;
    clips[CLIP_GRAB].events = {{0.3f, "attach"}, {0.7f, "detach"}};
    clips[CLIP_REACH].duration = 2.0f;
    clips[CLIP_REACH].bone = RIGHT_HAND;
    clips[CLIP_REACH].ik = "RightWrist,Grip";
    clips[CLIP_REACH].ik_translation = RightWristPosition();
    clips[CLIP_REACH].ik_rotation = RightWristRotation();
    for (int i = 0; i < CLIP_COUNT; ++i) {
      std::unique_ptr<RigCoreAnimation> a(MakeClip(clips[size_t(i)]));
      ASSERT_TRUE(RigSaver::saveCoreAnimation(DataPath("clip" + std::to_string(i) + ".caf"), a.get()));
    }
    core_ = std::make_unique<RigCoreModel>("character");
    ASSERT_TRUE(core_->loadCoreSkeleton(DataPath("rig.csf")));
    ASSERT_EQ(core_->loadCoreMesh(DataPath("body.cmf")), 0);
    ASSERT_EQ(core_->loadCoreMesh(DataPath("hands.cmf")), 1);
    for (int i = 0; i < CLIP_COUNT; ++i) ASSERT_EQ(core_->loadCoreAnimation(DataPath("clip" + std::to_string(i) + ".caf")), i);
    core_->getCoreAnimation(CLIP_WALK)->walkOverlay = 1;
    TakeAsserts();
  }

  void TearDown() override {
    for (object_system::object* o : objects_) object_system::DestroyObject(o);
    objects_.clear();
    core_.reset();
    object_system::Replication = {};
    ObjectTest::TearDown();
  }

  // A managed character object with its animation record, model and uid map, posed once.
  animation::animated_model* MakeCharacter(float scale = 1.0f) {
    object_system::object* o = object_system::CreateObject(true);
    objects_.push_back(o);
    auto* am = new animation::animated_model(o);
    am->model = animation::MakeRigModelWithAllMeshes(core_.get(), false);
    am->model->scale = scale;
    for (int i = 0; i < core_->getCoreAnimationCount(); ++i) am->AnimUIDToID[core_->getCoreAnimation(i)->uid] = i;
    animation::Update(am, 0);
    return am;
  }
  object_system::object* MakeObject() {
    object_system::object* o = object_system::CreateObject(true);
    objects_.push_back(o);
    return o;
  }
  RigCoreAnimation* Clip(int i) { return core_->getCoreAnimation(i); }

  std::unique_ptr<RigCoreModel> core_;
  std::vector<object_system::object*> objects_;
};

inline testing::AssertionResult Near(const vector_3& a, const vector_3& b, float eps = 1e-4f) {
  if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                     << ", " << b.z << ")";
}

inline testing::AssertionResult Near(const matrix_3x3& a, const matrix_3x3& b, float eps = 1e-4f) {
  for (int i = 0; i < 9; ++i)
    if (std::fabs(a.m[i] - b.m[i]) > eps) {
      testing::AssertionResult r = testing::AssertionFailure();
      for (int j = 0; j < 9; ++j) r << a.m[j] << (j == 8 ? " vs " : " ");
      for (int j = 0; j < 9; ++j) r << b.m[j] << " ";
      return r;
    }
  return testing::AssertionSuccess();
}
