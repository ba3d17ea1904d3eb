// Objects from property descriptions.
//
// Every thing in the party that is not a character is an object_system::object built from a
// property block: one "object" entry of a level file, a whole file under "content/objects/", or a
// statue file. A block gives the type, the place ("position", "rotation" in degrees), one mesh
// with its colour, and "child" groups that become look areas and hardpoints. Hardpoints are given
// in the same world coordinates as the block and stored in the object's own frame, so a block can
// be written by placing things in one scene.
//
// The heading is kept apart from the rest of the orientation: "rotation" (rx, ry, rz) gives
// Facing = rz and Rotation = Rz·(Ry·Rx)·Rzᵀ, so that GetFrame (Rotation turned by Facing) is the
// full Rz·Ry·Rx while the code that turns an object only has to touch Facing.
#pragma once

#include <cstdint>
#include <string>

#include "base/math3d.h"
#include "object/object_manager.h"

struct property;

namespace object_types {
enum : uint32_t {
  CHARACTER = 0,
  BOOKCASE = 1,
  PEDESTAL = 2,
  STATUE = 3,
  PAINTING = 4,
  WINDOW = 5,
  PLANT = 6,
  BOOK = 7,
  DRINK = 8,
  MAP = 9,
  UNKNOWN = 10,
  NUM_OBJECT_TYPES = 11,
};
}  // namespace object_types

extern const char* const ObjectTypeNames[object_types::NUM_OBJECT_TYPES];

// Asks for the block's own "type".
constexpr uint32_t OBJECT_TYPE_FROM_BLOCK = ~0u;

// Degrees as content files write them, to radians as every machine must compute them alike.
float ContentDegreesToRadians(float degrees);
// Rz·Ry·Rx of three angles in radians.
matrix_3x3 RotationFromAngles(const vector_3& radians);

// The index of the type name (exact letter case); UNKNOWN for anything else.
uint32_t ObjectTypeFromName(const char* name);

// A new unmanaged object from the block. adoptBlock: the block becomes the object's properties;
// otherwise it is moved under a new property group as "load". Never null.
object_system::object* CreateObjectFromProperties(property* block, uint32_t type, bool adoptBlock);

// Lays a further block onto an object: its mesh becomes the next mesh variant and its hardpoints
// belong to that variant. The block stays the caller's.
bool ApplyObjectProperties(object_system::object* o, property* block);

// A managed DYNAMIC object with an empty property group and no records; its id.
uint32_t CreateEmptyDynamicObject();

// A content file's tree, or null with why (unreadable, or the line of the first syntax error):
// a half-read description is never used.
property* LoadContentProperties(const char* path, std::string* why);

// The property group of the live managed object with that id, or null (out left alone).
property* GetObjectProperties(uint32_t id, object_system::object** out);
