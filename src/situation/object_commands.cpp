/*
 * Routes each change of an object, a sound or the clock either to the writer installed in
 * ObjectCommands or, when that slot is empty, straight to the local world. The slot is looked up
 * afresh on each call, so a writer takes effect as soon as it is installed. FindLookAreaObject
 * stands apart: it only searches and changes nothing.
 */
#include "situation/object_commands.h"

#include "object/subsystems/look_area/look_area.h"
#include "situation/shared.h"
#include "world/attach.h"
#include "world/level.h"

namespace situations {

object_commands ObjectCommands;

object_system::object* CreateAttachedObj(uint32_t type, uint32_t sub_type, uint32_t parent_id, uint32_t hardpoint) {
  if (ObjectCommands.CreateAttachedObj) return ObjectCommands.CreateAttachedObj(type, sub_type, parent_id, hardpoint);
  return Level ? Level->CreateAttachedDynamicObject(type, sub_type, parent_id, hardpoint) : nullptr;
}

void AttachObj(uint32_t id, bool first, bool second, uint32_t parent_id, uint32_t hardpoint) {
  // Returning here matters: the installed writer also applies the change on this machine, so
  // falling through would attach twice.
  if (ObjectCommands.AttachObj) return ObjectCommands.AttachObj(id, first, second, parent_id, hardpoint);
  if (object_system::object* o = object_system::GetObject(id)) AttachObjectToParent(o, first, second, parent_id, hardpoint);
}

void DestroyObj(uint32_t id) {
  if (ObjectCommands.DestroyObj) return ObjectCommands.DestroyObj(id);
  // The local path only raises the flag, after which LiveObject answers null for this id though
  // the object may still be managed.
  if (object_system::object* o = object_system::GetObject(id)) o->Flags |= object_system::object::DESTROYED;
}

void DetachHolding(uint32_t character_object_id, bool right) {
  if (ObjectCommands.DetachHolding) return ObjectCommands.DetachHolding(character_object_id, right);
  if (character_data* cd = character::GetSubsystem(character_object_id)) cd->ReleaseHeld(right);
}

uint32_t PlaySound(const char* filename, bool loop, float volume, float pan, float frequency, bool caption) {
  // There is no local fallback: with the slot empty nothing is heard and the handle is 0.
  return ObjectCommands.PlaySound ? ObjectCommands.PlaySound(filename, loop, volume, pan, frequency, caption) : 0;
}

void AddMatchTime(bool eased) {
  if (ObjectCommands.AddMatchTime) return ObjectCommands.AddMatchTime(eased);
  level::AddMatchTime(eased);
}

void ShowStatueVariant(uint32_t statue_id, uint32_t mesh_index, bool immediate, bool flash, float time) {
  if (ObjectCommands.SwapStatue) return ObjectCommands.SwapStatue(statue_id, mesh_index, immediate, flash, time);
  SetStatueMesh(statue_id, mesh_index, immediate, flash, time);
}

uint32_t FindLookAreaObject(uint32_t object_type, const vector_3& position) {
  std::vector<look_area::look_area_data*> areas;
  object_system::GetAllSubsystemsByTypes(object_type, object_system::SUBSYSTEM_LOOK_AREA, areas, NotDestroyedFilter);
  for (look_area::look_area_data* la : areas)
    if (look_area::FindAreaContaining(la, position)) return la->Object->ID;
  return 0;
}

}  // namespace situations
