/*
 * Drives the orbit camera without a window: each test reads or builds a camera and compares its
 * public fields and results with values worked out by hand. Tests that call Update hand it an
 * explicit time step, so the outcome does not hang on real time. Position and Frame follow from
 * the target, distance, yaw and pitch, and the view matrix and the projection of points are
 * checked against them.
 */
#include <cmath>

#include "base/camera.h"
#include "support/test_fixture.h"

namespace {

using namespace morricklib;

void ExpectNear(const vector_3& got, const vector_3& want, float tol = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// Update takes its time step by pointer, so a step of zero needs an object with an address.
const float Zero = 0;

TEST(Camera, LevelOrbitAtYawZeroLooksAlongPlusY) {
  camera c(640, 480, vector_3(0, 0, 0), 10, 0, 0, 0.1f, 100);
  c.Update(nullptr, nullptr, &Zero);
  ExpectNear(c.Position, vector_3(0, -10, 0));
  ExpectNear(c.Frame.GetColumn(0), vector_3(1, 0, 0));
  ExpectNear(c.Frame.GetColumn(1), vector_3(0, 0, 1));
  // The third column points backwards, from the target to the eye, because the view looks down its
  // own -Z. Offset runs the other way, target minus position.
  ExpectNear(c.Frame.GetColumn(2), vector_3(0, -1, 0));
  ExpectNear(c.Offset, vector_3(0, 10, 0));
}

TEST(Camera, ViewMatrixTakesTheEyeToTheOrigin) {
  camera c(640, 480, vector_3(1, 2, 3), 7, 0.4f, 0.3f, 0.1f, 100);
  matrix_4x4 view;
  float gl[16];
  c.Update(&view, gl, &Zero);
  const vector_4 eye = view * vector_4(c.Position, 1);
  ExpectNear(eye.XYZ(), vector_3(0, 0, 0));
  const vector_4 target = view * vector_4(c.Target, 1);
  ExpectNear(target.XYZ(), vector_3(0, 0, -7));  // straight ahead, down -Z
  // The float array is filled column by column: row 0 of column 3 sits at 3 x 4 + 0 = 12.
  EXPECT_EQ(gl[12], view.Get(0, 3));
  EXPECT_EQ(view.Get(3, 3), 1.0f);
}

TEST(Camera, RatesAreClampedAndCapped) {
  camera c(640, 480, vector_3(0, 0, 0), 10, 0, 0, 0.1f, 100);
  c.PitchRate = 10;
  // One second at this rate would carry the pitch far past a quarter turn, so the result shows the
  // stop at 90 degrees.
  const float dt = 1;
  c.Update(nullptr, nullptr, &dt);
  EXPECT_NEAR(c.Pitch, DegreesToRadians(90), 1e-6f);
  c.PitchRate = -100;
  c.Update(nullptr, nullptr, &dt);
  EXPECT_NEAR(c.Pitch, DegreesToRadians(-90), 1e-6f);
  c.PitchRate = 0;
  c.ZoomRate = 5;
  for (int i = 0; i < 5; ++i) c.Update(nullptr, nullptr, &dt);
  EXPECT_EQ(c.Distance, 200.0f);
  // MoveSpeed has to follow the distance: 0.3 x 200 = 60 at the cap.
  EXPECT_NEAR(c.MoveSpeed, 0.3f * 200, 1e-3f);
}

TEST(Camera, VelocityMovesTheTargetInCameraAxes) {
  camera c(640, 480, vector_3(0, 0, 0), 10, 0, 0, 0.1f, 100);
  c.Update(nullptr, nullptr, &Zero);
  c.Velocity = vector_3(1, 0, 0);  // right
  const float dt = 0.5f;
  const double before = c.LastTime;
  c.Update(nullptr, nullptr, &dt);
  ExpectNear(c.Target, vector_3(0.5f * 3.0f, 0, 0));  // dt x MoveSpeed (0.3 x 10)
  EXPECT_EQ(c.LastTime, before + 0.5);
}

TEST(Camera, ProjectAndUnproject) {
  camera c(800, 600, vector_3(1, 2, 0.5f), 8.5f, -0.33f, 0.916f, 0.01f, 1000);
  vector_2 screen;
  float depth = 2;
  // No Update has run yet, so Project must work from the state the constructor leaves.
  ASSERT_TRUE(c.Project(c.Target, &screen, &depth));
  EXPECT_NEAR(screen.x, 400, 1e-2f);
  EXPECT_NEAR(screen.y, 300, 1e-2f);
  EXPECT_GT(depth, -1);
  EXPECT_LT(depth, 1);
  // The target mirrored through the eye: as far behind the camera as the target is in front.
  const vector_3 behind = c.Position + (c.Position - c.Target);
  EXPECT_FALSE(c.Project(behind, &screen, &depth));
  EXPECT_TRUE(c.Project(c.Target));

  ExpectNear(c.Unproject(400, 300), c.Target, 1e-4f);
  // A point unprojected at a pixel projects back to that pixel.
  const vector_3 p = c.Unproject(100, 500);
  ASSERT_TRUE(c.Project(p, &screen));
  EXPECT_NEAR(screen.x, 100, 0.05f);
  EXPECT_NEAR(screen.y, 500, 0.05f);
}

TEST(Camera, AnglesFromPositionRoundTrip) {
  struct { float yaw, pitch; } cases[] = {{0, 0}, {-0.33f, 0.916f}, {2.5f, -1.2f}, {-3.0f, 1.5f}, {6.0f, 0.1f}};
  for (const auto& k : cases) {
    camera c(640, 480, vector_3(3, -1, 2), 12, k.yaw, k.pitch, 0.1f, 100);
    c.Update(nullptr, nullptr, &Zero);
    // Wiped so that a match can come only from what SetAnglesFromPosition works out again.
    c.Yaw = c.Pitch = c.Distance = 0;
    c.SetAnglesFromPosition();
    EXPECT_NEAR(c.Pitch, k.pitch, 1e-4f) << k.yaw << "," << k.pitch;
    EXPECT_NEAR(c.Distance, 12, 1e-4f);
    // Yaw comes back within one turn ending at PI / 2, so 6.0 returns as about -0.283. The
    // remainder treats angles a whole turn apart as equal.
    EXPECT_NEAR(std::remainder(c.Yaw - k.yaw, 2 * PI), 0, 1e-4f) << k.yaw << "," << k.pitch;
    EXPECT_GT(c.Yaw, -3 * PI / 2 - 1e-5f);
    EXPECT_LE(c.Yaw, PI / 2 + 1e-5f);
  }
}

TEST(Camera, ProgramCameraStartValues) {
  EXPECT_EQ(Camera.ViewportWidth, 1280);
  EXPECT_EQ(Camera.ViewportHeight, 720);
  EXPECT_NEAR(Camera.FieldOfView, 58.3f * PI / 180, 1e-6f);
  EXPECT_EQ(Camera.Distance, 8.5f);
  EXPECT_NEAR(Camera.MoveSpeed, 0.3f * 8.5f, 1e-6f);
}

}  // namespace
