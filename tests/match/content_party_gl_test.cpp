// Practice rounds on the built content's levels with its roster, headless, as the party bench runs
// them: no check may fail, walkers keep apart, and a round replays from its seed.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../bench/content_party.h"
#include "content_suite_fixture.h"
#include "support/child_process.h"
#include "support/test_fixture.h"

namespace {

// Where each of the cast stands and faces once a second for `seconds` of the round from the seed,
// and the generator's next draw after it.
std::vector<float> RoundTrace(level* l, uint32_t seed, int seconds) {
  const std::vector<character::character_data*> cast = bench_party::StartRound(l, seed);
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

// As in the game, the content is loaded once and each round starts afresh after the last: the
// rounds of the suite run one after another in one process.
struct round_choice {
  const char* level;
  uint32_t seed;
};
void PrintTo(const round_choice& c, std::ostream* os) { *os << c.level << " seed " << c.seed; }

class ContentParty : public ContentSuiteTest<64, 64>, public ::testing::WithParamInterface<round_choice> {
 protected:
  void SetUp() override {
    ContentSuiteTest::SetUp();
    if (HasFatalFailure()) return;
    level_ = bench_party::FindLevel(GetParam().level);
    ASSERT_TRUE(level_) << GetParam().level;
  }
  // Each test's round ends as the game ends one, before the next test's round starts.
  void TearDown() override {
    if (Loaded()) bench_party::EndRound();
    VqAssertTest::TearDown();
  }
  std::vector<float> Trace(uint32_t seed, int seconds) { return RoundTrace(level_, seed, seconds); }
  uint32_t Seed() const { return GetParam().seed; }

  level* level_ = nullptr;
};

TEST_P(ContentParty, PracticeRoundRaisesNoCheckAndKeepsWalkersApart) {
  const std::vector<character::character_data*> cast = bench_party::StartRound(level_, Seed());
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
  // Nobody was left attending to, or holding, an object that went (the update repairs such a
  // character and says so).
  const std::string log = CapturedLog();
  const size_t stale = log.find("Invalid ");
  EXPECT_EQ(stale, std::string::npos) << log.substr(stale == std::string::npos ? 0 : stale, 120);
}

// Nothing of one round leaks into the next: practising again with the same seed plays the same
// round.
TEST_P(ContentParty, TheSameSeedPlaysTheSameRoundAgain) {
  const std::vector<float> first = Trace(Seed(), 15);
  bench_party::EndRound();
  const std::vector<float> again = Trace(Seed(), 15);
  ASSERT_EQ(first.size(), again.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], again[i]) << "entry " << i;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// A seed plays the same round whatever the process did before: here after rounds of other seeds,
// and in a fresh process (a child of this one) as its first round. A bug report's round replays
// from the seed in its log.
TEST_P(ContentParty, ASeedPlaysTheSameRoundAfterOtherRoundsAsInAFreshProcess) {
  test_child child;
  ASSERT_TRUE(StartTestChild("ContentPartyFreshProcess.Trace",
                             {"VQ_FRESH_ROUND_SEED=" + std::to_string(Seed()),
                              std::string("VQ_FRESH_ROUND_LEVEL=") + GetParam().level},
                             &child));
  for (uint32_t other : {Seed() + 1, Seed() + 2}) {
    Trace(other, 30);
    bench_party::EndRound();
  }
  const std::vector<float> here = Trace(Seed(), 15);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(child.from_child, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.to_child);
  close(child.from_child);
  // Its lines "word <hex>", among what the test program itself prints before its test starts.
  std::vector<float> fresh;
  for (size_t at = text.find("word "); at != std::string::npos; at = text.find("word ", at + 5)) {
    const uint32_t bits = uint32_t(std::strtoul(text.c_str() + at + 5, nullptr, 16));
    float f;
    memcpy(&f, &bits, sizeof f);
    fresh.push_back(f);
  }
  ASSERT_EQ(fresh.size(), here.size()) << "the fresh process's trace: " << text.substr(0, 200);
  for (size_t i = 0; i < here.size(); ++i) ASSERT_EQ(here[i], fresh[i]) << "entry " << i;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// Each walker stands in one of the two cells its stamps hold, the one it leaves or the one it
// enters; its next walk is planned from there and the follower checks that this cell is open. The
// loop-back through the snapshot's codec once set characters near a cell's edge a hair into the
// cell beside it, closed as often as not (within seconds on these seeds).
class ContentPartyCells : public ContentParty {};

TEST_P(ContentPartyCells, EveryWalkerStandsInTheCellsItsStampsHold) {
  const std::vector<character::character_data*> cast = bench_party::StartRound(level_, Seed());
  int outside = 0;
  std::string first;
  for (int frame = 0; frame < 40 * 60; ++frame) {
    bench_party::Frame(1.0f / 60);
    for (const character::character_data* c : cast) {
      const pathing::pathing_state* ps = pathing::GetSubsystem(c->Object);
      if (!ps) continue;
      int x, y;
      pathing::pathWorldToCell(&x, &y, c->Object->Position);
      if ((x == ps->cx && y == ps->cy) || (x == ps->ex && y == ps->ey)) continue;
      if (outside++ == 0)
        first = "frame " + std::to_string(frame) + ": object " + std::to_string(c->Object->ID) + " in cell " +
                std::to_string(x) + "," + std::to_string(y) + ", stamped at " + std::to_string(ps->cx) + "," +
                std::to_string(ps->cy) + " and " + std::to_string(ps->ex) + "," + std::to_string(ps->ey);
    }
  }
  EXPECT_EQ(outside, 0) << first;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Seeds, ContentPartyCells,
                         ::testing::Values(round_choice{"Parlour", 1}, round_choice{"Ballroom", 1},
                                           round_choice{"Ballroom", 7}),
                         [](const ::testing::TestParamInfo<round_choice>& info) {
                           return std::string(info.param.level) + std::to_string(info.param.seed);
                         });

std::string ChoiceName(const ::testing::TestParamInfo<round_choice>& info) {
  return std::string(info.param.level) + std::to_string(info.param.seed);
}
// Rounds that once started two characters a cell apart (the first two), and rounds in which a
// diagonal step once cut through a closed cell.
INSTANTIATE_TEST_SUITE_P(Seeds, ContentParty,
                         ::testing::Values(round_choice{"Ballroom", 12}, round_choice{"Ballroom", 21},
                                           round_choice{"Parlour", 16}, round_choice{"Ballroom", 27}),
                         ChoiceName);

// The round of a seed as the first round of a fresh process, its trace as hexadecimal words on the
// standard output; run only by the test above.
TEST(ContentPartyFreshProcess, Trace) {
  const char* seed = std::getenv("VQ_FRESH_ROUND_SEED");
  const char* level_name = std::getenv("VQ_FRESH_ROUND_LEVEL");
  if (!seed || !level_name) GTEST_SKIP() << "only as the child process of ContentParty";
  const int out = dup(1);
  dup2(2, 1);  // gtest's own lines must not reach the pipe
  std::string why;
  ASSERT_TRUE(bench_party::LoadContent(64, 64, &why)) << why;
  std::string text;
  for (float f : RoundTrace(bench_party::FindLevel(level_name), uint32_t(std::strtoul(seed, nullptr, 10)), 15)) {
    uint32_t word;
    memcpy(&word, &f, sizeof word);
    char hex[24];
    snprintf(hex, sizeof hex, "word %08x\n", word);
    text += hex;
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(out, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(out);
  bench_party::EndRound();
  bench_party::UnloadContent();
}

}  // namespace
