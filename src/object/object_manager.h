// Game objects and the object manager.
//
// Every thing in the world is an `object_system::object`: an id, a type, a place, a property group
// and a list of subsystem records that give it behaviour. The records derive from
// `object_system::subsystem`, which appends itself to its owner when constructed and is deleted
// only by `DestroyObject` of that owner; a record is found by its four-character type code.
//
// The manager is one list of live objects (`ManagedObjects`). Lookups are linear scans on purpose:
// a level holds a few hundred objects and the list order is what the queries report. Removal moves
// the last element into the freed slot. In play an object is destroyed by marking it DESTROYED;
// `GetObject` and the usual filter stop seeing it at once and the frame frees it later with
// `DestroyAllObjects`. An object is in the list exactly when UNMANAGED is clear, and at most once.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"

struct property;

namespace object_system {

// Four ASCII characters in a word, the first in the lowest byte, so the word reads as the text
// in memory.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t SUBSYSTEM_ANIMATION = FourCC("anim");
constexpr uint32_t SUBSYSTEM_CHARACTER = FourCC("char");
constexpr uint32_t SUBSYSTEM_MESH = FourCC("mesh");
constexpr uint32_t SUBSYSTEM_LOOK_AREA = FourCC("look");
constexpr uint32_t SUBSYSTEM_HARDPOINTS = FourCC("hard");
constexpr uint32_t SUBSYSTEM_ATTACHMENT = FourCC("atta");
constexpr uint32_t SUBSYSTEM_PATHING = FourCC("path");

struct subsystem;

struct object {
  enum : uint32_t {
    DESTROYED = 0x1,
    UNMANAGED = 0x2,
    RENDER = 0x4,
    TRANSLUCENT = 0x8,
    DEBUG_INFO = 0x10,
    DYNAMIC = 0x20,
    HITTEST_BOUNDS = 0x40,
    HITTEST_WHEN_HELD = 0x80,
    HITTEST_IGNORE = 0x100,
  };

  uint32_t ID;
  uint32_t Type = 0;
  uint32_t SubType = 0;
  uint32_t Flags = 0;
  vector_3 Position;
  float Facing = 0;  // radians about z; 0 faces +y, counter-clockwise seen from above
  matrix_3x3 Rotation;
  property* Properties = nullptr;
  std::vector<subsystem*> Subsystems;

  explicit object(uint32_t id) : ID(id) {}
  object(const object&) = delete;
  object& operator=(const object&) = delete;

  // World orientation: Rotation turned by Facing about z.
  static matrix_3x3 GetFrame(const object* o);
};

struct subsystem {
  uint32_t Type;
  object* Object;

  subsystem(uint32_t type, object* owner);
  virtual ~subsystem() = default;
  subsystem(const subsystem&) = delete;
  subsystem& operator=(const subsystem&) = delete;
};

struct flags_filter {
  uint32_t mask = 0;
  uint32_t value = 0;
  bool any_set = false;
  uint32_t any_bits = 0;
  bool none_set = false;
  uint32_t none_bits = 0;

  flags_filter() = default;
  flags_filter(uint32_t mask_, uint32_t value_, bool any_set_ = false, uint32_t any_bits_ = 0,
               bool none_set_ = false, uint32_t none_bits_ = 0)
      : mask(mask_), value(value_), any_set(any_set_), any_bits(any_bits_), none_set(none_set_),
        none_bits(none_bits_) {}

  bool IsSet() const { return mask != 0 || any_set || none_set; }
  bool Test(uint32_t flags) const {
    if ((flags & mask) != value) return false;
    if (any_set && (flags & any_bits) == 0) return false;
    // Fails only when every one of none_bits is set.
    if (none_set && (flags & none_bits) == none_bits) return false;
    return true;
  }
  bool Passes(uint32_t flags) const { return !IsSet() || Test(flags); }
};

// The filter used nearly everywhere.
inline flags_filter NotDestroyed() { return flags_filter(object::DESTROYED, 0); }

using object_list = std::vector<object*>;

extern object_list ManagedObjects;

// The id the next CreateObject hands out.
uint32_t PeekNextObjectID();

object* CreateObject(bool managed, property* properties = nullptr);
void DestroyObject(object* o);
void AddObjectToManager(object* o);
object* RemoveObjectFromManager(object* o);
object* RemoveObjectFromManager(uint32_t id);

object* GetObject(uint32_t id, object_list* list = nullptr);
subsystem* GetSubsystem(object* o, uint32_t type);

uint32_t GetAllObjects(std::vector<object*>& out, const flags_filter& filter, object_list* list = nullptr);
uint32_t GetAllObjectsByType(uint32_t type, std::vector<object*>& out, const flags_filter& filter,
                             object_list* list = nullptr);
constexpr uint32_t ANY_OBJECT_TYPE = 0xFFFFFFFF;
uint32_t GetAllSubsystemsByTypesVOID(uint32_t object_type, uint32_t subsystem_type, std::vector<void*>& out,
                                     const flags_filter& filter, object_list* list = nullptr);

// The typed form: T is a record type whose code the caller passes.
template <typename T>
uint32_t GetAllSubsystemsByTypes(uint32_t object_type, uint32_t subsystem_type, std::vector<T*>& out,
                                 const flags_filter& filter, object_list* list = nullptr) {
  std::vector<void*> found;
  const uint32_t n = GetAllSubsystemsByTypesVOID(object_type, subsystem_type, found, filter, list);
  out.reserve(out.size() + found.size());
  for (void* p : found) out.push_back(static_cast<T*>(static_cast<subsystem*>(p)));
  return n;
}

void SwapManagedObjects(object_list& list);
uint32_t DestroyAllObjects(const flags_filter& filter, object_list* list = nullptr);

}  // namespace object_system
