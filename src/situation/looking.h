// Looking at paintings and windows: a guest with nothing else to do now and then walks to a spot
// in front of one, stands there facing it for a while, at a window sometimes checks its watch,
// and gives the goal back. The spot is drawn over the look areas of all paintings and windows,
// each weighted by its share of the level's weighted look area.
#pragma once

#include <cstdint>
#include <utility>

#include "situation/situation.h"

namespace look_area {
struct look_area_data;
}

namespace situations {

struct looking_data : situation_data {
  enum : uint32_t { WALKING_TO_LOOK_AREA, LOOKING, NONE };
  uint32_t State = NONE;
  float timer = 0;
  uint8_t WillCheckWatch = 0;
  uint8_t Bail = 0;
  uint32_t LookAreaID = 0;
  int32_t LookAreaIndex = -1;
  uint32_t GetState() override { return State; }
};

// One area of a painting or a window, drawn by its share; (null, 0) when none can be drawn.
std::pair<look_area::look_area_data*, uint32_t> HackPickLookArea();

}  // namespace situations
