#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/mathutils.h"
#include "base/random.h"
#include "base/utils.h"
#include "support/test_fixture.h"

namespace {

// The first draw of a fresh process, whatever the other cases of this binary drew before: the
// "threadsafe" style runs the statement in a new run of the test program.
TEST(Random, UnseededFirstDrawIsTheSeed5489Reference) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(genrand_int32() == 3499211612u ? 0 : 1), testing::ExitedWithCode(0), "");
}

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

// The reference words for seed 5489 are 3499211612, 581869302, 3890346734, 3586334585 and
// 545404204; each real is the Part's product with the reciprocal, rounded once.
TEST(Random, RealsAreTheReferenceWordsScaled) {
  init_genrand(5489);
  EXPECT_EQ(genrand_real1(), 0x1.a12376b9a1237p-1);  // 3499211612 / (2^32 - 1)
  EXPECT_EQ(genrand_real2(), 0x1.1574f7bp-3);        // 581869302 / 2^32
  EXPECT_EQ(genrand_real3(), 0x1.cfc3f5ddp-1);       // (3890346734 + 0.5) / 2^32
  EXPECT_EQ(genrand_res53(), 0x1.ab863ec8208d4p-1);  // ((3586334585 >> 5) * 2^26 + (545404204 >> 6)) / 2^53
  EXPECT_EQ(genrand_int32(), 4161255391u);           // the sixth word: each real took one, res53 two

  init_genrand(1);
  for (int i = 0; i < 10000; ++i) {
    const double r1 = genrand_real1(), r2 = genrand_real2(), r3 = genrand_real3(), r53 = genrand_res53();
    ASSERT_TRUE(r1 >= 0 && r1 <= 1);
    ASSERT_TRUE(r2 >= 0 && r2 < 1);
    ASSERT_TRUE(r3 > 0 && r3 < 1);
    ASSERT_TRUE(r53 >= 0 && r53 < 1);
  }
}

class RandomShuffleTest : public VqAssertTest {};

TEST_F(RandomShuffleTest, EdgesAndPermutation) {
  RandomShuffle(nullptr, 0, true);  // no report, no write
  EXPECT_TRUE(Asserts().empty());
  RandomShuffle(nullptr, 3, true);  // a count without an array is reported, and nothing written
  ASSERT_EQ(Asserts().size(), 1u);
  EXPECT_EQ(Asserts()[0].rfind("assert Array || !Num", 0), 0u) << Asserts()[0];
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

  // Beta(a, a) has mean 1/2 and variance 1 / (4 (2a + 1)): 0.179, 0.125 (the arcsine law), 0.05;
  // the variance tells the shapes apart where the mean cannot.
  for (float a : {0.2f, 0.5f, 2.0f}) {
    double mean = 0, square = 0;
    for (int i = 0; i < n; ++i) {
      const float b = morricklib::RandomBetaSymmetric(a);
      ASSERT_TRUE(b >= 0 && b <= 1) << a;
      mean += b;
      square += double(b) * b;
    }
    mean /= n;
    EXPECT_NEAR(mean, 0.5, 0.02) << a;
    EXPECT_NEAR(square / n - mean * mean, 1.0 / (4.0 * (2.0 * a + 1.0)), 0.006) << a;
  }
}

}  // namespace
