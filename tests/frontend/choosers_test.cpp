// The content choosers' steps: the roster shuffle, which characters may be shown, stepping past
// cast characters, and the level preview's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/random.h"
#include "frontend/choosers.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "support/test_fixture.h"
#include "world/characters.h"

namespace {

using character::character_data;

class ChooserRoster : public VqAssertTest {
 protected:
  std::vector<character_data*> roster;
  void Make(int n) {
    for (int i = 0; i < n; ++i) {
      object_system::object* o = object_system::CreateObject(false);
      o->Flags |= object_system::object::UNMANAGED;
      roster.push_back(new character_data(o));
    }
    character::LoadedCharacters = roster;
    for (int i = 0; i < n; ++i) frontend::ShuffledCharacters[i] = uint8_t(i);
  }
  void TearDown() override {
    character::LoadedCharacters.clear();
    for (character_data* c : roster) object_system::DestroyObject(c->Object);
    VqAssertTest::TearDown();
  }
};

TEST(RandomShuffle, FillsAndPermutes) {
  init_genrand(7);
  for (uint32_t n : {0u, 1u, 2u, 5u, 255u}) {
    uint8_t a[256];
    std::fill(a, a + 256, 0xEE);
    frontend::RandomShuffle(a, n, true);
    std::vector<uint8_t> sorted(a, a + n);
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i) << "n " << n;
    EXPECT_EQ(a[n], 0xEE) << "nothing written past n";
  }
  // Every order of three comes up, about equally often.
  int counts[3][3] = {};
  for (int k = 0; k < 6000; ++k) {
    uint8_t a[3];
    frontend::RandomShuffle(a, 3, true);
    for (int i = 0; i < 3; ++i) ++counts[i][a[i]];
  }
  for (auto& row : counts)
    for (int c : row) EXPECT_NEAR(c, 2000, 200);
  // Without filling the entries already there are permuted.
  uint8_t b[4] = {9, 8, 7, 6};
  frontend::RandomShuffle(b, 4, false);
  std::vector<uint8_t> got(b, b + 4);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint8_t>{6, 7, 8, 9}));
}

TEST_F(ChooserRoster, EligibilityAndStepping) {
  Make(3);
  roster[1]->is_cast = true;
  struct {
    int32_t from, step, expected;
  } const steps[] = {
      {0, 1, 2},    // the cast middle one is skipped
      {2, -1, 0},   // and backwards
      {2, 1, 0},    // wrapping
      {0, -1, 2},
  };
  for (const auto& s : steps) EXPECT_EQ(frontend::StepChooserPosition(s.from, s.step), s.expected) << s.from;

  EXPECT_EQ(frontend::ChooserEligiblePosition(2), 2);
  // A cast selection moves to the first eligible position.
  EXPECT_EQ(frontend::ChooserEligiblePosition(1), 0);
  EXPECT_EQ(frontend::ChooserEligiblePosition(-1), 0);
  EXPECT_EQ(frontend::ChooserEligiblePosition(7), 0);
  // A managed character is in the world already and is not offered.
  object_system::AddObjectToManager(roster[0]->Object);
  EXPECT_FALSE(frontend::ChooserCharacterEligible(0));
  EXPECT_EQ(frontend::ChooserEligiblePosition(0), 2);
  object_system::RemoveObjectFromManager(roster[0]->Object);
  // Nobody left.
  for (character_data* c : roster) c->is_cast = true;
  EXPECT_EQ(frontend::ChooserEligiblePosition(0), -1);
  EXPECT_EQ(frontend::StepChooserPosition(0, 1), 1) << "a roster all cast stops after one lap";
}

TEST_F(ChooserRoster, SetupSelectsAnUncastCharacterAndAimsTheCamera) {
  Make(4);
  roster[0]->is_cast = roster[2]->is_cast = true;
  init_genrand(3);
  for (int k = 0; k < 20; ++k) {
    character_data* c = frontend::SetupChooseCharacters();
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->is_cast);
    ASSERT_LT(ChooserIndex, 4u);
    EXPECT_EQ(character::LoadedCharacters[frontend::ShuffledCharacters[ChooserIndex]], c);
  }
  for (character_data* c : roster) c->is_cast = true;
  EXPECT_EQ(frontend::SetupChooseCharacters(), nullptr);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"c"});
}

TEST(LevelPreview, FitsTheWindow) {
  struct {
    float w, h, aspect, pw, ph;
  } const cases[] = {
      {1000, 600, 2, 600, 300},  // 800 x 400 would pass half the height
      {1000, 600, 4, 800, 200},
      {1000, 600, 1, 300, 300},
      {1000, 600, 0, 300, 300},  // a broken aspect is taken as square
  };
  for (const auto& c : cases) {
    const frontend::preview_rect r = frontend::LevelPreviewRect(c.w, c.h, c.aspect);
    EXPECT_FLOAT_EQ(r.w, c.pw) << c.aspect;
    EXPECT_FLOAT_EQ(r.h, c.ph) << c.aspect;
    EXPECT_FLOAT_EQ(r.x, (c.w - c.pw) / 2);
    EXPECT_FLOAT_EQ(r.y, (c.h - c.ph) * 0.65f);
  }
}

}  // namespace
