/*
 * Creates game objects with fresh ids, keeps the live ones in one shared vector, answers queries
 * by scanning it, and frees objects along with their records and properties. The UNMANAGED flag
 * mirrors membership, so code that moves an object in or out changes both. Removal reorders the
 * list, so an index held across one may then name another object.
 */
#include "object/object_manager.h"

#include <algorithm>

#include "base/assert.h"
#include "base/profiler.h"
#include "property/property.h"

namespace object_system {

object_list ManagedObjects;

namespace {

// Process-wide; ids are never reused, not even across levels or matches.
uint32_t NextObjectID = 1;

// Removes slot i by moving the last element into it.
void EraseBySwap(object_list& list, size_t i) {
  // Removing slot 1 of [A, B, C, D] leaves [A, D, C]. The list must not be empty; for the last
  // slot the element is assigned to itself and popped.
  list[i] = list.back();
  list.pop_back();
}

}  // namespace

matrix_3x3 object::GetFrame(const object* o) {
  matrix_3x3 frame = o->Rotation;
  frame.PostRotateZ(o->Facing);
  return frame;
}

subsystem::subsystem(uint32_t type, object* owner) : Type(type), Object(owner) {
  if (owner) owner->Subsystems.push_back(this);
}

uint32_t PeekNextObjectID() { return NextObjectID; }

// The object takes ownership of the property group, passed in or made here; DestroyObject destroys
// it.
object* CreateObject(bool managed, property* properties) {
  // The counter can reach 0 only by wrapping, after which ids would repeat.
  ASSERT(NextObjectID != 0);
  object* o = new object(NextObjectID++);
  o->Properties = properties ? properties : CreateProperty(SubGroupProp, "object", nullptr, false, nullptr);
  if (managed) {
    ManagedObjects.push_back(o);
  } else {
    o->Flags |= object::UNMANAGED;
  }
  return o;
}

void DestroyObject(object* o) {
  if (!o) return;
  if (!(o->Flags & object::UNMANAGED)) {
    auto it = std::find(ManagedObjects.begin(), ManagedObjects.end(), o);
    if (it != ManagedObjects.end()) EraseBySwap(ManagedObjects, size_t(it - ManagedObjects.begin()));
  }
  // Records go while the object and its properties still exist, so a record's destructor can still
  // follow its Object pointer.
  for (subsystem* s : o->Subsystems) delete s;
  o->Subsystems.clear();
  DestroyProperty(o->Properties);
  delete o;
}

void AddObjectToManager(object* o) {
  PROF_ZONE("object_system::AddObjectToManager");
  ASSERT(o && (o->Flags & object::UNMANAGED));
  if (!o) return;
  using std::find;
  const bool present = find(ManagedObjects.begin(), ManagedObjects.end(), o) != ManagedObjects.end();
  ASSERT(find(ManagedObjects.begin(),ManagedObjects.end(),o) == ManagedObjects.end());
  // Appending a second time would make the reaper free the object twice.
  if (!present) ManagedObjects.push_back(o);
  o->Flags &= ~object::UNMANAGED;
}

// Frees nothing: the caller now holds the object and must destroy it or add it back. Null means it
// was not in the list, and its flags are then untouched.
object* RemoveObjectFromManager(object* o) {
  PROF_ZONE("object_system::RemoveObjectFromManager");
  ASSERT(o && !(o->Flags & object::UNMANAGED));
  if (!o) return nullptr;
  auto it = std::find(ManagedObjects.begin(), ManagedObjects.end(), o);
  if (it == ManagedObjects.end()) return nullptr;
  o->Flags |= object::UNMANAGED;
  EraseBySwap(ManagedObjects, size_t(it - ManagedObjects.begin()));
  return o;
}

// Unlike GetObject, this also finds an object already marked DESTROYED.
object* RemoveObjectFromManager(uint32_t id) {
  PROF_ZONE("object_system::RemoveObjectFromManager");
  ASSERT(id);
  for (size_t i = 0; i < ManagedObjects.size(); ++i) {
    object* o = ManagedObjects[i];
    if (o && o->ID == id) {
      o->Flags |= object::UNMANAGED;
      EraseBySwap(ManagedObjects, i);
      return o;
    }
  }
  return nullptr;
}

object* GetObject(uint32_t id, object_list* list) {
  PROF_ZONE("object_system::GetObject");
  const object_list& l = list ? *list : ManagedObjects;
  for (object* o : l)
    if (o && o->ID == id && !(o->Flags & object::DESTROYED)) return o;
  return nullptr;
}

// With several records of one type, the one constructed first wins.
subsystem* GetSubsystem(object* o, uint32_t type) {
  PROF_ZONE("object_system::GetSubsystem");
  if (!o) return nullptr;
  for (subsystem* s : o->Subsystems)
    if (s && s->Type == type) return s;
  return nullptr;
}

// Appends to out without clearing it; the result counts only the objects added by this call.
uint32_t GetAllObjects(std::vector<object*>& out, const flags_filter& filter, object_list* list) {
  PROF_ZONE("object_system::GetAllObjects");
  const object_list& l = list ? *list : ManagedObjects;
  out.reserve(out.size() + l.size());
  uint32_t n = 0;
  for (object* o : l) {
    if (!o || !filter.Passes(o->Flags)) continue;
    out.push_back(o);
    ++n;
  }
  return n;
}

uint32_t GetAllObjectsByType(uint32_t type, std::vector<object*>& out, const flags_filter& filter,
                             object_list* list) {
  PROF_ZONE("object_system::GetAllObjectsByType");
  const object_list& l = list ? *list : ManagedObjects;
  out.reserve(out.size() + l.size());
  uint32_t n = 0;
  for (object* o : l) {
    if (!o || o->Type != type || !filter.Passes(o->Flags)) continue;
    out.push_back(o);
    ++n;
  }
  return n;
}

uint32_t GetAllSubsystemsByTypesVOID(uint32_t object_type, uint32_t subsystem_type, std::vector<void*>& out,
                                     const flags_filter& filter, object_list* list) {
  PROF_ZONE("object_system::GetAllSubsystemsByTypesVOID");
  const object_list& l = list ? *list : ManagedObjects;
  out.reserve(out.size() + l.size());
  uint32_t n = 0;
  for (object* o : l) {
    if (!o || !filter.Passes(o->Flags)) continue;
    if (object_type != ANY_OBJECT_TYPE && o->Type != object_type) continue;
    if (subsystem* s = GetSubsystem(o, subsystem_type)) {
      // Stored as a subsystem pointer, so a reader must cast back to subsystem before going to the
      // record type, as GetAllSubsystemsByTypes does.
      out.push_back(s);
      ++n;
    }
  }
  return n;
}

// After the swap, list holds the formerly managed objects, so the flags are set there and cleared
// on the incoming ones.
void SwapManagedObjects(object_list& list) {
  ManagedObjects.swap(list);
  for (object* o : list)
    if (o) o->Flags |= object::UNMANAGED;
  for (object* o : ManagedObjects)
    if (o) o->Flags &= ~object::UNMANAGED;
}

uint32_t DestroyAllObjects(const flags_filter& filter, object_list* list) {
  PROF_ZONE("object_system::DestroyAllObjects");
  object_list& l = list ? *list : ManagedObjects;
  uint32_t destroyed = 0;
  size_t i = 0;
  // The index stays put after a removal because an unchecked element has moved into the slot. If A
  // and C pass in [A, B, C], removing A gives [C, B], and slot 0 is tested again to catch C.
  while (i < l.size()) {
    object* o = l[i];
    if (!o) {
      EraseBySwap(l, i);
      continue;
    }
    if (!filter.Passes(o->Flags)) {
      ++i;
      continue;
    }
    EraseBySwap(l, i);
    // Out of the list already, so DestroyObject must not search for it.
    o->Flags |= object::UNMANAGED;
    DestroyObject(o);
    ++destroyed;
  }
  return destroyed;
}

}  // namespace object_system
