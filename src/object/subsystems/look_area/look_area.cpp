/*
 * Finds the look area under a floor position by turning the position into each rectangle's own
 * axes.
 */
#include "object/subsystems/look_area/look_area.h"

#include <cmath>

#include "base/assert.h"

namespace look_area {

bool FindAreaContaining(const look_area_data* la, const vector_3& position, uint32_t* index) {
  ASSERT(la);
  if (!la) return false;
  for (size_t i = 0; i < la->Areas.size(); ++i) {
    const area& a = la->Areas[i];
    const float dx = position.x - a.centre.x, dy = position.y - a.centre.y;
    const float c = std::cos(a.angle), s = std::sin(a.angle);
    // This rotates by -angle: at a quarter turn, a point 1 m along world +y becomes x = 1, y = 0.
    const float x = c * dx + s * dy, y = -s * dx + c * dy;
    if (x >= -a.size_x / 2 && x <= a.size_x / 2 && y >= -a.size_y / 2 && y <= a.size_y / 2) {
      if (index) *index = uint32_t(i);
      return true;
    }
  }
  return false;
}

}  // namespace look_area
