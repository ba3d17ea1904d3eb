// Attachment points and attachments.
//
// A "hard" record gives a static object named points to attach things to (a tray's rim, a
// pedestal's top), each a frame in the object's frame, optionally belonging to one of its mesh
// entries. An "atta" record says what an object is attached to: a parent object, optionally one of
// the parent model's bones, and the placement relative to it (without a parent, the world
// placement). Its four values are mirrored in the object's properties under "attachment|...", so
// match play's commands and the journal can carry them; whoever changes the record writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/math3d.h"
#include "object/object_manager.h"

namespace hardpoints {

struct hardpoint {
  std::string Name;
  int mesh_entry = -1;  // the mesh entry it belongs to; -1: the object itself
  vector_3 position;
  matrix_3x3 rotation;
};

struct hardpoints_data : object_system::subsystem {
  std::vector<hardpoint> hardpoints;
  explicit hardpoints_data(object_system::object* owner) : subsystem(object_system::SUBSYSTEM_HARDPOINTS, owner) {}
};

inline hardpoints_data* GetSubsystem(object_system::object* o) {
  return static_cast<hardpoints_data*>(object_system::GetSubsystem(o, object_system::SUBSYSTEM_HARDPOINTS));
}

// Debug drawing: axes and name of every hardpoint whose mesh entry is shown.
void RenderHardpoints(hardpoints_data* hd);

// Whether the hardpoint would be drawn (its mesh entry, if any, is visible).
bool HardpointShown(const hardpoints_data* hd, const hardpoint& h);

}  // namespace hardpoints

namespace attachment {

struct attachment_data : object_system::subsystem {
  uint32_t ParentID = 0;
  int ParentBoneID = -1;
  vector_3 LocalPosition;
  matrix_3x3 LocalRotation;

  // Writes the initial values over whatever the owner's properties held.
  explicit attachment_data(object_system::object* owner);
};

inline attachment_data* GetSubsystem(object_system::object* o) {
  return static_cast<attachment_data*>(object_system::GetSubsystem(o, object_system::SUBSYSTEM_ATTACHMENT));
}
inline attachment_data* GetSubsystem(uint32_t id) { return GetSubsystem(object_system::GetObject(id)); }

// Copies the record's four values into the owner's properties.
void WriteProperties(const attachment_data* a);

}  // namespace attachment
