// The spy checks its watch at a window: offered only standing in a window's look area with the
// right hand free; the plain check never adds time; under the test 45 s are added at 80 % of the
// watch check whatever the result, eased only on green, with a beep on red; walking away during
// the test cancels it with a beep and adds nothing.
#include <algorithm>

#include "object_party_fixture.h"
#include "situation/check_watch.h"

namespace {

using situations::situation_check_watch;

class CheckWatchParty : public ObjectParty {
 protected:
  void SetUp() override {
    ObjectParty::SetUp();
    const vector_3 front = At(60, 60);
    window_ = Furniture("WINDOW", front + vector_3(0, 1.5f, 0), object_party::LookArea(front, 1.0f, 1.0f));
  }
  situation_check_watch& Watch() { return static_cast<situation_check_watch&>(situations::CheckWatch); }
  // Runs frames until the test's marker has run `seconds`, then presses the spy-action button.
  void PressAt(float seconds) {
    for (int i = 0; i < 200 && player_control::ATPTime + 1e-4f < seconds; ++i) Frame();
    ActionButton2.Pressed = 1;
    ActionButton2.Consumed = 0;
  }
  size_t Beeps() const {
    return size_t(std::count(effects_.begin(), effects_.end(), "sound content/sounds/countdown-beep.wav"));
  }
  std::vector<std::string> Times() const {
    std::vector<std::string> t;
    for (const std::string& e : effects_)
      if (e.rfind("time", 0) == 0) t.push_back(e);
    return t;
  }
  object_system::object* window_ = nullptr;
};

TEST_F(CheckWatchParty, TheWatchObjectIsDynamicSoItStaysOutOfTheStaticTable) {
  object_system::object* watch = object_system::GetObject(Watch().SpyWatchID);
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->Flags & object_system::object::DYNAMIC);
}

TEST_F(CheckWatchParty, OfferedOnlyStandingAtAWindowWithTheRightHandFree) {
  character_data* spy = HumanSpy(60, 60);
  Frames(0.1f);
  EXPECT_TRUE(Offered("Check Watch"));
  EXPECT_TRUE(Offered("Check Watch to Add Time"));
  EXPECT_EQ(Watch().look, window_->ID);
  EXPECT_EQ(Watch().Score(spy), 1.0f);
  // Ids run on through the process, so a fixed one could be the watch itself.
  const uint32_t other = Watch().SpyWatchID + 1;
  spy->holding_left = other;
  EXPECT_EQ(Watch().Score(spy), 0.7f);
  spy->holding_left = 0;
  spy->holding_right = other;
  Frames(0.1f);
  EXPECT_FALSE(Offered("Check Watch"));
  spy->holding_right = 0;
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  pathing::pathTo(ps, At(30, 30), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  Frame();
  EXPECT_FALSE(Offered("Check Watch"));
  EXPECT_EQ(Watch().Score(spy), 0.0f);
  ASSERT_TRUE(FramesUntil(10, [&] { return ps->status == pathing::PATH_success; }));
  Frames(0.1f);
  EXPECT_FALSE(Offered("Check Watch"));
  EXPECT_EQ(Watch().look, 0u);
}

TEST_F(CheckWatchParty, ThePlainCheckNeverAddsTime) {
  character_data* spy = HumanSpy(60, 60);
  Frames(0.1f);
  ASSERT_TRUE(Choose("Check Watch"));
  Frame();
  EXPECT_EQ(spy->holding_right, Watch().SpyWatchID);
  Frames(3);
  EXPECT_EQ(Codes(), std::vector<std::string>{"Chw"});
  EXPECT_TRUE(Times().empty());
  EXPECT_EQ(Beeps(), 0u);
  EXPECT_EQ(spy->holding_right, 0u);  // the watch is put away with the animation
  EXPECT_TRUE(Offered("Check Watch"));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(CheckWatchParty, TheTestAddsTimeOnEveryResultEasedOnlyOnGreenAndBeepsOnRed) {
  // Presses at the worked times of a window starting at 0.2 with green at its start.
  struct {
    float press;
    const char* time;
    size_t beeps;
  } const rows[] = {{0.40f, "time", 1}, {0.45f, "time eased", 0}, {0.70f, "time", 0}};
  character_data* spy = HumanSpy(60, 60);
  for (const auto& r : rows) {
    events_.clear();
    effects_.clear();
    ASSERT_TRUE(FramesUntil(5, [&] { return Offered("Check Watch to Add Time"); })) << r.press;
    ASSERT_TRUE(Choose("Check Watch to Add Time"));
    Frame();
    ASSERT_EQ(player_control::PlayerControl.Spy.ActionTestResult, player_control::TESTING);
    player_control::ATPWindowStart = 0.2f;
    player_control::ATPGreenStart = 0.0f;
    PressAt(r.press);
    Frames(3);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"ChW", "ChT"})) << r.press;
    EXPECT_EQ(Times(), std::vector<std::string>{r.time}) << r.press;
    EXPECT_EQ(Beeps(), r.beeps) << r.press;
    EXPECT_EQ(Watch().SpyCheck, 0);
    EXPECT_EQ(spy->holding_right, 0u);
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(CheckWatchParty, WalkingAwayDuringTheTestCancelsItWithABeep) {
  character_data* spy = HumanSpy(60, 60);
  Frames(0.1f);
  ASSERT_TRUE(Choose("Check Watch to Add Time"));
  Frames(0.2f);
  ASSERT_EQ(Watch().SpyCheck, player_control::TESTING);
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  pathing::pathTo(ps, At(30, 30), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  Frames(3);
  EXPECT_EQ(Codes(), std::vector<std::string>{"ChW"});
  EXPECT_TRUE(Times().empty());
  EXPECT_EQ(Beeps(), 1u);
  EXPECT_EQ(Watch().SpyCheck, 0);
  EXPECT_NE(player_control::PlayerControl.Spy.ActionTestResult, player_control::TESTING);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
