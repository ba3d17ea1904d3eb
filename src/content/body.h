// The one body every character shares: bone ids, names and bind pose, and the rotation helpers the
// mesh and motion generators pose it with.
//
// Model space is the object's frame: metres, z up, the face toward +y, the character's right at +x.
// Every bone's bind frame is aligned with model space except the hips, whose local +y runs up the
// spine (the chest bend limit measures from it). Animation clips are shared by every character and
// their tracks index bones directly, so this layout is part of every clip: ids only ever grow.
//
// Rotations here are "active" quaternions (v' = p v p*); the skeletal files store the conjugate,
// which ToStored/FromStored convert.
#pragma once

#include "skeletal/quaternion.h"
#include "skeletal/vector.h"

class RigCoreSkeleton;

namespace content {

enum bone_id : int {
  Hips,
  Chest,
  Chest2,
  Neck,
  Head,
  EffectorHead,
  HeadTop,
  LeftUpperArm,
  LeftForearm,
  LeftHand,
  LeftFingers,
  RightUpperArm,
  RightForearm,
  RightHand,
  RightFingers,
  LeftThigh,
  LeftShin,
  LeftFoot,
  LeftToe,
  RightThigh,
  RightShin,
  RightFoot,
  RightToe,
  // Hull points: unanimated leaves on the outside of the body, so that the box around the bones
  // holds the whole skin in every pose (the ray test of a shot starts from that box).
  ChestFront,
  ChestBack,
  HemFront,  // a dress's hem
  HemBack,
  LeftShoulderTip,
  RightShoulderTip,
  LeftHem,
  RightHem,
  LeftHeel,
  RightHeel,
  BoneCount
};

struct bone_def {
  const char* name;
  int parent;         // -1 for the root; always below the bone's own id
  RigVector position;  // model-space bind position
};

const bone_def& Bone(int id);

// Active quaternion helpers (Hamilton product; a * b applies b first).
RigQuaternion Mul(const RigQuaternion& a, const RigQuaternion& b);
RigQuaternion Conj(const RigQuaternion& q);
RigQuaternion AxisAngle(const RigVector& axis, float degrees);
// Turns about model x, then y, then z (degrees).
RigQuaternion Euler(const RigVector& degrees);
RigVector Rotate(const RigQuaternion& q, const RigVector& v);
inline RigQuaternion ToStored(const RigQuaternion& active) { return Conj(active); }
inline RigQuaternion FromStored(const RigQuaternion& stored) { return Conj(stored); }

// Bind-pose absolute rotation (active) and the rotation relative to the parent.
RigQuaternion BindAbsolute(int id);
RigQuaternion BindRelative(int id);
// Bind translation relative to the parent, in the parent's frame.
RigVector BindRelativeTranslation(int id);

// A new skeleton with bind pose and bone-space (inverse bind) fields filled.
RigCoreSkeleton* MakeSkeleton();

}  // namespace content
