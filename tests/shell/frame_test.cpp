// The frame's pacing, game step, guards, keep-awake and technical dump, on an injected clock.
#include <cmath>

#include "fake_services.h"

namespace {

double FakeNow = 0;
std::vector<int> Sleeps;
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
    FrameEnvironment.sleep_milliseconds = [](int ms) {
      Sleeps.push_back(ms);
      FakeNow += ms / 1000.0;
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

TEST_F(IdleTest, PacingAndGameStep) {
  // (gap since the last frame, time scale) -> sleep, elapsed, dt
  struct {
    double gap;
    float scale;
    int sleep_ms;  // -1: no sleep
    float elapsed, dt;
  } cases[] = {
      {0.005, 1.0f, 11, 0.016f, 0.016f},  // 16.67 - 5 = 11.67, truncated
      {2.0, 1.0f, -1, 2.0f, 0.25f},       // a stall: the cameras get it all, the game 0.25
      {0.1, 0.5f, -1, 0.1f, 0.05f},
      {1.0, 0.5f, -1, 1.0f, 0.125f},
  };
  for (const auto& c : cases) {
    Sleeps.clear();
    LastFrameTime = FakeNow;
    FakeNow += c.gap;
    float elapsed = 0, dt = 0;
    PaceFrame(LastFrameTime, MinFrameTime, c.scale, &elapsed, &dt);
    if (c.sleep_ms < 0)
      EXPECT_TRUE(Sleeps.empty()) << c.gap;
    else
      EXPECT_EQ(Sleeps, std::vector<int>{c.sleep_ms}) << c.gap;
    EXPECT_NEAR(elapsed, c.elapsed, 1e-4) << c.gap;
    EXPECT_NEAR(dt, c.dt, 1e-4) << c.gap;
  }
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
