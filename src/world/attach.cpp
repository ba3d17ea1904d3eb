/*
 * Places objects on a parent's hardpoints, fades them, and loads and switches the mesh variants of
 * statues. Both attach functions turn a parent and an index into a local placement: the parent's
 * own hardpoint list is tried first, then its model through ModelHardpoint, whose bone-relative
 * result AlignByName fits to the child. SetStatueMesh repeats that fit for a single variant to
 * find where a held statue must slide. LoadStatuesOntoPedestals calls AttachObject for each statue
 * it creates, which needs the attachment record to exist beforehand.
 */
#include "world/attach.h"

#include <cstring>
#include <string>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/log.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "property/property_text.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/model.h"
#include "world/object_desc.h"

using object_system::object;

namespace {

// A hardpoint's placement relative to its bone, already multiplied by the model's scale. hp is
// borrowed from the core mesh. ModelHardpoint fills the fields only when it succeeds.
struct bone_local {
  const RigCoreMesh::Hardpoint* hp = nullptr;
  int bone = -1;
  vector_3 t;
  matrix_3x3 R;
};

// The model hardpoint with that model-wide index and its place in its bone's bind frame.
bool ModelHardpoint(animation::animated_model* am, int index, bone_local* out) {
  if (!am || !am->model || !am->model->getCoreModel()) return false;
  RigCoreModel* core = am->model->getCoreModel();
  const RigCoreMesh::Hardpoint* hp = RigGetHardpoint(core->getVectorCoreMesh(), index);
  if (!hp) return false;
  ASSERT(hp->influences.size() == 1);
  if (hp->influences.empty()) return false;
  const int boneId = hp->influences[0].boneId;
  RigCoreSkeleton* skeleton = core->getCoreSkeleton();
  RigCoreBone* bone = skeleton ? skeleton->getCoreBone(boneId) : nullptr;
  ASSERT(bone);
  if (!bone) return false;
  const float s = am->model->scale;
  const RigQuaternion& qb = bone->getRotationAbsolute();
  // Negating x, y and z inverts a unit quaternion, so B is the inverse of the stored bone
  // rotation, while the hardpoint's rotation below is used as it stands.
  const matrix_3x3 B = quaternion(-qb.x, -qb.y, -qb.z, qb.w).ToMatrix();
  const RigVector& tb = bone->getTranslationAbsolute();
  const vector_3 p_b = vector_3(tb.x, tb.y, tb.z) * s;
  const vector_3 p_h = vector_3(hp->translation.x, hp->translation.y, hp->translation.z) * s;
  const matrix_3x3 M = quaternion(hp->rotation.x, hp->rotation.y, hp->rotation.z, hp->rotation.w).ToMatrix();
  out->hp = hp;
  out->bone = boneId;
  // B is a rotation, so its transpose undoes it and leads from model space into the bone's frame.
  // With scale 2, an unturned bone at (0, 0, 1) and a hardpoint at (0, 0, 1.5), the difference is
  // (0, 0, 3) - (0, 0, 2), so t is (0, 0, 1).
  out->t = TransposeMultiply(B, p_h - p_b);
  out->R = TransposeMultiply(B, M);
  return true;
}

// The object's own hardpoint of that name, optionally of one mesh variant.
const hardpoints::hardpoint* OwnHardpoint(object* o, const std::string& name, int variant = -2) {
  hardpoints::hardpoints_data* hd = hardpoints::GetSubsystem(o);
  if (!hd) return nullptr;
  // A variant of -2 accepts any mesh_entry; other values, -1 included, must match exactly. The
  // first match wins, and the returned pointer lasts only while the hardpoint list is unchanged.
  for (const hardpoints::hardpoint& h : hd->hardpoints)
    if (h.Name == name && (variant == -2 || h.mesh_entry == variant)) return &h;
  return nullptr;
}

// Places o's hardpoint of the model hardpoint's name onto it, or o's origin when it has none.
void AlignByName(object* o, const bone_local& bl, vector_3* position, matrix_3x3* rotation) {
  // Solves for the placement where rotation * own->rotation equals bl.R and position + rotation *
  // own->position equals bl.t. The rotation comes first because the position uses it. With no
  // turns, bl.t (1, 0, 0) and an own hardpoint at (0, 0, 0.2) put the origin at (1, 0, -0.2).
  const hardpoints::hardpoint* own = OwnHardpoint(o, bl.hp->name);
  if (!own) {
    *position = bl.t;
    *rotation = bl.R;
    return;
  }
  *rotation = bl.R * Transpose(own->rotation);
  *position = bl.t - *rotation * own->position;
}

void ApplyInvisibleUnlessHeld(object* o, object* parent) {
  // Without the property the flags are left alone. With it, a null parent hides the object, so
  // detaching hides it too.
  if (GetSubPropertyInt(o->Properties, "InvisibleUnlessAttachedToCharacter", 0) == 0) return;
  if (parent && character::GetSubsystem(parent))
    o->Flags |= object::RENDER;
  else
    o->Flags &= ~object::RENDER;
}

bool NetTestMode() { return animation::MatchNetTestMode && animation::MatchNetTestMode(); }

}  // namespace

// Moves o at once and stores the placement in both the record and the properties. Without an
// attachment record nothing happens and the result is false.
bool AttachObject(object* o, object* parent, uint32_t index) {
  ASSERT(o);
  if (!o) return false;
  attachment::attachment_data* ad = attachment::GetSubsystem(o);
  ASSERT(ad);
  if (!ad) return false;

  hardpoints::hardpoints_data* phd = parent ? hardpoints::GetSubsystem(parent) : nullptr;
  animation::animated_model* am = parent ? animation::GetSubsystem(parent) : nullptr;
  // The index is not shifted between the two lists: with two own hardpoints, index 3 means the
  // model's hardpoint 3, not 1.
  if (phd && index < phd->hardpoints.size()) {
    const hardpoints::hardpoint& hp = phd->hardpoints[index];
    const matrix_3x3 F = object::GetFrame(parent);
    o->Position = parent->Position + F * hp.position;
    // Rotation takes in the parent's whole frame, so no separate Facing is left over.
    o->Facing = 0;
    o->Rotation = F * hp.rotation;
    ad->ParentID = parent->ID;
    ad->ParentBoneID = -1;
    ad->LocalPosition = hp.position;
    ad->LocalRotation = hp.rotation;
  } else if (am) {
    bone_local bl;
    if (ModelHardpoint(am, int(index), &bl)) {
      vector_3 b;
      matrix_3x3 B;
      // The local placement comes from the bind pose and is stored either way; only the place in
      // the world needs the bone's current pose.
      const bool posed = animation::GetRigBone(parent, bl.bone, &b, &B) != nullptr;
      verify(posed);
      ad->ParentID = parent->ID;
      ad->ParentBoneID = bl.bone;
      AlignByName(o, bl, &ad->LocalPosition, &ad->LocalRotation);
      if (posed) {
        o->Position = B * ad->LocalPosition + b;
        o->Facing = 0;
        o->Rotation = B * ad->LocalRotation;
      }
    }
  } else {
    ASSERT(!parent);
    // Detaching sends o to the origin without any turn; it does not stay where it was held.
    o->Position = vector_3(0, 0, 0);
    o->Facing = 0;
    o->Rotation = matrix_3x3();
    ad->ParentID = 0;
    ad->ParentBoneID = -1;
    ad->LocalPosition = vector_3(0, 0, 0);
    ad->LocalRotation = matrix_3x3();
  }
  ApplyInvisibleUnlessHeld(o, parent);
  // Copies the finished record, so it has to follow the changes to ad above.
  attachment::WriteProperties(ad);
  return true;
}

// Unlike AttachObject, this finds the parent by id, creates a missing record and does not touch
// o's Position or Rotation. The two flags choose independently whether the placement reaches the
// properties and the record.
void AttachObjectToParent(object* o, bool writeProperties, bool applyToRecord, uint32_t parentID, uint32_t index) {
  ASSERT(o);
  if (!o) return;
  object* parent = object_system::GetObject(parentID);
  attachment::attachment_data* ad = attachment::GetSubsystem(o);
  ASSERT(ad);
  if (!ad) ad = new attachment::attachment_data(o);

  // Stays -1 for a parent's own hardpoint, which marks the placement as relative to the parent's
  // frame instead of a bone.
  int bone = -1;
  vector_3 position;
  matrix_3x3 rotation;
  hardpoints::hardpoints_data* phd = parent ? hardpoints::GetSubsystem(parent) : nullptr;
  animation::animated_model* am = parent ? animation::GetSubsystem(parent) : nullptr;
  bone_local bl;
  if (phd && index < phd->hardpoints.size()) {
    position = phd->hardpoints[index].position;
    rotation = phd->hardpoints[index].rotation;
  } else if (am && ModelHardpoint(am, int(index), &bl)) {
    vector_3 b;
    matrix_3x3 B;
    // The pose is fetched only to check that the rig has this bone; b and B are not used further.
    verify(animation::GetRigBone(parent, bl.bone, &b, &B));
    bone = bl.bone;
    AlignByName(o, bl, &position, &rotation);
    character::character_data* c = character::GetSubsystem(parent);
    RigCoreSkeleton* skeleton = am->model->getCoreModel()->getCoreSkeleton();
    const RigCoreBone* core_bone = skeleton ? skeleton->getCoreBone(bone) : nullptr;
    // The hand is told from the bone's name, with case mattering and "Right" tested first. A name
    // with neither word changes nothing, and neither flag of the call affects this step.
    if (c && core_bone && !NetTestMode()) {
      if (core_bone->getName().find("Right") != std::string::npos)
        c->holding_right = o->ID;
      else if (core_bone->getName().find("Left") != std::string::npos)
        c->holding_left = o->ID;
    }
  } else {
    // A parent without that hardpoint (or gone): nothing to compute, so the object stays put
    // rather than jumping to a made-up place.
    ASSERT(!"shouldn't get here!");
    return;
  }

  if (writeProperties) {
    SetSubPropertyInt(o->Properties, "attachment|ParentID", int32_t(parentID));
    SetSubPropertyInt(o->Properties, "attachment|ParentBoneID", bone);
    SetSubPropertyVector3(o->Properties, "attachment|LocalPosition", position);
    SetSubPropertyMatrix3(o->Properties, "attachment|LocalRotation", rotation);
  }
  if (applyToRecord) {
    ad->ParentID = parentID;
    ad->ParentBoneID = bone;
    ad->LocalPosition = position;
    ad->LocalRotation = rotation;
    ApplyInvisibleUnlessHeld(o, parent);
  }
}

void FadeObject(uint32_t objectID, bool fadeIn, uint8_t flash, float duration) {
  object* o = object_system::GetObject(objectID);
  if (!o) return;
  mesh::mesh_container* mc = mesh::GetSubsystem(o);
  attachment::attachment_data* ad = attachment::GetSubsystem(o);
  ASSERT(mc);
  ASSERT(ad);
  if (!mc || !ad) return;
  for (mesh::mesh_child* m : mc->Meshes) {
    if (!m || !m->Mesh) continue;
    m->visible = true;
    // Starting from the mesh's present alpha keeps a fade that interrupts another from jumping.
    m->StartFade(duration, m->Mesh->Color[3], fadeIn ? 1.0f : 0.0f, flash != 0);
    m->Mesh->EnableAlpha = true;
  }
  o->Flags |= object::TRANSLUCENT;
}

void SetStatueMesh(uint32_t statueID, uint32_t meshIndex, bool immediate, uint8_t flash, float time) {
  object* statue = object_system::GetObject(statueID);
  ASSERT(statue && (statue->Type == object_types::STATUE));
  if (!statue || statue->Type != object_types::STATUE) return;
  mesh::mesh_container* mc = mesh::GetSubsystem(statue);
  ASSERT(mc && (meshIndex < mc->Meshes.size()));
  attachment::attachment_data* ad = attachment::GetSubsystem(statue);
  ASSERT(ad);
  if (!mc || meshIndex >= mc->Meshes.size() || !ad) return;

  if (immediate) {
    // Exactly one variant ends up visible, and a zero duration cancels any fade still running.
    for (size_t i = 0; i < mc->Meshes.size(); ++i) {
      mesh::mesh_child* m = mc->Meshes[i];
      if (!m) continue;
      m->visible = i == meshIndex;
      m->fade_duration = 0;
      if (m->Mesh) m->Mesh->EnableAlpha = false;
    }
    statue->Flags &= ~object::TRANSLUCENT;
    return;
  }

  // The lowest-numbered visible mesh counts as the variant being replaced.
  size_t old = 0;
  while (old < mc->Meshes.size() && !(mc->Meshes[old] && mc->Meshes[old]->visible)) ++old;
  ASSERT(old < mc->Meshes.size());
  if (old < mc->Meshes.size() && mc->Meshes[old]->Mesh) {
    mesh::mesh_child* m = mc->Meshes[old];
    m->StartFade(time, 1.0f, 0.0f, flash != 0);
    m->Mesh->EnableAlpha = true;
    // The colour is set to the value its fade starts from, so the two agree from the outset; the
    // incoming mesh gets 0 for the same reason.
    m->Mesh->Color[3] = 1.0f;
  }
  if (mesh::mesh_child* m = mc->Meshes[meshIndex]; m && m->Mesh) {
    m->visible = true;
    m->StartFade(time, 0.0f, 1.0f, flash != 0);
    m->Mesh->EnableAlpha = true;
    m->Mesh->Color[3] = 0.0f;
  }

  // The slide only applies to a statue whose parent has an animated model; elsewhere the variants
  // just cross-fade in place.
  object* holder = object_system::GetObject(ad->ParentID);
  animation::animated_model* am = holder ? animation::GetSubsystem(holder) : nullptr;
  if (am && am->model && am->model->getCoreModel()) {
    ASSERT(hardpoints::GetSubsystem(statue));
    // Each variant can have its own wrist hardpoint, so the one belonging to the incoming mesh is
    // asked for.
    const hardpoints::hardpoint* own = OwnHardpoint(statue, "RightWrist", int(meshIndex));
    const int index = RigFindHardpointIndex(am->model->getCoreModel()->getVectorCoreMesh(), "RightWrist");
    bone_local bl;
    // Without a wrist on either side there is nowhere to slide to: the cross-fade alone runs.
    if (own && index >= 0 && ModelHardpoint(am, index, &bl)) {
      ASSERT((bl.hp->influences.size() == 1) && (bl.bone == ad->ParentBoneID));
      // The same fit as in AlignByName. With no turns, bl.t (0, 0, 0.1) and a wrist at (0, 0, 0.3)
      // end the slide at (0, 0, -0.2).
      const matrix_3x3 end_rotation = bl.R * Transpose(own->rotation);
      mc->move_start_position = ad->LocalPosition;
      mc->move_start_rotation = ad->LocalRotation;
      mc->move_end_rotation = end_rotation;
      mc->move_end_position = bl.t - end_rotation * own->position;
      mc->move_duration = time;
      mc->move_elapsed = 0;
      mc->move_active = true;
    }
  }
  statue->Flags |= object::TRANSLUCENT;
}

// The first usable file creates a statue per pedestal, and later files are applied to those same
// objects. Three files and two empty pedestals give two statues, not six.
void LoadStatuesOntoPedestals(object** Pedestals, uint32_t count, std::vector<object*>* objects) {
  ASSERT(Pedestals);
  if (!Pedestals) return;
  directory_iterator* it = CreateDirectoryIterator("content/objects/statues/", "*.prop");
  if (!it) return;
  directory_entry entry;
  while (GetNextDirectoryEntry(it, &entry)) {
    // Only files directly in the directory count; a slash in the name means a subdirectory.
    if (entry.Kind != directory_entry::KIND_FILE || strchr(entry.Name, '/')) continue;
    LogPrintf(0, "Loading %s...\n", entry.Name);
    std::string why;
    property_owner tree(LoadContentProperties(entry.Path, &why));
    if (!tree) {
      LogPrintf(0, "\"%s\" skipped: %s\n", entry.Path, why.c_str());
      continue;
    }
    if (GetSubPropertyInt(tree.get(), "disable", 0) != 0) {
      LogPrintf(0, "disabled\n");
      continue;
    }
    const int version = GetSubPropertyInt(tree.get(), "version", 0);
    // A file without a version reads as 0 and is skipped as well.
    if (version < 1) {
      LogPrintf(0, "skipping old version (%d)\n", version);
      continue;
    }
    for (uint32_t i = 0; i < count; ++i) {
      object* p = Pedestals[i];
      ASSERT(p && hardpoints::GetSubsystem(p));
      if (!p || !hardpoints::GetSubsystem(p)) continue;
      const uint32_t statue_id = uint32_t(GetSubPropertyInt(p->Properties, "StatueID", 0));
      object* statue = statue_id ? object_system::GetObject(statue_id, objects) : nullptr;
      if (!statue) {
        // The tree is still needed for the remaining pedestals, so the new object receives a
        // clone.
        statue = CreateObjectFromProperties(CloneProperty(tree.get()), OBJECT_TYPE_FROM_BLOCK, false);
        if (objects) objects->push_back(statue);
        // A statue file without hardpoints still has to stand on its pedestal.
        if (!attachment::GetSubsystem(statue)) new attachment::attachment_data(statue);
        AttachObject(statue, p, 0);
        // The ids link both ways. StatueID is what the lookup above finds when the next file comes
        // round.
        SetSubPropertyInt(statue->Properties, "PedestalID", int32_t(p->ID));
        SetSubPropertyInt(p->Properties, "StatueID", int32_t(statue->ID));
      } else {
        ApplyObjectProperties(statue, tree.get());
      }
    }
  }
  // Bad files leave the loop body by continue, so the iterator is released on this path too.
  DestroyDirectoryIterator(it);
}
