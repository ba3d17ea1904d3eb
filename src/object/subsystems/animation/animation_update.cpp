// The per-frame side of the animation record: model update with event collection, hand IK and
// the eased look-at, and the attachment of held objects to hand bones.
//
// An object grabbed by a hand is placed once, in the bind pose, so that its hardpoint meets the
// hand mesh's hardpoint of the same name, and the placement is kept in the hand bone's frame: the
// object then follows the animated bone. A release does not compute anything: the object's
// "attachment|..." properties already say where it goes, and the release makes the attachment
// record follow them.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "base/assert.h"
#include "base/hash.h"
#include "base/gl/debug_draw.h"
#include "base/gl/simple_font.h"
#include "base/profiler.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "skeletal/skeleton.h"

namespace animation {

using object_system::object;

const char* HeadBoneName = "Head";
const char* EffectorHeadBoneName = "EffectorHead";

// Both hooks may stay null. Without MatchNetTestMode the mode counts as off, so no twin is looked
// up and attach and detach act on a single record.
uint32_t (*NetTestTwin)(uint32_t object_id) = nullptr;
bool (*MatchNetTestMode)() = nullptr;

namespace {

bool InMatchNetTest() { return MatchNetTestMode && MatchNetTestMode(); }

// A case-sensitive substring test. A bone whose name lacks "Right" is treated as belonging to the
// left hand, even if it belongs to neither.
bool IsRightSide(const std::string& bone_name) { return bone_name.find("Right") != std::string::npos; }

// The twin's attachment record of a DYNAMIC object in net-test mode, or null (reported).
attachment::attachment_data* TwinAttachment(const object* o) {
  // A null hook and an id of 0 end the same way: the assertion reports it and the caller gets
  // null, which it counts as a failed second half.
  const uint32_t oid = NetTestTwin ? NetTestTwin(o->ID) : 0;
  ASSERT(oid);
  attachment::attachment_data* ad = oid ? attachment::GetSubsystem(oid) : nullptr;
  ASSERT(ad);
  return ad;
}

bool NeedsTwin(const attachment::attachment_data* ad) {
  return InMatchNetTest() && ad && ad->Object && (ad->Object->Flags & object::DYNAMIC);
}

}  // namespace

// The output is set to the origin before the lookup, so the caller starts from a defined value
// even when o is null.
void GetHeadPosition(vector_3* out, object* o) {
  ASSERT(o);
  if (!out) return;
  *out = vector_3(0, 0, 0);
  if (o) GetRigBoneByName(o, HeadBoneName, out, nullptr);
}

void GetEffectorHeadPosition(vector_3* out, object* o) {
  ASSERT(o);
  if (!out) return;
  *out = vector_3(0, 0, 0);
  if (o) GetRigBoneByName(o, EffectorHeadBoneName, out, nullptr);
}

// This only records a request; the head turns in Update. Update clears LookRequested once it has
// used the point, so the call must be repeated before each Update to hold the gaze. LookMode 1
// selects LookPoint and 2 selects LookObject.
vector_3 LookAtPoint(animated_model* am, const vector_3& p) {
  ASSERT(am);
  if (!am) return p;
  am->LookRequested = true;
  am->LookPoint = p;
  am->LookMode = 1;
  return am->LookPoint;
}

// An id of 0 is ignored and leaves an earlier request standing. Only the id is stored, and Update
// resolves it each time, so a moving object is followed and a vanished one is never dereferenced.
void LookAtObject(animated_model* am, uint32_t id) {
  ASSERT(am);
  if (!am || id == 0) return;
  am->LookRequested = true;
  am->LookObject = id;
  am->LookMode = 2;
}

// The order matters: the mixer poses the skeleton first, hand IK then corrects that pose, and the
// look-at comes last because it reads bone positions from the finished pose and turns the head on
// top of it.
void Update(animated_model* am, float dt) {
  PROF_ZONE("animation::Update");
  ASSERT(am && am->model);
  if (!am || !am->model) return;
  RigMixer* mixer = am->model->getMixer();
  // Drops handles whose action the mixer no longer knows; without a mixer all of them go. The
  // iterator advances only when nothing was erased, since erase already returns the next element.
  for (auto it = am->NetHandleToHandle.begin(); it != am->NetHandleToHandle.end();) {
    if (!mixer || !mixer->findAction(uint32_t(it->second))) {
      it = am->NetHandleToHandle.erase(it);
    } else {
      ++it;
    }
  }
  {
    PROF_ZONE("UpdateRigModel");
    // Events are gathered into am->Events while the model advances. Nothing in Update acts on
    // them; hand events take effect through ApplyHandEvent.
    am->model->update(dt, &am->Events);
  }
  if (am->IKTarget) UpdateIK(am);

  // What remains after dt of an ease that keeps 10 % every half second.
  const float k = std::pow(0.1f, dt / 0.5f);
  object* self = am->Object;
  bool have_target = false;
  vector_3 d;
  if (am->LookRequested && self) {
    if (am->LookMode == 1) {
      vector_3 head;
      // A point is aimed at from the Head bone, whereas an object is aimed at from EffectorHead.
      // For an object the aim goes to its head if it has an animation record, else to the centre
      // of its mesh bounds, else to its position.
      GetHeadPosition(&head, self);
      d = am->LookPoint - head;
      have_target = true;
    } else if (am->LookMode == 2) {
      if (object* target = object_system::GetObject(am->LookObject)) {
        vector_3 eye;
        GetEffectorHeadPosition(&eye, self);
        if (GetSubsystem(target)) {
          vector_3 head;
          GetHeadPosition(&head, target);
          d = head - eye;
        } else if (mesh::mesh_container* mc = mesh::GetSubsystem(target)) {
          vector_3 mn, mx;
          mesh::GetWorldBounds(mc, &mn, &mx);
          d = (mn + mx) * 0.5f - eye;
        } else {
          d = target->Position - eye;
        }
        have_target = true;
      }
    }
  }
  if (have_target) {
    // The small term keeps the division finite when the target coincides with the head; the
    // direction is then the zero vector.
    const vector_3 t = d * (1.0f / (d.Length() + 1e-8f));
    // At weight 0 there is no earlier gaze to blend from, so the direction is taken over at once.
    // No jump shows, because the weight itself still grows from 0.
    if (am->LookWeight <= 0) {
      am->LookDir = t;
    } else {
      // Old and new directions are mixed and brought back to unit length, since a mix of two unit
      // vectors is shorter than one unit unless they agree.
      const vector_3 s = k * am->LookDir + (1 - k) * t;
      am->LookDir = s * (1.0f / (s.Length() + 1e-8f));
    }
    // The weight approaches 1 without passing it. With dt = 0.5, k is 0.1, so the weight goes from
    // 0 to 0.9 and then to 0.99. Because k is a power of dt, two steps of 0.25 s give the same
    // result as one of 0.5 s.
    am->LookWeight = k * am->LookWeight + (1 - k);
    // Cleared only when a target was found. A request for an object that cannot be resolved stays
    // pending while the weight fades below.
    am->LookRequested = false;
  } else if (am->LookWeight > 0) {
    am->LookWeight *= k;
    // Ends the fade, which would otherwise approach 0 for ever. From full weight this takes about
    // 1.5 s, as 0.1 cubed is 0.001. Reaching exactly 0 also makes the next request start afresh
    // with its own direction.
    if (am->LookWeight < 0.001f) am->LookWeight = 0;
    // The direction relaxes back to where the animated head points.
    matrix_3x3 head_rotation;
    if (self && GetRigBoneByName(self, HeadBoneName, nullptr, &head_rotation))
      am->LookDir = Normalize((1 - k) * head_rotation.GetColumn(1) + k * am->LookDir, nullptr, 1e-8f);
  }
  if (am->LookWeight > 0 && self) RigModelObjectLookAtDir(self, HeadBoneName, am->LookDir, am->LookWeight, true);
}

// Finds the character hardpoint bound to the bone, pairs it with the object's hardpoint of the
// same name, and solves for the object's placement in the bind pose. False means that no placement
// was made, and then neither the record nor OnRight has been written.
bool AttachToBone(animated_model* am, int boneId, attachment::attachment_data* ad, bool* OnRight) {
  ASSERT(am && (boneId != -1) && ad);
  if (!am || boneId == -1 || !ad || !am->model || !am->Object || !ad->Object) return false;
  RigCoreModel* core = am->model->getCoreModel();

  const RigCoreMesh::Hardpoint* chp = nullptr;
  const std::vector<RigCoreMesh*>& meshes = core->getVectorCoreMesh();
  // The first hardpoint whose first influence is this bone wins, in mesh order. The break leaves
  // only the inner loop; the !chp test ends the outer one.
  for (size_t i = 0; i < meshes.size() && !chp; ++i) {
    ASSERT(meshes[i]);
    if (!meshes[i]) continue;
    for (const RigCoreMesh::Hardpoint& hp : meshes[i]->hardpoints) {
      const RigCoreMesh::Hardpoint* c = &hp;
      ASSERT(!c->influences.empty());
      if (!c->influences.empty() && c->influences[0].boneId == boneId) {
        chp = c;
        break;
      }
    }
  }
  if (!chp) return false;

  hardpoints::hardpoints_data* hd = hardpoints::GetSubsystem(ad->Object);
  ASSERT(hd);
  mesh::mesh_container* mc = mesh::GetSubsystem(ad->Object);
  ASSERT(mc);
  if (!hd) return false;
  const hardpoints::hardpoint* ohp = nullptr;
  for (const hardpoints::hardpoint& h : hd->hardpoints) {
    // A hardpoint that is not currently shown is passed over, so a later one with the same name
    // can still match.
    if (h.Name == chp->name && hardpoints::HardpointShown(hd, h)) {
      ohp = &h;
      break;
    }
  }
  if (!ohp) return false;

  ASSERT(chp->influences.size() == 1);
  RigCoreSkeleton* skeleton = core->getCoreSkeleton();
  RigCoreBone* bone = skeleton ? skeleton->getCoreBone(boneId) : nullptr;
  ASSERT(bone);
  if (!bone) return false;

  const float scale = am->model->scale;
  // The core bone supplies the bind pose, which does not depend on the animation playing at the
  // moment of the grab. Its quaternion is conjugated by negating x, y and z, while the hardpoint's
  // rotation below is used as stored.
  const RigQuaternion& qb = bone->getRotationAbsolute();
  const matrix_3x3 B = quaternion(-qb.x, -qb.y, -qb.z, qb.w).ToMatrix();
  const RigVector& tb = bone->getTranslationAbsolute();
  const vector_3 p_b = vector_3(tb.x, tb.y, tb.z) * scale;
  const matrix_3x3 M_c = quaternion(chp->rotation.x, chp->rotation.y, chp->rotation.z, chp->rotation.w).ToMatrix();
  const vector_3 p_c = vector_3(chp->translation.x, chp->translation.y, chp->translation.z) * scale;
  // R and P solve two conditions: R times the object's hardpoint rotation must equal M_c, and R
  // times its position plus P must equal p_c. The transpose serves as the inverse of a rotation.
  // With no rotations, p_c = (1, 2, 0) and a hardpoint at (0.1, 0, 0) give P = (0.9, 2, 0).
  const matrix_3x3 R = M_c * Transpose(ohp->rotation);
  const vector_3 P = p_c - R * ohp->position;

  // Only a placement that could be made is committed: a failed attach leaves the record as it was.
  ad->ParentID = am->Object->ID;
  ad->ParentBoneID = boneId;
  // Rewrites the placement relative to the bone, undoing B and p_b. Continuing the unrotated
  // example, a bone at (1, 1.9, 0) gives a local position of (-0.1, 0.1, 0).
  ad->LocalPosition = TransposeMultiply(B, P - p_b);
  ad->LocalRotation = TransposeMultiply(B, R);

  if (OnRight) *OnRight = IsRightSide(bone->getName());
  property* props = ad->Object->Properties;
  // Makes an object visible that is shown only in a character's hands, unless DynamicHidden is
  // set. ApplyAttachmentProperties takes the flag away again on release.
  if (GetSubPropertyInt(props, "InvisibleUnlessAttachedToCharacter", 0) != 0 &&
      GetSubPropertyInt(props, "DynamicHidden", 0) == 0)
    ad->Object->Flags |= object::RENDER;
  return true;
}

// In net-test mode a DYNAMIC object's twin gets the same attachment. Both are attempted even if
// the first fails, the result is true only if both succeed, and OnRight comes from the first
// alone.
bool HandleAttach(animated_model* am, int boneId, attachment::attachment_data* ad, bool* OnRight) {
  if (!NeedsTwin(ad)) return AttachToBone(am, boneId, ad, OnRight);
  const bool first = AttachToBone(am, boneId, ad, OnRight);
  attachment::attachment_data* twin = TwinAttachment(ad->Object);
  const bool second = twin && AttachToBone(am, boneId, twin, nullptr);
  return first && second;
}

bool ApplyAttachmentProperties(animated_model* am, RigBone* bone, attachment::attachment_data* ad) {
  ASSERT(am && bone && ad);
  if (!ad || !ad->Object) return false;
  object* o = ad->Object;
  property* props = o->Properties;
  ad->ParentID = uint32_t(GetSubPropertyInt(props, "attachment|ParentID", 0));
  ad->ParentBoneID = GetSubPropertyInt(props, "attachment|ParentBoneID", -1);
  object* parent = ad->ParentID ? object_system::GetObject(ad->ParentID) : nullptr;
  // A living parent is followed as a whole object, not by one of its bones, which is why the bone
  // id is expected to be -1 here.
  if (parent) {
    ASSERT(ad->ParentBoneID == -1);
    ad->LocalPosition = GetSubPropertyVector3(props, "attachment|LocalPosition", vector_3(0, 0, 0));
    ad->LocalRotation = GetSubPropertyMatrix3(props, "attachment|LocalRotation", matrix_3x3());
  } else {
    ASSERT(ad->Object->Flags & object_system::object::DYNAMIC);
    ASSERT(GetSubPropertyInt(props, "attachment|ParentID", 0) == 0);
    // Left in the world where it is; a parent that no longer exists is not kept.
    ad->ParentID = 0;
    ad->ParentBoneID = -1;
    ad->LocalPosition = o->Position;
    ad->LocalRotation = object::GetFrame(o);
    // The resting place is written back to the properties, so that reading them again yields the
    // same spot.
    if (props) {
      SetSubPropertyVector3(props, "attachment|LocalPosition", ad->LocalPosition);
      SetSubPropertyMatrix3(props, "attachment|LocalRotation", ad->LocalRotation);
    }
  }
  if (mesh::mesh_container* mc = mesh::GetSubsystem(o)) mc->move_active = false;
  // An object of this kind is hidden unless its new parent is a character.
  if (GetSubPropertyInt(props, "InvisibleUnlessAttachedToCharacter", 0) != 0) {
    object* new_parent = object_system::GetObject(ad->ParentID);
    if (!new_parent || !object_system::GetSubsystem(new_parent, object_system::SUBSYSTEM_CHARACTER))
      o->Flags &= ~uint32_t(object::RENDER);
  }
  return true;
}

// Takes the object ids in the two hands and lets the bone's side decide which is released. The
// hands themselves are not changed, so the caller must clear the one named by OnRight when this
// returns true. OnRight is already written when a later check fails.
bool HandleDetach(animated_model* am, int boneId, uint32_t right, uint32_t left, bool* OnRight) {
  ASSERT(am && (right || left));
  if (!am || !am->model) return false;
  RigBone* bone = GetRigBone(am->model, boneId);
  if (!bone) return false;
  const bool on_right = IsRightSide(bone->getCoreBone()->getName());
  if (OnRight) *OnRight = on_right;
  const uint32_t holding = on_right ? right : left;
  ASSERT(holding);
  if (!holding) return false;
  attachment::attachment_data* ad = attachment::GetSubsystem(holding);
  ASSERT(ad);
  if (!ad) return false;
  const bool first = ApplyAttachmentProperties(am, bone, ad);
  if (!NeedsTwin(ad)) return first;
  attachment::attachment_data* twin = TwinAttachment(ad->Object);
  const bool second = twin && ApplyAttachmentProperties(am, bone, twin);
  return first && second;
}

namespace {
// Events are recognised by hash alone, so the hash stored in an event must come from the same
// function.
constexpr uint32_t ATTACH_EVENT = HashNoCase("attach");
constexpr uint32_t DETACH_EVENT = HashNoCase("detach");

bool BoneIsRight(animated_model* am, int boneId, bool* right) {
  RigBone* bone = am && am->model ? GetRigBone(am->model, boneId) : nullptr;
  if (!bone) return false;
  *right = IsRightSide(bone->getCoreBone()->getName());
  return true;
}

// Hangs from a bone of a character other than `character`.
bool InAnotherHand(const attachment::attachment_data* ad, uint32_t character) {
  // A parent without a bone id is something the object rests on or belongs to, not a hand, so the
  // object is free to be taken.
  if (!ad->ParentID || ad->ParentID == character || ad->ParentBoneID == -1) return false;
  object* parent = object_system::GetObject(ad->ParentID);
  // A destroyed character no longer counts as a holder, so its object can be picked up.
  return parent && !(parent->Flags & object::DESTROYED) && character::GetSubsystem(parent);
}
}  // namespace

// Returns true when the event was an attach or detach, whether or not a hand changed, and false
// for other events or null input. The bone's side picks the hand, and the hand's id is kept in
// step with the object's attachment record.
bool ApplyHandEvent(animated_model* am, character::character_data* cd, const RigAnimationEvent& e) {
  if (!am || !cd || !e.event) return false;
  const uint32_t hash = e.event->hash;
  if (hash != ATTACH_EVENT && hash != DETACH_EVENT) return false;
  bool right = false;
  if (!BoneIsRight(am, e.event->boneId, &right)) return true;
  uint32_t& hand = right ? cd->holding_right : cd->holding_left;
  if (hash == ATTACH_EVENT) {
    // A pick-up given up on the spy's machine (the briefcase reached first by another guest, a book
    // gone with its visit) still passes its grab as the action fades out, with the object of
    // interest cleared: there is nothing to take, as there was nothing there.
    object* held = cd->object_of_interest ? object_system::GetObject(cd->object_of_interest) : nullptr;
    attachment::attachment_data* ad = held ? attachment::GetSubsystem(held) : nullptr;
    if (!ad) return true;
    // The same grab can arrive twice, for instance after a catch-up; the second is dropped because
    // hand, parent and bone already agree.
    if (hand == held->ID && ad->ParentID == am->Object->ID && ad->ParentBoneID == e.event->boneId) return true;
    if (InAnotherHand(ad, am->Object->ID)) return true;
    bool on_right = false;
    // The hand is recorded only after the attachment succeeded, so a failed grab does not leave it
    // claiming an object.
    if (HandleAttach(am, e.event->boneId, ad, &on_right)) (on_right ? cd->holding_right : cd->holding_left) = held->ID;
    return true;
  }
  // Let go of already (a catch-up got there first, or the peer's placing did).
  if (!hand) return true;
  object* held = object_system::GetObject(hand);
  attachment::attachment_data* ad = held ? attachment::GetSubsystem(held) : nullptr;
  // The object has since gone to another parent. Only this hand is emptied; detaching would tear
  // the object from its new place.
  if (ad && ad->ParentID != am->Object->ID) {
    hand = 0;
    return true;
  }
  bool on_right = false;
  if (HandleDetach(am, e.event->boneId, cd->holding_right, cd->holding_left, &on_right))
    (on_right ? cd->holding_right : cd->holding_left) = 0;
  return true;
}

// Moves each action forward to its target time, never past end_time, and lists the events in the
// skipped span without applying them.
void AdvanceActions(animated_model* am, character::character_data* cd, const std::vector<action_catch_up>& actions,
                    std::vector<passed_event>* passed) {
  for (const action_catch_up& c : actions) {
    if (!c.action) continue;
    const float from = c.action->getTime();
    const float to = std::min(c.to, c.end_time);
    // Actions never run backwards, and an empty span is skipped.
    if (!(to > from)) continue;
    const float factor = c.action->getTimeFactor();
    RigCoreAnimation* core = c.action->getCoreAnimation();
    // The span excludes its start and includes its end, so adjoining spans report an event once.
    // The delay is converted from animation time to elapsed time: from 1.0 to 1.5 at factor 2, an
    // event at 1.4 gets 0.2. The list keeps pointers into the core tracks, which must outlive it.
    for (RigCoreTrack* track : core->getListCoreTrack())
      if (track)
        for (const RigCoreTrack::Event& e : track->events)
          if (from < e.time && e.time <= to)
            passed->push_back({factor > 0 ? (e.time - from) / factor : 0.0f, am, cd,
                               RigAnimationEvent{c.action->getInstanceId(), core, &e}});
    // Twice: the span is applied here, not reported again by the next sampling.
    c.action->setTime(to);
    c.action->setTime(to);
  }
}

// Each entry carries its own character, so one list may cover several. Sorting by elapsed time
// lets a release by one character take effect before another's later grab, which InAnotherHand
// would otherwise refuse. The stable sort keeps simultaneous events in the order they were
// collected.
void ApplyPassedEvents(std::vector<passed_event>& passed) {
  std::stable_sort(passed.begin(), passed.end(),
                   [](const passed_event& a, const passed_event& b) { return a.after < b.after; });
  for (const passed_event& p : passed) ApplyHandEvent(p.am, p.cd, p.event);
}

void CatchUpActions(animated_model* am, character::character_data* cd, const std::vector<action_catch_up>& actions) {
  std::vector<passed_event> passed;
  AdvanceActions(am, cd, actions, &passed);
  ApplyPassedEvents(passed);
}

// Works back from the object to its holder through the attachment record, then detaches it and
// empties the hand.
bool LetGoOfHeld(object* held) {
  attachment::attachment_data* ad = held ? attachment::GetSubsystem(held) : nullptr;
  if (!ad || !ad->ParentID || ad->ParentBoneID == -1) return false;
  object* parent = object_system::GetObject(ad->ParentID);
  character::character_data* cd = parent ? character::GetSubsystem(parent) : nullptr;
  animated_model* am = parent ? GetSubsystem(parent) : nullptr;
  bool on_right = false;
  if (!cd || !am || !BoneIsRight(am, ad->ParentBoneID, &on_right)) return false;
  // The hand must agree with the attachment record; otherwise nothing is changed.
  if ((on_right ? cd->holding_right : cd->holding_left) != held->ID) return false;
  if (!HandleDetach(am, ad->ParentBoneID, cd->holding_right, cd->holding_left, &on_right)) return false;
  (on_right ? cd->holding_right : cd->holding_left) = 0;
  return true;
}

// The index runs through the hardpoints of all meshes in order, and null meshes add nothing. With
// meshes of 2 and 3 hardpoints, the second one of the second mesh has index 3. Returns -1 if the
// name is not found.
int32_t FindHardpointIndex(animated_model* am, const char* name) {
  ASSERT(am && name);
  if (!am || !name || !am->model) return -1;
  const std::vector<RigCoreMesh*>& meshes = am->model->getCoreModel()->getVectorCoreMesh();
  int32_t index = 0;
  for (size_t i = 0; i < meshes.size(); ++i) {
    ASSERT(meshes[i]);
    if (!meshes[i]) continue;
    for (const RigCoreMesh::Hardpoint& hp : meshes[i]->hardpoints) {
      if (hp.name == name) return index;
      ++index;
    }
  }
  return -1;
}

// Draws axes, and a label if a font is given, at the IK target of each track of the playing
// animation that names one. The matrix is restored after each track, but the colour and line width
// stay changed.
void RenderAnimationTracks(animated_model* am, morricklib::simple_font* font) {
  ASSERT(am);
  if (!am || !am->model || am->playing.animid == -1) return;
  RigCoreModel* core = am->model->getCoreModel();
  RigCoreAnimation* anim =
      am->playing.animid < core->getCoreAnimationCount() ? core->getCoreAnimation(am->playing.animid) : nullptr;
  ASSERT(anim);
  if (!anim) return;
  const float scale = am->model->scale;
  for (const RigCoreTrack* track : anim->getListCoreTrack()) {
    if (!track || track->ikString.empty()) continue;
    const RigVector& t = track->ikTargetTranslation;
    const RigQuaternion& q = track->ikTargetRotation;
    float m[16];
    GetGLMatrix(quaternion(q.x, q.y, q.z, q.w).ToMatrix(), vector_3(t.x, t.y, t.z) * scale, m);
    glPushMatrix();
    glMultMatrixf(m);
    glColor3f(0, 0.5f, 0.7f);
    glLineWidth(1.0f);
    DrawAxes(0.1f);
    if (font) {
      // The raster position passes through the current matrix, so the label starts at the origin
      // of the axes.
      glRasterPos3f(0, 0, 0);
      font->DrawString(track->ikString.c_str());
    }
    glPopMatrix();
  }
}

}  // namespace animation
