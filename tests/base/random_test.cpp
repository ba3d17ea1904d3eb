#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/mathutils.h"
#include "base/random.h"
#include "base/utils.h"
#include "support/test_fixture.h"

namespace {

// ctest runs each case in its own process, so this is the process's first draw.
TEST(Random, UnseededFirstDrawIsTheSeed5489Reference) { EXPECT_EQ(genrand_int32(), 3499211612u); }

TEST(Random, ReferenceOutputForSeed5489) {
  init_genrand(5489);
  EXPECT_EQ(genrand_int32(), 3499211612u);
  EXPECT_EQ(genrand_int32(), 581869302u);
  init_genrand(5489);
  EXPECT_EQ(genrand_int31(), 3499211612u >> 1);
  // The 10,000th output of the reference generator.
  init_genrand(5489);
  uint32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = genrand_int32();
  EXPECT_EQ(v, 4123659995u);
}

TEST(Random, ArraySeedingMatchesTheReference) {
  const uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
  init_by_array(key, 4);
  const uint32_t want[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
  for (uint32_t w : want) EXPECT_EQ(genrand_int32(), w);
}

TEST(Random, RealsStayInTheirRanges) {
  init_genrand(1);
  for (int i = 0; i < 10000; ++i) {
    const double r1 = genrand_real1(), r2 = genrand_real2(), r3 = genrand_real3(), r53 = genrand_res53();
    ASSERT_TRUE(r1 >= 0 && r1 <= 1);
    ASSERT_TRUE(r2 >= 0 && r2 < 1);
    ASSERT_TRUE(r3 > 0 && r3 < 1);
    ASSERT_TRUE(r53 >= 0 && r53 < 1);
  }
}

TEST(Random, ShuffleEdgesAndPermutation) {
  RandomShuffle(nullptr, 0, true);  // no report, no write
  uint32_t one[1] = {7};
  RandomShuffle(one, 1, false);
  EXPECT_EQ(one[0], 7u);
  RandomShuffle(one, 1, true);
  EXPECT_EQ(one[0], 0u);

  std::vector<uint32_t> a(50);
  RandomShuffle(a.data(), 50, true);
  std::vector<uint32_t> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> iota(50);
  std::iota(iota.begin(), iota.end(), 0u);
  EXPECT_EQ(sorted, iota);
  EXPECT_NE(a, iota);

  // Every one of the 6 orders of 3 items comes up about equally often.
  init_genrand(42);
  int counts[6] = {};
  for (int i = 0; i < 60000; ++i) {
    uint32_t t[3];
    RandomShuffle(t, 3, true);
    ++counts[t[0] * 2 + (t[1] > t[2] ? 1 : 0)];
  }
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
}

TEST(Random, Distributions) {
  init_genrand(7);
  EXPECT_EQ(morricklib::RandomClippedGaussian(false).y, 0.0f);
  double sum = 0, sum2 = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const vector_2 g = morricklib::RandomClippedGaussian(true);
    ASSERT_TRUE(std::fabs(g.x) <= 1 && std::fabs(g.y) <= 1);
    sum += g.x;
    sum2 += g.x * g.x;
  }
  EXPECT_NEAR(sum / n, 0, 0.02);
  EXPECT_NEAR(std::sqrt(sum2 / n), 1.0 / 3, 0.02);

  for (float a : {0.2f, 0.5f, 2.0f}) {
    double mean = 0;
    for (int i = 0; i < n; ++i) {
      const float b = morricklib::RandomBetaSymmetric(a);
      ASSERT_TRUE(b >= 0 && b <= 1) << a;
      mean += b;
    }
    EXPECT_NEAR(mean / n, 0.5, 0.02) << a;
  }
}

}  // namespace
