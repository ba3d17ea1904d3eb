// A character's locomotion cycle: the walk or run animation that path following blends in cycle
// group 0 and times to the walking speed.
#pragma once

#include <cstdint>

namespace animation {

struct cycle_info {
  int32_t animid = -1;
  float translation = 0;  // metres covered by one pass, already scaled by the model's scale
  float duration = 0;     // seconds of one pass
  float blend_in_straight = 0;
  float blend_in_turned = 0;  // blend-in when the first turn is a half turn; interpolated by angle
  float blend_out = 0;
};

}  // namespace animation
