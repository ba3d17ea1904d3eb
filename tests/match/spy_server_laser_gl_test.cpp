// The sniper's laser as the spy sees it, drawn into a real offscreen context: a red beam across
// the view, nothing through the sniper's own camera, nothing before any direction is known.
#include <GL/glew.h>

#include <vector>

#include "base/camera.h"
#include "match/spy_server.h"
#include "support/gl_context.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

class LaserTest : public VqGLTest {
 protected:
  void SetUp() override {
    VqGLTest::SetUp();
    spy_server::ResetRound();
    saved_level_ = Level;
    Level = &level_;
    saved_mode_ = CameraMode;
    CameraMode = 1;
    Camera.Position = vector_3(0, 0, 5);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-0.1, 0.1, -0.075, 0.075, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.2f, 0.2f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    spy_server::ResetRound();
    Level = saved_level_;
    CameraMode = saved_mode_;
    glEnable(GL_DEPTH_TEST);
    VqGLTest::TearDown();
  }
  // One sample: the sniper stands at x = -1 looking along +x.
  static void Aim() {
    SniperCameraTime = 1.0f;
    SniperCameraPosition = vector_3(-1, 0, 0);
    SniperCameraDirection = vector_3(1, 0, 0);
  }
  static int RedAt(int x, int y) { return ReadPixelsRGBA(x, y, 1, 1)[0]; }
  static int BlueAt(int x, int y) { return ReadPixelsRGBA(x, y, 1, 1)[2]; }

  level level_{nullptr};
  level* saved_level_ = nullptr;
  uint32_t saved_mode_ = 0;
};

TEST_F(LaserTest, BeamAcrossTheView) {
  Aim();
  SpyServerRenderEffects();
  const int cx = TEST_GL_WIDTH / 2, cy = TEST_GL_HEIGHT / 2;
  // Additive red over the grey: red rises, blue stays.
  EXPECT_GT(RedAt(cx, cy), 51 + 60);
  EXPECT_NEAR(BlueAt(cx, cy), 51, 2);
  EXPECT_GT(RedAt(10, cy), 51 + 60);
  // The beam is 14 mm wide: well above it nothing changed.
  EXPECT_NEAR(RedAt(cx, cy + 40), 51, 2);
  // Seen without a hit the beam runs 50 m: still there at the view's right edge.
  EXPECT_GT(RedAt(TEST_GL_WIDTH - 2, cy), 51 + 60);
}

TEST_F(LaserTest, NothingThroughTheSniperCameraOrWithoutADirection) {
  Aim();
  CameraMode = 2;
  SpyServerRenderEffects();
  EXPECT_NEAR(RedAt(TEST_GL_WIDTH / 2, TEST_GL_HEIGHT / 2), 51, 2);
  CameraMode = 1;
  spy_server::ResetRound();
  SpyServerRenderEffects();
  EXPECT_NEAR(RedAt(TEST_GL_WIDTH / 2, TEST_GL_HEIGHT / 2), 51, 2);
}

}  // namespace
