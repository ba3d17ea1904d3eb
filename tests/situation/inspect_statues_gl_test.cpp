// The inspect-statues line of the spy's mission list, drawn into a real context and read back:
// one box per statue to inspect, filled for those done; while an inspection runs, a red bar that
// fills with its progress.
#include <GL/glew.h>

#include "situation/inspect_statues.h"
#include "situation/registry.h"
#include "support/gl_context.h"

namespace {

using situations::mission_inspect_statues;

class InspectHudTest : public VqGLTest {
 protected:
  void SetUp() override {
    VqGLTest::SetUp();
    glViewport(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, TEST_GL_WIDTH, 0, TEST_GL_HEIGHT, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.4f, 0.4f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    m().Init();
    m().enabled = 1;
    m().achieved = 0;
  }
  void TearDown() override {
    m().Init();
    m().enabled = 0;
    VqGLTest::TearDown();
  }
  static mission_inspect_statues& m() { return static_cast<mission_inspect_statues&>(situations::InspectStatues); }
  static int Red(int x, int y) { return ReadPixelsRGBA(x, y, 1, 1)[0]; }
  static int Green(int x, int y) { return ReadPixelsRGBA(x, y, 1, 1)[1]; }
};

TEST_F(InspectHudTest, BoxesForTheStatuesToInspect) {
  m().NumRequiredInspections = 3;
  m().InspectedStatueIDs = {7};
  // Row from y 100, 40 high: boxes 12 wide from x 60, one every 20, centred on y 120.
  m().DrawHUD(50, 100, 40);
  EXPECT_NEAR(Red(66, 120), 166, 2);   // done: filled in the dim grey (no spy at a pedestal)
  EXPECT_NEAR(Red(86, 120), 0, 2);     // to do: black
  EXPECT_NEAR(Red(80 - 1, 120), 166, 2);  // its frame
  EXPECT_NEAR(Red(106, 120), 0, 2);
  EXPECT_NEAR(Red(126, 120), 102, 2);  // no fourth box
}

TEST_F(InspectHudTest, ABarFillsWithTheInspection) {
  m().NumRequiredInspections = 3;
  m().InspectingStatueID = 9;
  m().InspectDuration = 4.0f;
  m().InspectTimer = 1.0f;  // three quarters done
  m().DrawHUD(50, 100, 40);
  EXPECT_EQ(Red(75, 120), 255);
  EXPECT_EQ(Green(75, 120), 0);
  EXPECT_NEAR(Red(95, 120), 242, 2);  // the frame shows past the fill
  EXPECT_NEAR(Red(60, 140), 102, 2);  // 16 pixels high only
  m().achieved = 1;
  glClear(GL_COLOR_BUFFER_BIT);
  m().DrawHUD(50, 100, 40);
  EXPECT_NEAR(Red(75, 120), 102, 2);  // nothing once achieved
}

}  // namespace
