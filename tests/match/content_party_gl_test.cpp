// Practice rounds on the built content's Ballroom with its roster, headless, as the party bench
// runs them: no check may fail, and walkers keep apart.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "../../bench/content_party.h"
#include "support/test_fixture.h"

namespace {

// One round per process, as in the game, which loads the content once and plays a round from
// a fresh start; ctest runs each seed on its own.
class ContentParty : public VqAssertTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ContentParty, PracticeRoundRaisesNoCheckAndKeepsWalkersApart) {
  std::string why;
  ASSERT_TRUE(bench_party::LoadContent(64, 64, &why)) << why;
  level* ballroom = bench_party::FindLevel("Ballroom");
  ASSERT_TRUE(ballroom);
  {
    const std::vector<character::character_data*> cast = bench_party::StartRound(ballroom, GetParam());
    ASSERT_GE(cast.size(), 10u);
    float closest = FLT_MAX;
    for (int frame = 0; frame < 180 * 60; ++frame) {
      bench_party::Frame(1.0f / 60);
      for (size_t i = 0; i < cast.size(); ++i) {
        for (size_t j = i + 1; j < cast.size(); ++j) {
          const vector_3 a = cast[i]->Object->Position, b = cast[j]->Object->Position;
          closest = std::min(closest, std::hypot(a.x - b.x, a.y - b.y));
        }
      }
    }
    // Each stamp closes the cells next to it, so two walkers' cells are two apart; mid-step they
    // come closer, but not to within this.
    EXPECT_GE(closest, 0.2f);
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  }
  bench_party::UnloadContent();
}

// Seeds whose rounds once started two characters a cell apart.
INSTANTIATE_TEST_SUITE_P(Seeds, ContentParty, ::testing::Values(12u, 21u));

}  // namespace
