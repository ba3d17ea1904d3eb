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

// As in the game, the content is loaded once and each round starts afresh after the last: the
// rounds of the suite run one after another in one process.
class ContentParty : public VqAssertTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  static void SetUpTestSuite() { loaded_ = bench_party::LoadContent(64, 64, &why_); }
  static void TearDownTestSuite() {
    if (loaded_) bench_party::UnloadContent();
    loaded_ = false;
  }
  void SetUp() override {
    VqAssertTest::SetUp();
    ASSERT_TRUE(loaded_) << why_;
    ballroom_ = bench_party::FindLevel("Ballroom");
    ASSERT_TRUE(ballroom_);
  }
  // Each test's round ends as the game ends one, before the next test's round starts.
  void TearDown() override {
    if (loaded_) bench_party::EndRound();
    VqAssertTest::TearDown();
  }
  // Where each of the cast stands and faces once a second for `seconds` of the round from the
  // seed, and the generator's next draw after it.
  std::vector<float> Trace(uint32_t seed, int seconds) {
    const std::vector<character::character_data*> cast = bench_party::StartRound(ballroom_, seed);
    std::vector<float> trace;
    for (int frame = 1; frame <= seconds * 60; ++frame) {
      bench_party::Frame(1.0f / 60);
      if (frame % 60) continue;
      for (const character::character_data* c : cast) {
        trace.push_back(c->Object->Position.x);
        trace.push_back(c->Object->Position.y);
        trace.push_back(c->Object->Facing);
      }
    }
    trace.push_back(float(genrand_int32() >> 8));
    return trace;
  }

  level* ballroom_ = nullptr;
  static inline bool loaded_ = false;
  static inline std::string why_;
};

TEST_P(ContentParty, PracticeRoundRaisesNoCheckAndKeepsWalkersApart) {
  const std::vector<character::character_data*> cast = bench_party::StartRound(ballroom_, GetParam());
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

// Nothing of one round leaks into the next: practising again with the same seed plays the same
// round.
TEST_P(ContentParty, TheSameSeedPlaysTheSameRoundAgain) {
  const std::vector<float> first = Trace(GetParam(), 15);
  bench_party::EndRound();
  const std::vector<float> again = Trace(GetParam(), 15);
  ASSERT_EQ(first.size(), again.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], again[i]) << "entry " << i;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// Seeds whose rounds once started two characters a cell apart.
INSTANTIATE_TEST_SUITE_P(Seeds, ContentParty, ::testing::Values(12u, 21u));

}  // namespace
