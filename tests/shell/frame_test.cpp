// The frame's pacing, game step, guards, keep-awake and technical dump, on an injected clock.
#include <cmath>

#include "fake_services.h"

namespace {

double FakeNow = 0;
std::vector<double> Sleeps;
double SleepOvershoot = 0;  // how late the next sleep wakes
int KeepAwakeCalls = 0;
bool Focused = true;

class IdleTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    FakeNow = 100.0;
    Sleeps.clear();
    KeepAwakeCalls = 0;
    Focused = true;
    FrameEnvironment.now = [] { return FakeNow; };
    FrameEnvironment.sleep_seconds = [](double seconds) {
      Sleeps.push_back(seconds);
      FakeNow += seconds + SleepOvershoot;
      SleepOvershoot = 0;
    };
    FrameEnvironment.keep_awake = [](bool) { ++KeepAwakeCalls; };
    FrameEnvironment.has_focus = [] { return Focused; };
    saved_frame_time_ = LastFrameTime;
    saved_keep_awake_time_ = LastKeepAwakeTime;
    LastFrameTime = FakeNow;
    LastKeepAwakeTime = 0;
  }
  // The injected clock runs ahead of the process's: a later test's frame on the real clock would
  // otherwise wait for this clock's last frame (minutes away).
  void TearDown() override {
    LastFrameTime = saved_frame_time_;
    LastKeepAwakeTime = saved_keep_awake_time_;
    FrameTest::TearDown();
  }
  double saved_frame_time_ = 0, saved_keep_awake_time_ = 0;
};

TEST_F(IdleTest, GameStep) {
  // (gap since the last frame, time scale) -> elapsed, dt
  struct {
    double gap;
    float scale;
    float elapsed, dt;
  } cases[] = {
      {0.005, 1.0f, 0.005f, 0.005f},
      {2.0, 1.0f, 2.0f, 0.25f},  // a stall: the cameras get it all, the game 0.25
      {0.1, 0.5f, 0.1f, 0.05f},
      {1.0, 0.5f, 1.0f, 0.125f},
  };
  for (const auto& c : cases) {
    Sleeps.clear();
    LastFrameTime = FakeNow;
    FakeNow += c.gap;
    float elapsed = 0, dt = 0;
    EXPECT_EQ(FrameTimeStep(LastFrameTime, c.scale, &elapsed, &dt), FakeNow);
    EXPECT_TRUE(Sleeps.empty()) << c.gap;  // the input is read at once: the wait is the present's
    EXPECT_NEAR(elapsed, c.elapsed, 1e-4) << c.gap;
    EXPECT_NEAR(dt, c.dt, 1e-4) << c.gap;
  }
}

// Each frame costs what its tick takes on the clock; the swaps are what the player sees.
struct paced_frames {
  std::vector<double> swaps, elapsed;
};
paced_frames RunFrames(const std::vector<double>& costs, const std::vector<double>& overshoots) {
  static const std::vector<double>* cost_of = nullptr;
  static size_t frame = 0;
  static paced_frames out;
  cost_of = &costs;
  frame = 0;
  out = {};
  GameStateTicks[MAIN_MENU] = [](float) { FakeNow += (*cost_of)[frame]; };
  FrameEnvironment.swap_buffers = [] { out.swaps.push_back(FakeNow); };
  for (; frame < costs.size(); ++frame) {
    SleepOvershoot = frame < overshoots.size() ? overshoots[frame] : 0;
    Idle();
    out.elapsed.push_back(FrameElapsed);
  }
  return out;
}

TEST_F(IdleTest, SwapsAreEvenlySpacedWhateverEachFrameCosts) {
  const double period = PresentPeriod(MinFrameTime);
  EXPECT_LT(period, 1.0 / 60.0);
  EXPECT_GT(period, 1.0 / 60.0 - 0.001);
  // Costs that swing from frame to frame within the budget: every swap one period after the last,
  // and every frame's step the time between two swaps.
  const paced_frames f = RunFrames({0.003, 0.014, 0.005, 0.012, 0.0005, 0.0155, 0.001, 0.016}, {});
  for (size_t i = 1; i < f.swaps.size(); ++i) {
    EXPECT_NEAR(f.swaps[i] - f.swaps[i - 1], period, 1e-9) << i;
    if (i >= 2) {
      EXPECT_NEAR(f.elapsed[i], period, 1e-6) << i;
    }
  }
}

TEST_F(IdleTest, ALateFrameIsNotMadeUpAndALateWakeIsNotCarried) {
  const double period = PresentPeriod(MinFrameTime);
  // Frame 3 costs 30 ms: its swap is late, and the next keeps a whole period after it.
  paced_frames f = RunFrames({0.005, 0.005, 0.005, 0.030, 0.005, 0.005}, {});
  EXPECT_NEAR(f.swaps[3] - f.swaps[2], 0.030, 1e-9);
  EXPECT_NEAR(f.swaps[4] - f.swaps[3], period, 1e-9);
  EXPECT_NEAR(f.swaps[5] - f.swaps[4], period, 1e-9);
  // Frame 2's wait wakes 1 ms late: that swap is late by it, the next one is not.
  f = RunFrames({0.005, 0.005, 0.005, 0.005, 0.005}, {0, 0, 0.001});
  EXPECT_NEAR(f.swaps[2] - f.swaps[1], period + 0.001, 1e-9);
  EXPECT_NEAR(f.swaps[3] - f.swaps[2], period - 0.001, 1e-9);
  EXPECT_NEAR(f.swaps[4] - f.swaps[3], period, 1e-9);
  // A wake 10 ms late is a stall: the schedule starts again from it rather than catching up.
  f = RunFrames({0.005, 0.005, 0.005, 0.005, 0.005}, {0, 0, 0.010});
  EXPECT_NEAR(f.swaps[2] - f.swaps[1], period + 0.010, 1e-9);
  EXPECT_NEAR(f.swaps[3] - f.swaps[2], period, 1e-9);
}

TEST_F(IdleTest, ASwapScheduledFarAheadIsNotWaitedFor) {
  // The clock went back (another clock's frames before): no frame waits more than a period.
  NextPresentTime = FakeNow + 100.0;
  const paced_frames f = RunFrames({0.005, 0.005}, {});
  for (double s : Sleeps) EXPECT_LE(s, PresentPeriod(MinFrameTime));
  EXPECT_NEAR(f.swaps[1] - f.swaps[0], PresentPeriod(MinFrameTime), 1e-9);
}

TEST_F(IdleTest, FrameCountsSwapsAndStopsOnQuit) {
  const uint32_t before = FrameCount;
  FakeNow += 2.0;
  Idle();
  EXPECT_EQ(FrameCount, before + 1);
  EXPECT_FLOAT_EQ(FrameElapsed, 2.0f);
  EXPECT_FLOAT_EQ(FrameStep, 0.25f);
  EXPECT_EQ(LastFrameTime, FakeNow);
  QuitRequested = true;
  FakeNow += 1.0;
  Idle();
  EXPECT_EQ(FrameCount, before + 1);
  EXPECT_EQ(FrameReentryDepth, 0);
}

TEST_F(IdleTest, NestedCallReturnsAtOnce) {
  static uint32_t inner_count = 0;
  static int depth_inside = 0;
  GameStateTicks[MAIN_MENU] = [](float) {
    inner_count = FrameCount;
    Idle();  // a paint request arriving inside the frame
    depth_inside = FrameReentryDepth;
    EXPECT_EQ(FrameCount, inner_count);
  };
  const uint32_t before = FrameCount;
  Idle();
  EXPECT_EQ(depth_inside, 1);
  EXPECT_EQ(FrameCount, before + 1);
  EXPECT_EQ(FrameReentryDepth, 0);
}

TEST_F(IdleTest, KeepAwakeEveryThirtySecondsWhileFocused) {
  // 95 s of frames 0.5 s apart: the first at once, then about 30, 60 and 90 s later.
  for (int i = 0; i < 190; ++i) {
    FakeNow += 0.5;
    Idle();
  }
  EXPECT_EQ(KeepAwakeCalls, 4);
  KeepAwakeCalls = 0;
  Focused = false;
  for (int i = 0; i < 190; ++i) {
    FakeNow += 0.5;
    Idle();
  }
  EXPECT_EQ(KeepAwakeCalls, 0);
}

TEST_F(IdleTest, TechnicalDumpOnTheNextFrameOnly) {
  TechInfoRequested = 1;
  Idle();
  ASSERT_GE(services.chat_lines.size(), 7u);
  EXPECT_EQ(services.chat_lines[0], "Velquist version v0.1.2805.0");
  EXPECT_EQ(services.chat_lines[1].rfind("GL_VENDOR: ", 0), 0u);
  EXPECT_EQ(services.chat_lines[2].rfind("GL_VERSION: ", 0), 0u);
  EXPECT_EQ(services.chat_lines[3].rfind("GL_RENDERER: ", 0), 0u);
  bool allocs = false, p2p = false;
  for (const auto& l : services.chat_lines) {
    allocs |= l.rfind("NumAllocs: ", 0) == 0;
    p2p |= l == "P2P Connection: not connected";
  }
  EXPECT_TRUE(allocs);
  EXPECT_TRUE(p2p);
  EXPECT_NE(CapturedLog().find("/fps dump for Velquist version v0.1.2805.0\n"), std::string::npos);
  const size_t lines = services.chat_lines.size();
  Idle();
  EXPECT_EQ(services.chat_lines.size(), lines);
}

TEST_F(IdleTest, OneFrameEventsAreClearedAtTheEnd) {
  LeftButtonPressed = RightButtonPressed = LeftDragged = 1;
  MouseWheelDelta = 2;
  KeyPressedThisFrame[size_t('W')] = 1;
  ClickedCharacter = FakeCharacter(1);
  Idle();
  EXPECT_EQ(LeftButtonPressed, 0);
  EXPECT_EQ(RightButtonPressed, 0);
  EXPECT_EQ(LeftDragged, 0);
  EXPECT_EQ(MouseWheelDelta, 0);
  EXPECT_EQ(KeyPressedThisFrame[size_t('W')], 0);
  EXPECT_EQ(ClickedCharacter, nullptr);
}

}  // namespace
