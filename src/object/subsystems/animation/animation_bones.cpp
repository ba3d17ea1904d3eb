// Bone queries, head turning and the skeleton and hardpoint debug drawings.
#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/assert.h"
#include "base/gl/debug_draw.h"
#include "base/gl/simple_font.h"
#include "base/profiler.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/model.h"
#include "skeletal/skeleton.h"

namespace animation {

using object_system::object;

namespace {

float SmoothStep(float edge0, float edge1, float x) {
  // Edges that coincide would divide by almost zero, so the curve becomes a plain step.
  if (std::fabs(edge1 - edge0) < FLT_MIN) return x <= edge0 ? 0.0f : (x > edge1 ? 1.0f : 0.5f);
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  // Flat at both ends, so the bands that use it join without a jerk: t = 0.25 gives 0.1875 -
  // 0.03125 = 0.15625.
  return 3 * t * t - 2 * t * t * t;
}

quaternion ToBase(const RigQuaternion& q) { return {q.x, q.y, q.z, q.w}; }
vector_3 ToBase(const RigVector& v) { return {v.x, v.y, v.z}; }

}  // namespace

// The skeleton's quaternions turn the opposite way to the base matrices, so the vector part is
// negated here. RigModelObjectLookAtDir negates it again before writing a rotation back.
matrix_3x3 BoneRotation(const RigBone* bone) {
  const RigQuaternion& q = bone->getRotationAbsolute();
  return quaternion(-q.x, -q.y, -q.z, q.w).ToMatrix();
}

// The skeleton stores unscaled positions. The result is in model space, with the model's scale
// applied.
vector_3 BonePosition(const RigModel* model, const RigBone* bone) {
  return ToBase(bone->getTranslationAbsolute()) * model->scale;
}

RigBone* GetRigBone(RigModel* model, int bone_id) {
  PROF_ZONE("animation::GetRigBone");
  ASSERT(model);
  if (!model) return nullptr;
  RigSkeleton* skel = model->getSkeleton();
  ASSERT(skel);
  if (!skel) return nullptr;
  RigBone* bone = skel->getBone(bone_id);
  ASSERT(bone);
  return bone;
}

// Takes the bone from model space to world space: rotate by the object's frame, then add its
// position. For an unrotated object at (10, 0, 0), a bone at (0, 0, 2) after scaling lands at (10,
// 0, 2). Either output may be null.
RigBone* GetRigBone(RigModel* model, int bone_id, const vector_3& object_position, const matrix_3x3& object_rotation,
                    vector_3* position, matrix_3x3* rotation) {
  PROF_ZONE("animation::GetRigBone");
  RigBone* bone = GetRigBone(model, bone_id);
  if (!bone) return nullptr;
  if (rotation) *rotation = object_rotation * BoneRotation(bone);
  if (position) *position = object_position + object_rotation * BonePosition(model, bone);
  return bone;
}

RigBone* GetRigBone(object* obj, int bone_id, vector_3* position, matrix_3x3* rotation) {
  PROF_ZONE("animation::GetRigBone");
  ASSERT(obj);
  if (!obj) return nullptr;
  animated_model* a = GetSubsystem(obj);
  ASSERT(a);
  if (!a || !a->model) return nullptr;
  return GetRigBone(a->model, bone_id, obj->Position, object_system::object::GetFrame(obj), position, rotation);
}

RigBone* GetRigBone(RigModel* model, const char* name) {
  PROF_ZONE("animation::GetRigBone");
  ASSERT(model && name);
  if (!model || !name) return nullptr;
  RigSkeleton* skel = model->getSkeleton();
  ASSERT(skel);
  if (!skel) return nullptr;
  // Names live in the shared core skeleton, and the id found there selects this model's own bone.
  return skel->getBone(skel->getCoreSkeleton()->getCoreBoneId(name));
}

// Gives -1 for a missing model, name or skeleton. Callers here treat any negative id as not found.
int GetRigBoneID(RigModel* model, const char* name) {
  PROF_ZONE("animation::GetRigBoneID");
  ASSERT(model && name);
  if (!model || !name) return -1;
  RigSkeleton* skel = model->getSkeleton();
  ASSERT(skel);
  if (!skel) return -1;
  return skel->getCoreSkeleton()->getCoreBoneId(name);
}

int GetRigBoneID(object* obj, const char* name) {
  PROF_ZONE("animation::GetRigBoneID");
  ASSERT(obj && name);
  if (!obj || !name) return -1;
  animated_model* a = GetSubsystem(obj);
  ASSERT(a);
  if (!a || !a->model) return -1;
  return GetRigBoneID(a->model, name);
}

RigBone* GetRigBoneByName(object* obj, const char* name, vector_3* position, matrix_3x3* rotation) {
  PROF_ZONE("animation::GetRigBoneByName");
  return GetRigBone(obj, GetRigBoneID(obj, name), position, rotation);
}

// Turns the head toward a world-space direction, with w = 0 keeping the animated pose and w = 1
// taking the full turn. `direction` must have unit length, because its dot product with the facing
// is used as a cosine. With `apply` false the bone is left untouched.
float RigModelObjectLookAtDir(RigModel* looker_model, const char* head_name, const vector_3& /*object_position*/,
                              const matrix_3x3& object_rotation, const vector_3& direction, float w, bool apply) {
  PROF_ZONE("animation::RigModelObjectLookAtDir");
  ASSERT(looker_model);
  ASSERT((w >= 0) && (w <= 1));
  if (!looker_model || !head_name) return 0.0f;
  w = std::clamp(w, 0.0f, 1.0f);
  const int id = GetRigBoneID(looker_model, head_name);
  RigBone* looker_head = id >= 0 ? looker_model->getSkeleton()->getBone(id) : nullptr;
  ASSERT(looker_head);
  if (!looker_head) return 0.0f;
  RigBone* looker_head_parent = looker_head->getParentBone();
  ASSERT(looker_head_parent);
  if (!looker_head_parent) return 0.0f;

  const matrix_3x3& O = object_rotation;
  const matrix_3x3 R = O * BoneRotation(looker_head);
  const vector_3 f = R.GetColumn(1);  // the way the face points
  vector_3 d = direction;
  // The cosine of the angle between facing and target. The limits used below, 0.7, -0.3 and -0.5,
  // lie at about 46, 107 and 120 degrees.
  const float c = DotProduct(f, d);
  // The further the target lies from the facing, the more of the facing is mixed back in, so the
  // head never turns past what a neck allows; straight behind becomes straight ahead.
  if (c >= 0.7f) {
  } else if (c >= -0.3f) {
    // s becomes the forward part of the new direction while the sideways part stays. For c = 0.2,
    // s is 0.45 against a sideways part of 0.98, so a target 78 degrees away turns the head about
    // 65. At c = 0.7, s is also 0.7, which meets the untouched band without a jump.
    const float s = 0.2f + 0.5f * SmoothStep(-0.3f, 0.7f, c);
    const vector_3 dd = d + (s - c) * f;
    const float len = dd.Length();
    if (len != 0) d = dd * (1.0f / len);
  } else if (c >= -0.5f) {
    // The forward part is held at 0.2, the value the previous band ends with at c = -0.3.
    d = Normalize(d + (0.2f - c) * f);
  } else {
    // The forward part runs from 0.2 at c = -0.5 to 1 at c = -1. There d is -f, and adding 2f
    // gives f, so the head looks straight ahead.
    const float s = SmoothStep(-1.0f, -0.5f, c);
    d = Normalize(d + (1.0f - 0.8f * s - c) * f);
  }

  const matrix_3x3 M2 = RotationBetween(f, d) * R;
  // Level the head: its up axis turned about the facing onto world up.
  const vector_3 y = M2.GetColumn(1), z = M2.GetColumn(2);
  // World up with its part along the facing removed, so the twist that follows cannot move the
  // face off its target. The small constant in the next line avoids dividing by zero when the face
  // points straight up or down.
  vector_3 u = vector_3(0, 0, 1) - y * y.z;
  u = u * (1.0f / (u.Length() + 1e-8f));
  matrix_3x3 twist;
  // The arguments after the axis are the cosine and the signed sine of the angle from z to u. The
  // sign decides which way the head rolls.
  twist.SetRotation(y, DotProduct(z, u), DotProduct(y, CrossProduct(z, u)));
  const matrix_3x3 M3 = twist * M2;

  // The head's new rotation relative to its parent, in the conjugated form the matrices use.
  const matrix_3x3 P = BoneRotation(looker_head_parent);
  // M3 equals O * P * r, so multiplying by the two transposes from the left leaves the rotation
  // local to the parent.
  const quaternion r = (Transpose(P) * Transpose(O) * M3).ToQuaternion();
  const quaternion k = Conjugate(ToBase(looker_head->getRotation()));
  // A quaternion and its negative mean the same rotation. Adding them in the same hemisphere keeps
  // the two from cancelling, and the sum must then be normalised to be a rotation again.
  quaternion m = AddQuaternionSameHemisphere(w * r, (1 - w) * k);
  m.Normalize();
  if (apply) {
    looker_head->setRotation(RigQuaternion(-m.x, -m.y, -m.z, m.w));
    // Brings the bone's absolute transform up to date with the local rotation just set; the bone
    // queries above read the absolute one.
    looker_head->calculateState();
  }
  return 0.0f;
}

float RigModelObjectLookAtDir(object* looker, const char* head, const vector_3& direction, float w, bool apply) {
  PROF_ZONE("animation::RigModelObjectLookAtDir");
  ASSERT(looker);
  if (!looker) return 0.0f;
  animated_model* a = GetSubsystem(looker);
  ASSERT(a && a->model);
  if (!a || !a->model) return 0.0f;
  return RigModelObjectLookAtDir(a->model, head, looker->Position, object_system::object::GetFrame(looker), direction,
                                 w, apply);
}

float RigModelObjectLookAt(object* looker, const char* head, const vector_3& point, float w, bool apply) {
  PROF_ZONE("animation::RigModelObjectLookAt");
  ASSERT(looker);
  if (!looker) return 0.0f;
  vector_3 head_position;
  RigBone* looker_head = GetRigBoneByName(looker, head, &head_position, nullptr);
  ASSERT(looker_head);
  if (!looker_head) return 0.0f;
  const vector_3 d = point - head_position;
  // Scaled to the unit length the callee needs. The small constant keeps a point exactly at the
  // head from dividing by zero.
  return RigModelObjectLookAtDir(looker, head, d * (1.0f / (d.Length() + 1e-8f)), w, apply);
}

// Overwrites the bone's local pose. The quaternion is written without the sign change used in
// RigModelObjectLookAtDir, so `rotation` has to be in the skeleton's own sense, and `translation`
// in its unscaled units. A null translation keeps the present one.
bool StuffRigBone(RigModel* model, const char* name, const matrix_3x3& rotation, const vector_3* translation) {
  PROF_ZONE("animation::StuffRigBone");
  const int id = GetRigBoneID(model, name);
  if (id < 0) return false;
  RigBone* bone = model->getSkeleton()->getBone(id);
  if (!bone) return false;
  const quaternion q = rotation.ToQuaternion();
  bone->setRotation(RigQuaternion(q.x, q.y, q.z, q.w));
  if (translation) bone->setTranslation(RigVector(translation->x, translation->y, translation->z));
  bone->calculateState();
  return true;
}

bool StuffRigBoneAbsolute(RigModel* model, const char* name, const matrix_3x3& rotation, const vector_3* translation) {
  PROF_ZONE("animation::StuffRigBoneAbsolute");
  return StuffRigBone(model, name, rotation, translation);
}

// Draws in model space, so the object's transform must already be on the GL matrix stack.
void RenderBones(RigModel* rig_model, morricklib::simple_font* font) {
  PROF_ZONE("animation::RenderBones");
  ASSERT(rig_model);
  if (!rig_model) return;
  RigSkeleton* skel = rig_model->getSkeleton();
  ASSERT(skel);
  if (!skel) return;
  std::vector<RigBone*>& bones = skel->getVectorBone();
  glLineWidth(1.0f);
  glBegin(GL_LINES);
  for (size_t i = 0; i < bones.size(); ++i) {
    ASSERT(bones[i]);
    if (!bones[i]) continue;
    const vector_3 p = BonePosition(rig_model, bones[i]);
    const matrix_3x3 m = BoneRotation(bones[i]);
    // A root bone has no parent to join to and gets only its axes.
    if (RigBone* parent = bones[i]->getParentBone()) {
      const vector_3 pp = BonePosition(rig_model, parent);
      glColor3f(1, 0, 0);
      glVertex3f(p.x, p.y, p.z);
      glColor3f(0, 0, 1);
      glVertex3f(pp.x, pp.y, pp.z);
    }
    // Runs inside the open glBegin(GL_LINES), so it may issue only vertices and their attributes.
    DrawFrameAxes(0.025f, p, m.GetColumn(0), m.GetColumn(1), m.GetColumn(2));
  }
  glEnd();
  if (!font) return;
  // Labels need a second pass because glRasterPos is not allowed between glBegin and glEnd.
  for (RigBone* bone : bones) {
    if (!bone) continue;
    const vector_3 p = BonePosition(rig_model, bone);
    glRasterPos3f(p.x, p.y, p.z);
    font->DrawString(bone->getCoreBone()->getName().c_str());
  }
}

// Places each hardpoint as skinning would: every influencing bone carries it from the core pose to
// the current one, and the results are averaged by weight.
void RenderHardpoints(RigModel* rig_model, morricklib::simple_font* font) {
  PROF_ZONE("animation::RenderHardpoints");
  ASSERT(rig_model);
  if (!rig_model || !rig_model->getSkeleton()) return;
  const float scale = rig_model->scale;
  const std::vector<RigCoreMesh*>& meshes = rig_model->getCoreModel()->getVectorCoreMesh();
  for (size_t i = 0; i < meshes.size(); ++i) {
    ASSERT(meshes[i]);
    if (!meshes[i]) continue;
    for (const RigCoreMesh::Hardpoint& hp : meshes[i]->hardpoints) {
      vector_3 position_sum;
      // Starts from zero rather than the identity, which would pull the average toward no
      // rotation.
      quaternion rotation_sum(0, 0, 0, 0);
      float weight_sum = 0;
      for (const RigCoreSubmesh::Influence& inf : hp.influences) {
        vector_3 b;
        matrix_3x3 rot;
        RigBone* bone = GetRigBone(rig_model, inf.boneId, vector_3(), matrix_3x3(), &b, &rot);
        if (!bone) continue;
        const quaternion B = rot.ToQuaternion();
        const RigCoreBone* core = bone->getCoreBone();
        const quaternion core_abs = ToBase(core->getRotationAbsolute());
        // The hardpoint's offset from the bone in the core pose, expressed in the bone's own
        // frame. Core rotations have the skeleton's opposite sense, so core_abs already acts as
        // the inverse needed here, and the two conjugations cancel.
        const vector_3 offset = RotateByConjugate(
            Conjugate(core_abs), scale * (ToBase(hp.translation) - ToBase(core->getTranslationAbsolute())));
        position_sum += inf.weight * (b + Rotate(B, offset));
        rotation_sum = AddQuaternionSameHemisphere(rotation_sum, inf.weight * (B * (core_abs * ToBase(hp.rotation))));
        weight_sum += inf.weight;
      }
      // Without a usable influence there is no position to show, and the division below would be
      // by zero.
      if (weight_sum == 0) continue;
      // Dividing by the weights actually added keeps the position right when a bone was skipped:
      // with 0.5 and 0.3 counted, the sum is divided by 0.8.
      const vector_3 position = position_sum * (1.0f / weight_sum);
      const float len = rotation_sum.Length();
      if (len != 0) rotation_sum = rotation_sum * (1.0f / len);
      float m[16];
      GetGLMatrix(rotation_sum.ToMatrix(), position, m);
      // Saved and restored for each hardpoint, so that their transforms do not accumulate.
      glPushMatrix();
      glMultMatrixf(m);
      glColor3f(0.7f, 0, 0.7f);
      glLineWidth(1.0f);
      DrawAxes(0.1f);
      if (font) {
        // The origin is the hardpoint itself under the matrix just applied.
        glRasterPos3f(0, 0, 0);
        font->DrawString(hp.name.c_str());
      }
      glPopMatrix();
    }
  }
}

}  // namespace animation
