// The results screen drawn in a real context: a long timeline scrolls with the wheel within its
// range, and the screen is kept as a picture in the build folder.
#include <GL/gl.h>

#include "base/gl/gl_utils.h"
#include "frontend/results.h"
#include "frontend_fixture.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "shell/game_init.h"
#include "support/test_fixture.h"
#include "world/level.h"

namespace {

class ResultsTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    LucidaFont25.Init(25, "Lucida Console", false, false);
    InitializeRoundEvents();
    saved_duration = OriginalMatchDuration;
    OriginalMatchDuration = 120;
    RoundTimeline.clear();
    for (int i = 0; i < 30; ++i) RoundTimeline.emplace_back(float(4 * i), StringToFourCC(i == 10 ? "ChT" : i % 2 ? "Chw" : "BrP"), 0, 0);
    VisibleRoundEventCount = 30;
    frontend::TimelineScroll = 0;
  }
  void TearDown() override {
    RoundTimeline.clear();
    VisibleRoundEventCount = 0;
    OriginalMatchDuration = saved_duration;
    frontend::TimelineScroll = 0;
    FrontEndTest::TearDown();
  }
  float saved_duration = 0;
};

TEST_F(ResultsTest, TimelineScrollsWithinItsEvents) {
  glClearColor(0.1f, 0.1f, 0.12f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  SaveScreenshot((BinaryDir() + "/results_screen.png").c_str(), 0, 0, WindowWidth, WindowHeight, false);
  EXPECT_EQ(frontend::TimelineScroll, 0u);
  // Far past the end: the scroll stops where the last event is on the last row.
  for (int i = 0; i < 40; ++i) {
    MouseWheelDelta = -1;
    frontend::Tick_CommonResults(0.02f, "Spy Shot");
  }
  MouseWheelDelta = 0;
  EXPECT_GT(frontend::TimelineScroll, 0u);
  EXPECT_LT(frontend::TimelineScroll, 30u);
  const uint32_t last = frontend::TimelineScroll;
  MouseWheelDelta = 2;
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  EXPECT_EQ(frontend::TimelineScroll, last - 2);
  // Everything fits again: back to the top.
  VisibleRoundEventCount = 1;
  RoundTimeline.resize(1);
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  EXPECT_EQ(frontend::TimelineScroll, 0u);
}

}  // namespace
