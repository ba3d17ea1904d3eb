/*
 * Turns property blocks parsed from content files into game objects with meshes, look areas and
 * hardpoints. LoadContentProperties gives a whole tree or a reason for refusing it, and
 * CreateObjectFromProperties builds an object from one block. ApplyObjectProperties can then add
 * further blocks to that object as mesh variants, each with hardpoints tied to its own mesh.
 * Creation hands the block over to the object, while applying only reads it. Angles are degrees in
 * the blocks and radians in the objects.
 */
#include "world/object_desc.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/gl/simple_mesh.h"
#include "base/hash.h"
#include "base/log.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "property/property_text.h"

using object_system::object;

// A name's place here is its type number, so the order must follow object_types.
const char* const ObjectTypeNames[object_types::NUM_OBJECT_TYPES] = {
    "CHARACTER", "BOOKCASE", "PEDESTAL", "STATUE", "PAINTING", "WINDOW",
    "PLANT",     "BOOK",     "DRINK",    "MAP",    "UNKNOWN"};

float ContentDegreesToRadians(float degrees) {
  // Done in double with pi rounded to a float, as the peer does it, so both compute the same bits.
  return float((double(degrees) / 360.0) * 3.1415927410125732 * 2.0);
}

// Rotations do not commute, so the x, y, z order is part of what the content's angles mean.
matrix_3x3 RotationFromAngles(const vector_3& r) {
  matrix_3x3 m;
  m.RotateX(r.x);
  m.RotateY(r.y);
  m.RotateZ(r.z);
  return m;
}

// The match is exact in case, and a name outside the table gives UNKNOWN.
uint32_t ObjectTypeFromName(const char* name) {
  ASSERT(name);
  if (!name) return object_types::UNKNOWN;
  for (uint32_t i = 0; i < object_types::NUM_OBJECT_TYPES; ++i)
    if (strcmp(ObjectTypeNames[i], name) == 0) return i;
  return object_types::UNKNOWN;
}

namespace {

constexpr uint32_t HASH_IGNORE = 0xE28B49A7;
// Stops the build if a change to the hash leaves the literal behind.
static_assert(HashNoCase("ignore") == HASH_IGNORE);

vector_3 AnglesOf(const property* block) {
  const vector_3 d = GetSubPropertyVector3(block, "rotation", vector_3(0, 0, 0));
  return vector_3(ContentDegreesToRadians(d.x), ContentDegreesToRadians(d.y), ContentDegreesToRadians(d.z));
}

// Appends the block's mesh to the container and records its colour; the block has a "mesh".
void AddBlockMesh(object* o, mesh::mesh_container* mc, const property* block) {
  const std::string path = std::string("content/") + GetSubPropertyString(block, "mesh", "");
  auto* child = new mesh::mesh_child();
  mc->AddMesh(child);
  child->Mesh = new morricklib::simple_mesh();
  // The geometry can be shared between objects; colour and alpha sit in this object's own
  // simple_mesh, so tinting one leaves the others alone.
  child->Mesh->StaticData = GetSimpleMeshStaticData(path.c_str(), nullptr);
  const vector_3 rgb = GetSubPropertyVector3(block, "color", vector_3(0, 0, 0));
  // Content states transparency, the mesh wants opacity: 0.25 becomes alpha 0.75, and a missing
  // value is opaque.
  const float alpha = 1.0f - GetSubPropertyFloat(block, "transparency", 0.0f);
  const float colour[4] = {rgb.x, rgb.y, rgb.z, alpha};
  memcpy(child->Mesh->Color, colour, sizeof colour);
  // level::Activate repaints the object's meshes from this key, undoing fades left by an earlier
  // round.
  SetSubPropertyVector4(o->Properties, "original_color", vector_4(rgb.x, rgb.y, rgb.z, alpha));
  if (alpha < 1.0f) {
    o->Flags |= object::TRANSLUCENT;
    child->Mesh->EnableAlpha = true;
  }
}

// A hardpoint from a child given in the block's world coordinates, stored in the frame F at P.
void AddHardpoint(object* o, const property* child, int meshIndex, const vector_3& P, const matrix_3x3& F) {
  hardpoints::hardpoints_data* hd = hardpoints::GetSubsystem(o);
  if (!hd) hd = new hardpoints::hardpoints_data(o);
  hardpoints::hardpoint h;
  // A hardpoint without a name still takes its index, so later indices keep their meaning.
  h.Name = GetSubPropertyString(child, "HardpointName", "");
  h.mesh_entry = meshIndex;
  const vector_3 p = GetSubPropertyVector3(child, "position", vector_3(0, 0, 0));
  const matrix_3x3 W = RotationFromAngles(AnglesOf(child));
  // The transpose of a rotation is its inverse, so this undoes the object's placement. With P
  // (2,0,0), p (2,1,0) and F turning x onto y, the offset (0,1,0) is stored as (1,0,0).
  h.position = TransposeMultiply(F, p - P);
  h.rotation = TransposeMultiply(F, W);
  hd->hardpoints.push_back(h);
}

const char* ChildType(const property* child) { return GetSubPropertyString(child, "type", ""); }

}  // namespace

// With adoptBlock the block becomes the object's own property tree; without it, the block ends up
// as a "load" group inside the object's tree. OBJECT_TYPE_FROM_BLOCK takes the type from the
// block's "type" text, and another value is used as given.
object* CreateObjectFromProperties(property* block, uint32_t type, bool adoptBlock) {
  object* o = object_system::CreateObject(false, adoptBlock ? block : nullptr);
  if (type == OBJECT_TYPE_FROM_BLOCK) {
    const char* name = GetSubPropertyString(block, "type", nullptr);
    o->Type = ObjectTypeFromName(name);
    if (o->Type == object_types::UNKNOWN)
      LogPrintf(0, "unknown object type (%s), adding as UNKNOWN\n", name ? name : "(none)");
  } else {
    o->Type = type;
  }
  o->SubType = HashNoCase(GetSubPropertyString(block, "SubType", nullptr));
  o->Position = GetSubPropertyVector3(block, "position", vector_3(0, 0, 0));

  const vector_3 r = AnglesOf(block);
  o->Facing = r.z;
  const matrix_3x3 Rz(r.z, 3);
  matrix_3x3 RyRx;
  RyRx.RotateX(r.x);
  RyRx.RotateY(r.y);
  // Rotation carries only the tilt, expressed about the turned axes, as the turn itself is in
  // Facing. With x and y at 0 it is the identity whatever r.z is.
  o->Rotation = Rz * RyRx * Transpose(Rz);

  if (FindSubPropertyByName(block, "mesh")) AddBlockMesh(o, new mesh::mesh_container(o), block);

  if (HashNoCase(GetSubPropertyString(block, "HittestHint", nullptr)) == HASH_IGNORE)
    o->Flags |= object::HITTEST_IGNORE;

  // Read only after position, facing and rotation are set, since the hardpoints below are stored
  // relative to this frame.
  const matrix_3x3 F = object::GetFrame(o);
  for (property* child = FindSubPropertyByName(block, "child"); child; child = NextProperty(child, "child")) {
    if (GetPropertyType(child) != SubGroupProp) continue;
    const char* kind = ChildType(child);
    if (strcmp(kind, "LOOK_AREA") == 0) {
      look_area::look_area_data* la = look_area::GetSubsystem(o);
      if (!la) la = new look_area::look_area_data(o);
      look_area::area a;
      a.weight = GetSubPropertyFloat(child, "LookAreaWeight", 1.0f);
      const vector_3 s = GetSubPropertyVector3(child, "scale", vector_3(0, 0, 0));
      // A mirrored scale is negative; only its size matters, so -2 counts as 2.
      a.size_x = std::fabs(s.x);
      a.size_y = std::fabs(s.y);
      const vector_3 p = GetSubPropertyVector3(child, "position", vector_3(0, 0, 0));
      // Unlike a hardpoint, the area stays in the block's coordinates, flattened to the floor.
      a.centre = vector_3(p.x, p.y, 0);
      a.angle = ContentDegreesToRadians(GetSubPropertyVector3(child, "rotation", vector_3(0, 0, 0)).z);
      la->Areas.push_back(a);
    } else if (strcmp(kind, "HARDPOINT") == 0) {
      AddHardpoint(o, child, 0, o->Position, F);
      if (!attachment::GetSubsystem(o)) new attachment::attachment_data(o);
    }
  }

  if (!adoptBlock) {
    ASSERT(o->Properties && (o->Properties != block));
    if (o->Properties && o->Properties != block && block) {
      // Done last, after the block has been read. Its keys are then found under "load|", as
      // level::generateMap does with "load|PathingHint".
      SetPropertyName(block, "load");
      MovePropertyToGroup(block, o->Properties);
    }
  }
  return o;
}

bool ApplyObjectProperties(object* o, property* block) {
  ASSERT(o && block);
  if (!o || !block) return false;
  mesh::mesh_container* mc = mesh::GetSubsystem(o);
  if (!mc) mc = new mesh::mesh_container(o);
  // Taken before the mesh is added, so it is the new mesh's index: with two meshes present, the
  // variant is 2.
  const int variant = int(mc->Meshes.size());
  if (FindSubPropertyByName(block, "mesh")) AddBlockMesh(o, mc, block);

  // The block's own placement, not the object's present one: the variant's hardpoints are where
  // its file put them relative to its file's object.
  const vector_3 P = GetSubPropertyVector3(block, "position", vector_3(0, 0, 0));
  const matrix_3x3 F = RotationFromAngles(AnglesOf(block));
  for (property* child = FindSubPropertyByName(block, "child"); child; child = NextProperty(child, "child")) {
    if (GetPropertyType(child) != SubGroupProp) continue;
    if (strcmp(ChildType(child), "HARDPOINT") == 0) AddHardpoint(o, child, variant, P, F);
  }
  return true;
}

uint32_t CreateEmptyDynamicObject() {
  object* o = object_system::CreateObject(true, nullptr);
  ASSERT(o);
  if (!o) return 0;
  // Lets level::Deactivate mark the object destroyed along with the round's other dynamic ones.
  o->Flags |= object::DYNAMIC;
  return o->ID;
}

// An unknown id returns null and leaves `out` untouched.
property* GetObjectProperties(uint32_t id, object** out) {
  object* o = object_system::GetObject(id);
  if (!o) return nullptr;
  if (out) *out = o;
  return o->Properties;
}

property* LoadContentProperties(const char* path, std::string* why) {
  if (!IsFile(path)) {
    if (why) *why = "the file is missing";
    return nullptr;
  }
  property_parse_error error;
  property* tree = LoadProperties(path, &error);
  if (!tree) {
    if (why) *why = "the file cannot be read";
    return nullptr;
  }
  // A tree can come back along with a parse error; it is destroyed, so callers never build from
  // half a file.
  if (error.Message[0]) {
    if (why) *why = "line " + std::to_string(error.Line) + ": " + error.Message;
    DestroyProperty(tree);
    return nullptr;
  }
  return tree;
}
