/*
 * Checks the search for the look area that contains a point, using a table of area lists and
 * points. Areas are flat rectangles centred on a position and turned about z; edges count as
 * inside, height is ignored, and the first match in the list wins.
 */
#include <numbers>

#include "object/subsystems/look_area/look_area.h"
#include "object_test_support.h"

using namespace look_area;

namespace {

class LookArea : public ObjectTest {};

TEST_F(LookArea, Containment) {
  const float quarter = float(std::numbers::pi / 2);
  struct Case {
    const char* name;
    std::vector<area> areas;
    vector_3 point;
    bool inside;
    uint32_t index;
  };
  // The long side of 2 m now runs along y, so the area reaches 1 m from its centre along y but
  // only 0.5 m along x.
  const area turned = {2, 1, vector_3(3, 4, 0), quarter, 1};
  const Case cases[] = {
      {"no areas", {}, vector_3(0, 0, 0), false, 0},
      {"on the edge", {{2, 1, vector_3(0, 0, 0), 0, 1}}, vector_3(1, 0.5f, 0), true, 0},
      {"height ignored", {{2, 1, vector_3(0, 0, 0), 0, 1}}, vector_3(0.5f, 0, 7), true, 0},
      {"just outside", {{2, 1, vector_3(0, 0, 0), 0, 1}}, vector_3(1.01f, 0, 0), false, 0},
      {"overlap reports the lower index",
       {{1, 1, vector_3(5, 5, 0), 0, 1}, {4, 4, vector_3(0, 0, 0), 0, 1}, {4, 4, vector_3(0.5f, 0, 0), 0, 1}},
       vector_3(0.2f, 0.2f, 0), true, 1},
      {"turned a quarter: 0.9 m along y is inside", {turned}, vector_3(3, 4.9f, 0), true, 0},
      {"turned a quarter: 0.9 m along x is outside", {turned}, vector_3(3.9f, 4, 0), false, 0},
  };
  for (const Case& c : cases) {
    look_area_data la(nullptr);
    la.Areas = c.areas;
    // The index is compared only for points that are inside.
    uint32_t index = 99;
    EXPECT_EQ(FindAreaContaining(&la, c.point, &index), c.inside) << c.name;
    if (c.inside) {
      EXPECT_EQ(index, c.index) << c.name;
    }
  }
  // A null list raises a check and counts as not found; the index output may be left out.
  EXPECT_FALSE(FindAreaContaining(nullptr, vector_3()));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"la"});
}

}  // namespace
