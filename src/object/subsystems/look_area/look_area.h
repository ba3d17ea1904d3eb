// Look areas: rectangles on the floor beside an object (a bookcase, a pedestal) where a character
// stands to look at it or use it. The World builds them from the object's "LOOK_AREA" children.
#pragma once

#include <vector>

#include "base/math3d.h"
#include "object/object_manager.h"

namespace look_area {

struct area {
  float size_x = 0, size_y = 0;  // full width and depth in metres
  vector_3 centre;               // world position; z is 0
  float angle = 0;               // about z, radians
  float weight = 1.0f;           // in random choices
};

struct look_area_data : object_system::subsystem {
  std::vector<area> Areas;
  explicit look_area_data(object_system::object* owner) : subsystem(object_system::SUBSYSTEM_LOOK_AREA, owner) {}
};

inline look_area_data* GetSubsystem(object_system::object* o) {
  return static_cast<look_area_data*>(object_system::GetSubsystem(o, object_system::SUBSYSTEM_LOOK_AREA));
}

// The first area, in list order, holding the position (edges included, height ignored).
bool FindAreaContaining(const look_area_data* la, const vector_3& position, uint32_t* index = nullptr);

}  // namespace look_area
