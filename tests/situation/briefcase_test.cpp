// The briefcase courier's numbers: the give-up chance of each roll of a trip, and the hysteresis
// distances drawn at every reset.
#include <cmath>

#include "base/random.h"
#include "situation/briefcase.h"
#include "situation_fixture.h"

namespace {

TEST(BriefcaseGiveUp, EachRollOfATripHasItsOwnChance) {
  const struct {
    uint32_t roll;
    double chance;
  } rows[] = {{1, 0.25}, {2, 0.1}, {3, 0.5}, {4, 1.0}, {7, 1.0}};
  init_genrand(99);
  for (auto r : rows) {
    const int n = 20000;
    int gave_up = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t failures = r.roll - 1;
      gave_up += situations::GiveUpRoll(&failures);
      ASSERT_EQ(failures, r.roll);
    }
    EXPECT_NEAR(double(gave_up) / n, r.chance, 0.015) << r.roll;
  }
}

TEST(BriefcaseDistances, DrawnAtEveryResetInTheirBands) {
  init_genrand(5);
  situations::briefcase_data d;
  float lowest_return = 1e9f, highest_return = 0;
  for (int i = 0; i < 2000; ++i) {
    d.State = situations::briefcase_data::COURIER_PICKING_UP_BRIEFCASE;
    d.GaveUp = 1;
    d.Reset();
    ASSERT_EQ(d.State, situations::briefcase_data::INVALID);
    ASSERT_EQ(d.GaveUp, 0);
    const float a = std::sqrt(d.AlwaysReturnInnerDistance2), b = std::sqrt(d.MovingWaitInnerDistance2);
    ASSERT_GE(a, 3.5f);
    ASSERT_LE(a, 5.5f);
    ASSERT_GE(b, 1.5f);
    ASSERT_LE(b, 2.5f);
    EXPECT_NEAR(std::sqrt(d.AlwaysReturnOuterDistance2), a + 1, 1e-4);
    EXPECT_NEAR(std::sqrt(d.MovingWaitOuterDistance2), b + 1, 1e-4);
    lowest_return = std::min(lowest_return, std::sqrt(d.AlwaysReturnOuterDistance2));
    highest_return = std::max(highest_return, std::sqrt(d.AlwaysReturnOuterDistance2));
  }
  // A courier always walks back from somewhere between 4.5 and 6.5 m away.
  EXPECT_LT(lowest_return, 4.6f);
  EXPECT_GT(highest_return, 6.4f);
}

}  // namespace
