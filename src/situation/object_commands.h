// The changes of objects, sounds and the match clock that the behaviours make and the sniper must
// see. Match play owns the replicating writers (they apply the change here and code it for the
// peer) and installs them into `ObjectCommands` at start-up; a slot left empty makes the change
// on this machine only, which is what a tool or a test without match play wants.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/pathing/pathing.h"
#include "situation/registry.h"

namespace situations {

struct object_commands {
  // A new dynamic object attached to the parent's hardpoint; null when none could be made.
  object_system::object* (*CreateAttachedObj)(uint32_t type, uint32_t sub_type, uint32_t parent_id,
                                              uint32_t hardpoint) = nullptr;
  // first: write the attachment properties; second: attach now.
  void (*AttachObj)(uint32_t id, bool first, bool second, uint32_t parent_id, uint32_t hardpoint) = nullptr;
  void (*DestroyObj)(uint32_t id) = nullptr;
  // Drops what the character's hand holds where it is.
  void (*DetachHolding)(uint32_t character_object_id, bool right) = nullptr;
  uint32_t (*PlaySound)(const char* filename, bool loop, float volume, float pan, float frequency,
                        bool caption) = nullptr;
  // 45 s more for the round; eased: the sniper's clock takes it in gradually.
  void (*AddMatchTime)(bool eased) = nullptr;
  // Shows another mesh variant of the statue.
  void (*SwapStatue)(uint32_t statue_id, uint32_t mesh_index, bool immediate, bool flash, float time) = nullptr;
};
extern object_commands ObjectCommands;

object_system::object* CreateAttachedObj(uint32_t type, uint32_t sub_type, uint32_t parent_id, uint32_t hardpoint);
void AttachObj(uint32_t id, bool first, bool second, uint32_t parent_id, uint32_t hardpoint);
void DestroyObj(uint32_t id);
void DetachHolding(uint32_t character_object_id, bool right);
uint32_t PlaySound(const char* filename, bool loop, float volume, float pan, float frequency, bool caption);
void AddMatchTime(bool eased);
void ShowStatueVariant(uint32_t statue_id, uint32_t mesh_index, bool immediate, bool flash, float time);

// --- small questions the object behaviours share ---

// The spy's character while the player drives it.
inline bool IsHumanSpy(const character_data* cd) {
  const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
  return spy && cd && cd->Object && cd->Object->ID == spy && !cd->is_ai_controlled;
}
inline int PathStatus(const character_data* cd) {
  pathing::pathing_state* ps = cd && cd->Object ? pathing::GetSubsystem(cd->Object) : nullptr;
  return ps ? ps->status : pathing::PATH_success;
}
inline bool Standing(const character_data* cd) { return PathStatus(cd) == pathing::PATH_success; }
// A managed object that has not been destroyed.
inline object_system::object* LiveObject(uint32_t id) {
  object_system::object* o = id ? object_system::GetObject(id) : nullptr;
  return o && !(o->Flags & object_system::object::DESTROYED) ? o : nullptr;
}
// The point (u, v) of the area, each in [-0.5, 0.5] of its side, turned by its angle.
inline vector_3 AreaPoint(const look_area::area& a, float u, float v) {
  const float x = u * a.size_x, y = v * a.size_y, c = std::cos(a.angle), s = std::sin(a.angle);
  return vector_3(a.centre.x + c * x - s * y, a.centre.y + s * x + c * y, a.centre.z);
}
// The playing animation was picked from the set.
inline bool PlaysType(const animation::animated_model* am, const std::vector<RigCoreAnimation*>& set) {
  return am && !set.empty() && am->playing.animid != -1 && am->playing.type == animation::ListTag(set);
}
// The handle of the action the human spy started last (the action panel follows it).
extern int32_t SpyActionAnimHandle;
// The first live object of the type (object-manager order) one of whose look areas holds the
// position; 0 when none.
uint32_t FindLookAreaObject(uint32_t object_type, const vector_3& position);

}  // namespace situations
