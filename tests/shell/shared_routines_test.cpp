/*
 * Checks the shared scalar and four-float vector routines, mostly where a plain formula breaks
 * down: equal edges, negative whole numbers, zero length and NaN.
 */
#include <cmath>

#include "shell/shared_routines.h"
#include "support/test_fixture.h"

namespace {

TEST(SharedRoutines, SmoothStep) {
  // Equal edges would divide by zero, so a step is expected, still 0 at the edge itself. For (0,
  // 4, 1), t = 0.25 and t * t * (3 - 2 * t) = 0.15625.
  struct { float e0, e1, x, want; } cases[] = {
      {1, 1, 1, 0}, {1, 1, 2, 1}, {1, 1, 0, 0}, {0, 2, 1, 0.5f}, {0, 2, 3, 1}, {0, 2, -1, 0}, {0, 4, 1, 0.15625f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(SmoothStep(c.e0, c.e1, c.x), c.want) << c.e0 << " " << c.e1 << " " << c.x;
}

TEST(SharedRoutines, FloorF) {
  // A whole negative number is its own floor (-2 stays -2).
  struct { float x, want; } cases[] = {{2.7f, 2}, {-0.5f, -1}, {-2.0f, -2}, {0, 0}, {3, 3}, {-2.25f, -3}};
  for (const auto& c : cases) EXPECT_EQ(FloorF(c.x), c.want) << c.x;
}

TEST(SharedRoutines, DegreesAndVector4) {
  EXPECT_FLOAT_EQ(RadiansToDegrees(3.1415927f), 180.0f);
  float zero[4] = {0, 0, 0, 0};
  float length = -1;
  EXPECT_EQ(NormalizeVector4(zero, &length), zero);
  EXPECT_EQ(length, 0.0f);
  EXPECT_EQ(zero[0], 0.0f);
  // A NaN length must leave the other components untouched; the length pointer may be null.
  float nan4[4] = {NAN, 1, 0, 0};
  NormalizeVector4(nan4, nullptr);
  EXPECT_EQ(nan4[1], 1.0f);
  // The squares sum to 25, so v[3] becomes 4 / 5.
  float v[4] = {1, 2, 2, 4};
  EXPECT_FLOAT_EQ(Vector4Length(v), 5.0f);
  NormalizeVector4(v, &length);
  EXPECT_FLOAT_EQ(length, 5.0f);
  EXPECT_FLOAT_EQ(v[3], 0.8f);
}

}  // namespace
