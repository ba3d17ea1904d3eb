// The action panel drawn into a real offscreen context and read back: the bar, its window, green
// zone and marker in both palettes, the fade-in, the result flashes and the white fade-out, and
// the panel's shadow behind offered actions.
#include <GL/glew.h>

#include <cmath>

#include "match/player_control.h"
#include "shell/game_init.h"
#include "situation/registry.h"
#include "support/gl_context.h"

using namespace player_control;

namespace {

struct rgb {
  int r, g, b;
};

class ActionPanelTest : public VqGLTest {
 protected:
  void SetUp() override {
    VqGLTest::SetUp();
    Reset();
    glClearColor(0.4f, 0.4f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    Reset();
    Settings.use_alternate_actiontest_bar = 0;
    VqGLTest::TearDown();
  }
  static void Reset() {
    PlayerControl.Reset();
    ATPTime = ATPResultsTime = 0;
    ATPCachedActionTestResult = 0;
    ATPCachedFocus = nullptr;
    ATPCachedDescription = nullptr;
    ATPCachedWidth = 0;
  }
  // A running test on the Spy set: window from 0.2 to 0.4 of the bar, green zone at its middle.
  static void Testing(float t) {
    PlayerControl.Focus = &PlayerControl.Spy;
    PlayerControl.Spy.Owner = &situations::BugAmbassador;
    PlayerControl.Spy.ActionTestResult = TESTING;
    ATPCachedDescription = "Plant bug";
    ATPTime = t;
    ATPWindowStart = 0.2f;
    ATPGreenStart = 0.5f;
    ATPResultsTime = float(3 * M_PI / 50);  // the green zone's pulse at its low point
  }
  static void Result(int32_t result, float since) {
    Testing(1.0f);
    PlayerControl.Spy.ActionTestResult = result;
    PlayerControl.Focus = nullptr;
    ATPCachedActionTestResult = result;
    ATPCachedFocus = &PlayerControl.Spy;
    ATPResultsTime = since;
  }
  static rgb At(float bar_x, float y = BAR_BOTTOM + 2) {
    const int x = int((TEST_GL_WIDTH - BAR_WIDTH) / 2 + bar_x);
    std::vector<uint8_t> p = ReadPixelsRGBA(x, int(y), 1, 1);
    return {p[0], p[1], p[2]};
  }
  static void Near(rgb got, rgb want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 3) << what;
    EXPECT_NEAR(got.g, want.g, 3) << what;
    EXPECT_NEAR(got.b, want.b, 3) << what;
  }
};

}  // namespace

TEST_F(ActionPanelTest, BarWindowGreenZoneAndMarkerInBothPalettes) {
  const struct {
    uint8_t palette;
    rgb bar, green;
  } cases[] = {{0, {179, 26, 26}, {0, 255, 0}}, {1, {26, 26, 179}, {0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.palette));
    glClear(GL_COLOR_BUFFER_BIT);
    Settings.use_alternate_actiontest_bar = c.palette;
    Testing(0.5f);  // faded in; the marker at q = 0.242
    PlayerControl.Draw(0.016f);
    Near(At(10), c.bar, "bar");
    Near(At(195), c.bar, "bar's right end");
    Near(At(70), {230, 230, 230}, "window");
    Near(At(62), c.green, "green zone");
    Near(At(48), {255, 255, 255}, "marker");
    // Nothing outside the bar's ends.
    const rgb outside = At(-20);
    EXPECT_LT(outside.r, 110);
    EXPECT_NEAR(outside.r, outside.b, 2);
  }
}

TEST_F(ActionPanelTest, GreyBeforeTheFadeInAndMarkerGreenInTheZone) {
  Testing(0);
  PlayerControl.Draw(0);
  Near(At(10), {128, 128, 128}, "bar");
  Near(At(70), {128, 128, 128}, "window");
  // Over the green zone the marker is drawn green.
  glClear(GL_COLOR_BUFFER_BIT);
  Testing(0.5f);
  ATPGreenStart = 0.1f;  // the zone from 44 to 49 px, the marker at 47 to 50
  PlayerControl.Draw(0);
  Near(At(48), {0, 255, 0}, "marker in the zone");
}

TEST_F(ActionPanelTest, ResultFlashesAndTheWhiteFadeOut) {
  const struct {
    int32_t result;
    float since;
    rgb centre;
    const char* what;
  } cases[] = {
      {RESULT_RED, 0.15f, {255, 0, 0}, "red flash at its widest"},
      {RESULT_GREEN, 0.15f, {0, 255, 0}, "green flash"},
      {RESULT_WHITE, 0.0f, {230, 230, 230}, "white result: the bar as it was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    glClear(GL_COLOR_BUFFER_BIT);
    Result(c.result, c.since);
    PlayerControl.Draw(0);
    Near(At(70), c.centre, c.what);
    if (c.result != RESULT_WHITE) Near(At(10, BAR_BOTTOM + 8), c.centre, "the flash reaches above the bar");
  }
  // Half a second after a white result the bar has faded out and the display is over.
  glClear(GL_COLOR_BUFFER_BIT);
  Result(RESULT_WHITE, 0.5f);
  PlayerControl.Draw(0);
  EXPECT_LT(At(10).r, 110);
  PlayerControl.Draw(0);
  glClear(GL_COLOR_BUFFER_BIT);
  ATPResultsTime = 0.51f;
  PlayerControl.Draw(0);
  EXPECT_EQ(ATPCachedActionTestResult, 0);
  EXPECT_EQ(ATPCachedDescription, nullptr);
}

TEST_F(ActionPanelTest, OfferedActionsStandOnAShadow) {
  const rgb clear = At(100, 60);
  PlayerControl.Draw(0);
  Near(At(100, 60), clear, "nothing offered: nothing drawn");

  PlayerControl.AddSpyAction(&situations::BugAmbassador, "Plant bug", true, 1);
  PlayerControl.AddNormalAction(&situations::Drinks, "Sip drink", false, 1);
  PlayerControl.AddNormalAction(&situations::Drinks, "Gulp drink", false, 2);
  PlayerControl.UpdateActions(0);
  PlayerControl.Draw(0.016f);
  EXPECT_LT(At(100, 50).r, clear.r - 20) << "shadow under the rows";
  EXPECT_GE(ATPCachedWidth, 204.0f);
  Near(At(-40, 5), clear, "far corner untouched");
}
