#include "content/body.h"

#include <cmath>

#include "skeletal/coreskeleton.h"

namespace content {

namespace {

// Heights give a 1.82 m figure at scale 1.0. Extremity bones (head top, finger tips, toes) and the
// hull points exist so that the box around the bones covers the whole body: hit tests start from
// that box.
const bone_def Bones[BoneCount] = {
    {"Hips", -1, {0.0f, 0.0f, 0.95f}},
    {"Chest", Hips, {0.0f, 0.0f, 1.08f}},
    {"Chest2", Chest, {0.0f, 0.0f, 1.30f}},
    {"Neck", Chest2, {0.0f, 0.0f, 1.50f}},
    {"Head", Neck, {0.0f, 0.0f, 1.60f}},
    {"EffectorHead", Head, {0.0f, 0.10f, 1.68f}},
    {"HeadTop", Head, {0.0f, 0.0f, 1.82f}},
    {"LeftUpperArm", Chest2, {-0.19f, 0.0f, 1.44f}},
    {"LeftForearm", LeftUpperArm, {-0.19f, 0.0f, 1.16f}},
    {"LeftHand", LeftForearm, {-0.19f, 0.0f, 0.91f}},
    {"LeftFingers", LeftHand, {-0.19f, 0.0f, 0.75f}},
    {"RightUpperArm", Chest2, {0.19f, 0.0f, 1.44f}},
    {"RightForearm", RightUpperArm, {0.19f, 0.0f, 1.16f}},
    {"RightHand", RightForearm, {0.19f, 0.0f, 0.91f}},
    {"RightFingers", RightHand, {0.19f, 0.0f, 0.75f}},
    {"LeftThigh", Hips, {-0.095f, 0.0f, 0.93f}},
    {"LeftShin", LeftThigh, {-0.095f, 0.0f, 0.50f}},
    {"LeftFoot", LeftShin, {-0.095f, 0.0f, 0.09f}},
    {"LeftToe", LeftFoot, {-0.095f, 0.17f, 0.0f}},
    {"RightThigh", Hips, {0.095f, 0.0f, 0.93f}},
    {"RightShin", RightThigh, {0.095f, 0.0f, 0.50f}},
    {"RightFoot", RightShin, {0.095f, 0.0f, 0.09f}},
    {"RightToe", RightFoot, {0.095f, 0.17f, 0.0f}},
    {"ChestFront", Chest2, {0.0f, 0.16f, 1.30f}},
    {"ChestBack", Chest2, {0.0f, -0.17f, 1.30f}},
    {"HemFront", Hips, {0.0f, 0.24f, 0.45f}},
    {"HemBack", Hips, {0.0f, -0.24f, 0.45f}},
    {"LeftShoulderTip", Chest2, {-0.27f, 0.0f, 1.42f}},
    {"RightShoulderTip", Chest2, {0.27f, 0.0f, 1.42f}},
    {"LeftHem", Hips, {-0.28f, 0.0f, 0.45f}},
    {"RightHem", Hips, {0.28f, 0.0f, 0.45f}},
    {"LeftHeel", LeftFoot, {-0.095f, -0.08f, 0.0f}},
    {"RightHeel", RightFoot, {0.095f, -0.08f, 0.0f}},
};

constexpr float Pi = 3.14159265358979f;

}  // namespace

const bone_def& Bone(int id) { return Bones[id]; }

RigQuaternion Mul(const RigQuaternion& a, const RigQuaternion& b) {
  RigQuaternion r = a;
  r *= b;  // the library's product is the Hamilton product
  return r;
}

RigQuaternion Conj(const RigQuaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

RigQuaternion AxisAngle(const RigVector& axis, float degrees) {
  RigVector a = axis;
  a.normalize();
  const float h = degrees * Pi / 360.0f;
  const float s = std::sin(h);
  return {a.x * s, a.y * s, a.z * s, std::cos(h)};
}

RigQuaternion Euler(const RigVector& d) {
  RigQuaternion q = AxisAngle({1, 0, 0}, d.x);
  if (d.y != 0.0f) q = Mul(AxisAngle({0, 1, 0}, d.y), q);
  if (d.z != 0.0f) q = Mul(AxisAngle({0, 0, 1}, d.z), q);
  return q;
}

RigVector Rotate(const RigQuaternion& q, const RigVector& v) {
  RigVector r = v;
  r *= Conj(q);  // the library turns by conj(q) v q
  return r;
}

RigQuaternion BindAbsolute(int id) {
  // The hips' local +y is "up the spine"; every other bone keeps model axes.
  return id == Hips ? AxisAngle({1, 0, 0}, 90.0f) : RigQuaternion();
}

RigQuaternion BindRelative(int id) {
  const int parent = Bones[id].parent;
  if (parent < 0) return BindAbsolute(id);
  return Mul(Conj(BindAbsolute(parent)), BindAbsolute(id));
}

RigVector BindRelativeTranslation(int id) {
  const int parent = Bones[id].parent;
  if (parent < 0) return Bones[id].position;
  return Rotate(Conj(BindAbsolute(parent)), Bones[id].position - Bones[parent].position);
}

RigCoreSkeleton* MakeSkeleton() {
  auto* skeleton = new RigCoreSkeleton();
  for (int id = 0; id < BoneCount; ++id) {
    auto* bone = new RigCoreBone(Bones[id].name);
    bone->setCoreSkeleton(skeleton);
    bone->setParentId(Bones[id].parent);
    bone->setTranslation(BindRelativeTranslation(id));
    bone->setRotation(ToStored(BindRelative(id)));
    // Bone space undoes the bind pose, so the bind pose skins to the identity.
    const RigQuaternion local = Conj(BindAbsolute(id));
    bone->setRotationBoneSpace(ToStored(local));
    bone->setTranslationBoneSpace(Rotate(local, Bones[id].position * -1.0f));
    skeleton->addCoreBone(bone);
    if (Bones[id].parent >= 0) skeleton->getCoreBone(Bones[id].parent)->addChildId(id);
  }
  skeleton->calculateState();
  return skeleton;
}

}  // namespace content
