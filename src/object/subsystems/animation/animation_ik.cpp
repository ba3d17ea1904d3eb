// Hand inverse kinematics.
//
// Some actions are authored against an object at a fixed place; their IK tracks say where the
// animation expected the object's hardpoint (the IK target) and, per keyframe, how strongly the
// hand must follow the real object instead. While such an action is steady, each frame: find
// where the hand's mesh hardpoint must go so it meets the real hardpoint (the animated offset from
// the expected target, turned and stretched as seen from the chest), bend and turn the chest
// toward the goals within limits, then solve each two-bone arm by the law of cosines, keeping the
// elbow on the side the animation put it. Everything is blended with the animated pose by the IK
// weight and written as bone rotations that the next model update replaces.
//
// Model space throughout: bone positions are absolute translations times the model's scale, bone
// rotations ToMatrix(conj(absolute rotation)).
#include <algorithm>
#include <cmath>

#include "base/assert.h"
#include "base/profiler.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "property/property.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "skeletal/skeleton.h"

namespace animation {

using object_system::object;

namespace {

quaternion ToBase(const RigQuaternion& q) { return {q.x, q.y, q.z, q.w}; }
vector_3 ToBase(const RigVector& v) { return {v.x, v.y, v.z}; }

// acos of a dot product that rounding may have pushed just outside [-1, 1].
float SafeAcos(float c) { return std::acos(std::clamp(c, -1.0f, 1.0f)); }

// The base-form rotation of a bone relative to its parent (identity parent for a root).
matrix_3x3 ParentRotation(const RigBone* bone) {
  const RigBone* parent = bone->getParentBone();
  return parent ? BoneRotation(parent) : matrix_3x3();
}

// Blends the base-form relative rotation r with the bone's current one by w and stores it.
void StoreBlended(RigBone* bone, const quaternion& r, float w) {
  const quaternion k = Conjugate(ToBase(bone->getRotation()));
  quaternion m = AddQuaternionSameHemisphere(w * r, (1 - w) * k);
  m.Normalize();
  bone->setRotation(RigQuaternion(-m.x, -m.y, -m.z, m.w));
  bone->calculateState();
}

// Stores a new model-space rotation N for the chest, relative to its parent.
void StoreChest(RigBone* chest, const matrix_3x3& N) {
  const quaternion q = (Transpose(ParentRotation(chest)) * N).ToQuaternion();
  chest->setRotation(RigQuaternion(-q.x, -q.y, -q.z, q.w));
  chest->calculateState();
}

// The target's own world frame, from its attachment properties.
void TargetFrame(object* target, vector_3* pos, matrix_3x3* rot) {
  attachment::attachment_data* ad = attachment::GetSubsystem(target);
  ASSERT_MESSAGE(ad, "this path doesn't work!");
  *pos = target->Position;
  *rot = object::GetFrame(target);
  if (!ad) return;
  property* props = target->Properties;
  const uint32_t parent_id = uint32_t(GetSubPropertyInt(props, "attachment|ParentID", 0));
  const vector_3 lp = GetSubPropertyVector3(props, "attachment|LocalPosition", vector_3(0, 0, 0));
  const matrix_3x3 lr = GetSubPropertyMatrix3(props, "attachment|LocalRotation", matrix_3x3());
  if (parent_id == 0) {
    *pos = lp;
    *rot = lr;
    return;
  }
  ASSERT(GetSubPropertyInt(props, "attachment|BoneID", -1) == -1);
  object* Parent = object_system::GetObject(parent_id);
  ASSERT(Parent);
  if (!Parent) return;
  const matrix_3x3 R_P = object::GetFrame(Parent);
  *pos = R_P * lp + Parent->Position;
  *rot = R_P * lr;
}

}  // namespace

std::pair<std::string, std::string> SplitIKString(const std::string& s) {
  const size_t comma = s.find(',');
  if (comma == std::string::npos) return {s, s};
  return {s.substr(0, comma), s.substr(comma + 1)};
}

void UpdateIK(animated_model* am) {
  PROF_ZONE("animation::UpdateIK");
  ASSERT(am && am->model);
  if (!am || !am->model || !am->Object) return;
  ASSERT(am->IKTarget);
  RigModel* model = am->model;
  RigMixer* mixer = model->getMixer();
  RigSkeleton* skeleton = model->getSkeleton();
  if (!mixer || !skeleton) return;

  // 1. The newest steady action that carries IK tracks; fading actions never drive IK.
  RigCoreAnimation* ik_animation = nullptr;
  for (const RigMixer::ActionEntry& e : mixer->getActionList()) {
    if (e.action->getState() == RigAnimation::STATE_STEADY && e.action->getCoreAnimation()->hasIK) {
      ik_animation = e.action->getCoreAnimation();
      break;
    }
  }
  if (!ik_animation) return;

  // 2. The object reached for.
  object* target = object_system::GetObject(am->IKTarget);
  hardpoints::hardpoints_data* hd = target ? hardpoints::GetSubsystem(target) : nullptr;
  if (!hd || hd->hardpoints.empty()) return;

  // 3. Frames of the character.
  object* self = am->Object;
  const matrix_3x3 R_char = object::GetFrame(self);
  const float scale = model->scale;
  matrix_3x3 hipsRot;
  RigBone* HipsBone = GetRigBone(model, 0, vector_3(), matrix_3x3(), nullptr, &hipsRot);
  ASSERT(HipsBone);
  RigBone* Chest = GetRigBone(model, "Chest");
  RigBone* Chest2 = GetRigBone(model, "Chest2");
  ASSERT(Chest && Chest2);
  if (!HipsBone || !Chest || !Chest2) return;
  const vector_3 chestPos = BonePosition(model, Chest);
  const vector_3 chest2Pos = BonePosition(model, Chest2);
  const matrix_3x3 chestRot = BoneRotation(Chest);

  // 4. One record per IK track.
  std::vector<ik_arm> arms;
  float weight_total = 0;
  const std::vector<RigCoreMesh*>& meshes = model->getCoreModel()->getVectorCoreMesh();
  for (RigCoreTrack* track : ik_animation->getListCoreTrack()) {
    if (!track || track->ikString.empty()) continue;
    ik_arm IK(track);
    IK.Bone = skeleton->getBone(track->getCoreBoneId());
    // The arm solve walks up to the forearm and the upper arm.
    const bool arm_complete =
        IK.Bone && IK.Bone->getParentBone() && IK.Bone->getParentBone()->getParentBone();
    ASSERT(arm_complete);
    if (!arm_complete) continue;
    IK.TrackPosition = ToBase(track->ikTargetTranslation) * scale;
    IK.TrackRotation = ToBase(track->ikTargetRotation).ToMatrix();
    const auto [mesh_name, target_name] = SplitIKString(track->ikString);

    for (const hardpoints::hardpoint& h : hd->hardpoints) {
      if (h.Name != target_name || !hardpoints::HardpointShown(hd, h)) continue;
      vector_3 pos;
      matrix_3x3 rot;
      TargetFrame(target, &pos, &rot);
      const vector_3 p = rot * h.position + pos;
      const matrix_3x3 R = rot * h.rotation;
      IK.TargetPosition = TransposeMultiply(R_char, p - self->Position);
      IK.TargetRotation = TransposeMultiply(R_char, R);
      IK.Target = &h;
      break;
    }

    const RigCoreBone* core_bone = IK.Bone->getCoreBone();
    for (size_t i = 0; i < meshes.size(); ++i) {
      ASSERT(meshes[i]);
      if (!meshes[i]) continue;
      for (const RigCoreMesh::Hardpoint& hp : meshes[i]->hardpoints) {
        if (hp.name != mesh_name) continue;
        IK.MeshHardpoint = &hp;
        ASSERT((hp.influences.size() == 1) && (hp.influences[0].boneId == IK.Bone->getCoreBone()->getId()));
        const quaternion c = Conjugate(ToBase(core_bone->getRotationAbsolute()));
        const vector_3 b = ToBase(core_bone->getTranslationAbsolute()) * scale;
        IK.HardpointOffset = RotateByConjugate(c, ToBase(hp.translation) * scale - b);
        IK.HardpointRotation = ConjugateProduct(c, ToBase(hp.rotation)).ToMatrix();
        break;
      }
    }
    ASSERT(IK.Bone && IK.Target && IK.MeshHardpoint);

    IK.HandPosition = BonePosition(model, IK.Bone);
    const matrix_3x3 H = BoneRotation(IK.Bone);
    float w = IK.Bone->getIkWeight();
    w = w > 0 ? (w > 1 ? 1.0f : w) : 0.0f;
    ASSERT((w >= 0) && (w <= 1));
    IK.Weight = w;
    weight_total += w;

    const matrix_3x3& G = IK.TargetRotation;
    const matrix_3x3& T = IK.TrackRotation;
    const vector_3& o = IK.HardpointOffset;
    const vector_3& g = IK.TargetPosition;
    const vector_3& t = IK.TrackPosition;
    // The hand turned by the difference between the real and the expected target. (The mesh
    // hardpoint's own rotation K is the hand's business only through the offset o: applying it to
    // the hand would twist the hand by K whenever the hardpoint is not aligned with the bone.)
    const matrix_3x3 turn = G * Transpose(T);
    IK.HandRotation = turn * H;
    const vector_3 D = (H * o + IK.HandPosition) - t;
    float lgc = 0, ltc = 0;
    const vector_3 u1 = Normalize(g - chestPos, &lgc, 1e-8f);
    const vector_3 u2 = Normalize(t - chestPos, &ltc, 1e-8f);
    const float ratio = ltc > 1e-8f ? lgc / ltc : 1.0f;
    const matrix_3x3 A = (matrix_3x3() + (ratio - 1) * OuterProduct(u1, u1)) * RotationBetween(u2, u1);
    IK.Goal = g + A * D - (turn * H) * o;
    IK.BlendedGoal = (1 - w) * IK.HandPosition + w * IK.Goal;
    arms.push_back(IK);
  }
  if (arms.empty()) return;
  const float avgWeight = weight_total / float(arms.size());

  // 6. Bend the chest toward the goals, never more than 110 degrees from the hips' y axis.
  {
    const vector_3 chestDir = Normalize(chest2Pos - chestPos, nullptr, 1e-8f);
    const vector_3 up = hipsRot.GetColumn(1);
    const float limit = float(M_PI) * 110.0f / 360.0f * 2.0f;
    quaternion s(0, 0, 0, 0);
    for (const ik_arm& IK : arms) {
      const vector_3 a = Normalize(IK.BlendedGoal - chestPos, nullptr, 1e-8f);
      const vector_3 b = Normalize(IK.HandPosition - chestPos, nullptr, 1e-8f);
      quaternion q = ShortestArcQuaternion(b, a);
      const vector_3 axis = Normalize(CrossProduct(b, a), nullptr, 1e-8f);
      const vector_3 c = Rotate(q, chestDir);
      const float ang0 = SafeAcos(DotProduct(up, chestDir));
      const float ang1 = SafeAcos(DotProduct(up, c));
      if (ang0 < limit && limit < ang1) {
        const float t = (limit - ang0) / (ang1 - ang0);
        ASSERT((t >= 0) && (t <= 1));
        if (Length2(axis) > 0.5f) q = quaternion(Normalize(axis), t * SafeAcos(DotProduct(b, a)));
      }
      s = AddQuaternionSameHemisphere(s, q);
    }
    s.Normalize();
    const quaternion qc = Normalize(AddQuaternionSameHemisphere(avgWeight * s, (1 - avgWeight) * quaternion()));
    StoreChest(Chest, qc.ToMatrix() * chestRot);
  }

  // 7. Turn the chest so each shoulder sits where its goal is comfortably in reach.
  {
    quaternion s(0, 0, 0, 0);
    for (const ik_arm& IK : arms) {
      RigBone* F = IK.Bone->getParentBone();
      RigBone* U = F->getParentBone();
      const vector_3 S = BonePosition(model, U), E = BonePosition(model, F), W = BonePosition(model, IK.Bone);
      float lg = 0, ls = 0;
      const vector_3 dg = Normalize(IK.BlendedGoal - chestPos, &lg, 1e-8f);
      const vector_3 ds = Normalize(S - chestPos, &ls, 1e-8f);
      const float reach = Distance(S, E) + Distance(E, W);
      const float R2 = (0.8f * reach) * (0.8f * reach);
      const float p = DotProduct(ds, dg) * ls;
      // Minimises (x - p)^2 + (|goal - shoulder|^2 - R2)^2 over shoulders on the sphere about the
      // chest: leave the shoulder where it is, or put the goal at 80 % of the arm's reach.
      float x = (p - 2 * lg * (R2 - ls * ls - lg * lg)) / (4 * lg * lg + 1);
      x = std::clamp(x, -ls, ls);
      const float r = std::sqrt(std::max(0.0f, ls * ls - x * x));
      const vector_3 perp = Normalize(ds - DotProduct(ds, dg) * dg, nullptr, 1e-8f);
      const vector_3 offset = perp * r + dg * x;
      s = AddQuaternionSameHemisphere(s, ShortestArcQuaternion(ds, offset));
    }
    s.Normalize();
    const quaternion qc = Normalize(AddQuaternionSameHemisphere(avgWeight * s, (1 - avgWeight) * quaternion()));
    StoreChest(Chest, qc.ToMatrix() * BoneRotation(Chest));
  }

  // 8. Two-bone arms.
  for (const ik_arm& IK : arms) {
    RigBone* hand = IK.Bone;
    RigBone* F = hand->getParentBone();
    RigBone* U = F->getParentBone();
    const float w = IK.Weight;
    const vector_3 S = BonePosition(model, U), E = BonePosition(model, F), W = BonePosition(model, hand);
    const vector_3& Gb = IK.BlendedGoal;
    const float Lu = Distance(S, E), Lf = Distance(E, W);
    const vector_3 ue = E - S, fe = W - E;
    float lg = 0;
    const vector_3 dir = Normalize(Gb - S, &lg, 1e-8f);
    const matrix_3x3 M = RotationBetweenUnnormalized(W - S, dir);
    const vector_3 ue2 = M * ue;
    const vector_3 n = Normalize(CrossProduct(dir, CrossProduct(ue2, dir)), nullptr, 1e-8f);
    float a = Lu, height = 0;
    if (lg > 1e-8f) {
      a = (Lu * Lu + lg * lg - Lf * Lf) / (2 * lg);
      const float h2 = Lu * Lu - a * a;
      if (h2 < 0) {
        a = Lu;  // out of reach or too close: the upper arm points straight at the goal
      } else {
        height = std::sqrt(h2);
      }
    }
    const vector_3 e2 = n * height + dir * a;
    const matrix_3x3 Ru = RotationBetweenUnnormalized(ue2, e2);
    const vector_3 E2 = S + e2;
    const matrix_3x3 Rf = RotationBetweenUnnormalized((Ru * M) * fe, Gb - E2);

    const quaternion upper = (Transpose(ParentRotation(U)) * (Ru * M * BoneRotation(U))).ToQuaternion();
    StoreBlended(U, upper, w);
    const quaternion fore = (Transpose(BoneRotation(U)) * (Rf * BoneRotation(F))).ToQuaternion();
    StoreBlended(F, fore, w);
    const quaternion hand_rel = (Transpose(BoneRotation(F)) * IK.HandRotation).ToQuaternion();
    StoreBlended(hand, hand_rel, w);
  }
}

}  // namespace animation
