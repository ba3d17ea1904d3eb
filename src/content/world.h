// The party's places and things: level files with their generated meshes, textures and preview
// pictures, the objects placed in them, the statue variants and the objects handed out in play.
//
// Hand-written sources place things by kind ("bookcase", "pedestal", "martini" ...); the kind
// brings the object type, the generated mesh, and its look areas and hardpoints in the object's
// own frame. The tool writes the blocks the game reads, with those children in world
// coordinates, as the game expects them. A level's "room" group describes the walls, furniture,
// rugs and doors the tool turns into level meshes.
//
// Object frames: the front of every object faces its local -y, so a guest standing in its look
// area faces the object's own heading (the look area's angle is the object's "rotation" z).
//
// Sources:
//   levels/<name>.prop    the level file as the game reads it, less "meshes" and "preview", plus
//                         "room": "size" (floor x, y and wall height; the floor runs from the
//                         origin, the wall at the far y is the one the sniper sees through),
//                         "wall_color", "floor_color", and repeated "door" (position on a wall,
//                         "turn"), "furniture" ("shape", position, "turn") and "rug" (centre,
//                         "size"; slow ground). Objects give "kind" instead of "type", "mesh" and
//                         "child"; conversation groups and the guard's post are written as read.
//   objects/*.prop        one handed-out or preview object each: "version", "kind", its keys.
//   objects/statues/*.prop one statue variant each, likewise.
#pragma once

#include <string>
#include <vector>

#include "content/shapes.h"

struct property;

namespace content {

struct object_child {
  bool look_area;     // else a hardpoint
  std::string name;   // hardpoint name
  vec3 position;      // object frame
  float turn = 0;     // degrees about z, object frame
  vec3 tilt;          // hardpoints: degrees about x and y (and more z), applied before the turn
  float width = 0, depth = 0;  // look area sides along the object's x and y
  float weight = 1.0f;
};

struct object_kind {
  const char* kind;
  const char* type;
  void (*build)(shape_builder&);
  std::vector<object_child> children;
  bool off_map;  // wall-mounted: kept out of the pathing map
};

const std::vector<object_kind>& ObjectKinds();
const object_kind* FindObjectKind(const std::string& kind);
inline std::string KindMeshPath(const object_kind& k) { return std::string("objects/meshes/") + k.kind + ".obj"; }

// The situations' content names, in registry order, and which of them are missions.
struct situation_name {
  const char* name;
  bool mission;
  const char* prefix;  // the round-event prefix a mission's file must carry
};
const std::vector<situation_name>& SituationNames();

// Build steps over the source folder; each writes below <root>/content/ and fails with *error
// naming the source file and what is wrong with it.
bool BuildObjectKindMeshes(const std::string& root, int* count, std::string* error);
bool BuildObjectFiles(const std::string& source, const std::string& root, int* count, std::string* error);
bool BuildLevels(const std::string& source, const std::string& root, int* count, std::string* error);
bool CheckSituationFiles(const std::string& source, std::string* error);

// The object block a kind placement becomes (exposed for tests of the placement rules): the
// placement's own keys, the kind's type and mesh, and the children turned into world coordinates.
// Null with *error when the placement names no known kind or turns about x or y.
property* ExpandPlacement(const property* placement, std::string* error);

// The sub-properties of a group that carry a name, in file order (none for a null group).
std::vector<property*> Children(const property* group, const char* name);

}  // namespace content
