// The sniper's track camera (travel, zoom steps, aiming, the normalised form) and the spy's orbit.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/camera.h"
#include "base/gl/simple_mesh.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/world_services.h"
#include "world_test_support.h"

namespace {

constexpr float PI = 3.14159265358979f;
float Rad(float d) { return d / 180.0f * PI; }

class SniperCameraTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ResetSniperCamera();
    saved_camera_ = Camera;
  }
  void TearDown() override {
    Level = nullptr;
    Camera = saved_camera_;
    ResetSpyCamera();  // as a round starts: the next spy camera begins at its first frame
    WorldTest::TearDown();
  }
  // A straight track along x of the given length (two waypoints), or a single point.
  level* Track(float length, bool closed) {
    l_ = std::make_unique<level>(nullptr);
    SniperCameraWaypoint a, b;
    a.Position = vector_3(0, -10, 2);
    a.Target = vector_3(0, 0, 1);
    b.Position = vector_3(length, -10, 2);
    b.Target = vector_3(length, 0, 1);
    b.Distance = length;
    l_->Waypoints = {a, b};
    l_->ClosedTrack = closed;
    Level = l_.get();
    return l_.get();
  }
  static sniper_camera_input Keys() {
    sniper_camera_input in;
    in.control = in.keys = in.mouse_keyboard = true;
    return in;
  }
  std::unique_ptr<level> l_;
  camera saved_camera_ = Camera;
};

TEST_F(SniperCameraTest, TrackEndsWrapOnAClosedTrackAndStopOnAnOpenOne) {
  const struct {
    bool closed;
    float start, move;  // metres, negative backwards
    float expected;
  } cases[] = {
      {true, 0.2f, -0.5f, 9.69999f},
      {true, 9.9f, 0.2f, 0.10001f},
      {false, 0.2f, -0.5f, 0.0f},
      {false, 9.9f, 0.2f, 9.99999f},
  };
  for (const auto& c : cases) {
    level* l = Track(10, c.closed);
    l->SpeedScale = 1.0f;
    ResetSniperCamera();
    SniperCameraTrackDistance = c.start;
    sniper_camera_input in = Keys();
    in.shift = true;  // aiming travels at 0.9 m/s
    (c.move < 0 ? in.left : in.right) = true;
    SimulateSniperCameraWith(std::fabs(c.move) / 0.9f, in);
    EXPECT_NEAR(SniperCameraTrackDistance, c.expected, 1e-4f) << c.closed << " " << c.start << " " << c.move;
  }
}

// The pitch axis must lie across the line of sight. On a level's own track it does; kilometres
// out, rounding tips it, and the sanity checks report that (both ways of turning).
TEST_F(SniperCameraTest, PitchAxisChecksReportATrackFarOut) {
  for (bool zyaw : {false, true}) {
    for (bool far : {false, true}) {
      level* l = Track(40, false);
      l->ZYaw = zyaw;
      if (far) l->Waypoints[0].Position = vector_3(3001.3f, -7003.7f, 21.1f);
      for (float yaw : {-1.0f, 0.0f, 0.7f})
        for (float pitch : {-0.4f, 0.3f}) {
          SniperCameraYaw = yaw, SniperCameraPitch = pitch;
          for (float d = 0; d <= 40; d += 3.3f) {
            SniperCameraTrackDistance = d;
            SimulateSniperCameraWith(0.1f, sniper_camera_input());
          }
        }
      const std::vector<std::string> asserts = TakeAsserts();
      EXPECT_EQ(asserts.empty(), !far) << zyaw << far;
      for (const std::string& a : asserts) EXPECT_NE(a.find("DotProduct("), std::string::npos) << a;
    }
  }
}

TEST_F(SniperCameraTest, ZeroLengthTrackStaysAtItsPoint) {
  level* l = Track(0, true);
  sniper_camera_input in = Keys();
  in.right = true;
  SimulateSniperCameraWith(1.0f, in);
  EXPECT_EQ(SniperCameraTrackDistance, 0.0f);
  EXPECT_FALSE(std::isnan(Camera.Position.x));
  EXPECT_EQ(GetNormalizedSniperCamera().x, 0.0f);
  (void)l;
}

TEST_F(SniperCameraTest, TravelSpeedDependsOnModeAndStep) {
  const struct {
    bool aiming;
    uint32_t spotting_step;
    float speed;
  } cases[] = {{false, 0, 4.57f}, {false, 1, 0.9f}, {true, 0, 0.9f}};
  for (const auto& c : cases) {
    level* l = Track(100, false);
    l->SpeedScale = 2.0f;
    ResetSniperCamera();
    SniperCameraZoomIndex[1] = c.spotting_step;
    sniper_camera_input in = Keys();
    in.shift = c.aiming;
    in.right = true;
    SimulateSniperCameraWith(1.0f, in);
    EXPECT_NEAR(SniperCameraTrackDistance, 2.0f * c.speed, 1e-4f) << c.aiming << c.spotting_step;
  }
}

// Holding a zoom input steps at once and every 0.75 s; the wheel wins a frame and stops the timers.
TEST_F(SniperCameraTest, ZoomTimers) {
  Track(10, false);
  const float dt = 0.25f;
  const struct {
    int input;     // timer index held, -1 none
    float wheel;
    uint32_t step; // spotting step after the frame
    float timer;   // that input's timer after the frame
  } frames[] = {
      {3, 0, 1, 0.25f},   // Up: at once
      {3, 0, 1, 0.5f},
      {3, 0, 2, 0.75f},   // the timer reaches 0.75 s
      {3, 1, 2, 0.75f},   // wheel in this frame: the timer holds its value, already at step 2
      {3, -1, 1, 0.75f},  // wheel out
      {3, 0, 1, 1.0f},
      {3, 0, 1, 1.25f},
      {3, 0, 2, 1.5f},    // and 1.5 s
      {-1, 0, 2, 0.0f},   // let go: the timer clears
      {1, 0, 1, 0.25f},   // Down: out at once
  };
  int frame = 0;
  for (const auto& f : frames) {
    sniper_camera_input in = Keys();
    if (f.input >= 0) in.zoom_held[f.input] = true;
    in.wheel = f.wheel;
    SimulateSniperCameraWith(dt, in);
    EXPECT_EQ(SniperCameraZoomIndex[1], f.step) << "frame " << frame;
    EXPECT_FLOAT_EQ(SniperCameraKeyVelocities[f.input >= 0 ? f.input : 3], f.timer) << "frame " << frame;
    ++frame;
  }
}

TEST_F(SniperCameraTest, ZoomTableSteps) {
  const struct {
    uint32_t mode;
    bool newfov;
    uint32_t step;
    float degrees, turn;
  } rows[] = {{0, false, 0, 22, 0.05f}, {0, true, 2, 2.0f, 0.00325f}, {1, false, 0, 70, 0.1f},
              {1, true, 1, 8.9f, 0.025f}, {1, false, 2, 10, 0.05f}};
  for (const auto& r : rows) {
    const sniper_zoom z = SniperZoom(r.mode, r.newfov, r.step);
    EXPECT_NEAR(z.fov, Rad(r.degrees), 1e-6f);
    EXPECT_FLOAT_EQ(z.turn, r.turn);
  }
}

TEST_F(SniperCameraTest, ShiftAimsAndThePadToggleLatches) {
  Track(10, false);
  sniper_camera_input in = Keys();
  in.shift = true;
  SimulateSniperCameraWith(0.1f, in);
  EXPECT_EQ(SniperCameraMode, 0u);
  EXPECT_EQ(SniperAiming, 1);
  in.shift = false;
  SimulateSniperCameraWith(0.1f, in);
  EXPECT_EQ(SniperCameraMode, 1u);
  EXPECT_EQ(SniperAiming, 0);
  sniper_camera_input pad;
  pad.control = pad.keys = pad.pad = true;
  pad.pad_toggle = true;
  SimulateSniperCameraWith(0.1f, pad);
  EXPECT_EQ(SniperAimLatched, 1);
  SimulateSniperCameraWith(0.1f, in);  // keyboard, Shift up: still aiming
  EXPECT_EQ(SniperCameraMode, 0u);
  in.shift = true;
  SimulateSniperCameraWith(0.1f, in);
  in.shift = false;
  SimulateSniperCameraWith(0.1f, in);
  EXPECT_EQ(SniperCameraMode, 1u);
}

TEST_F(SniperCameraTest, NormalisedFormRoundTripsAndYawLimitsComeFromTheLevel) {
  const struct {
    bool newfov, yawminmax;
    float dist, pitch_deg, yaw_deg;
  } cases[] = {{false, false, 3.5f, -20, 45}, {true, false, 7.25f, 12, -24}, {true, true, 1, 0, 39},
               {false, true, 0, -30, -10}};
  for (const auto& c : cases) {
    level* l = Track(10, false);
    l->NewFOV = c.newfov;
    l->YawMinMax = c.yawminmax;
    l->YawMin = Rad(-10);
    l->YawMax = Rad(40);
    SniperCameraTrackDistance = c.dist;
    SniperCameraPitch = Rad(c.pitch_deg);
    SniperCameraYaw = Rad(c.yaw_deg);
    const vector_3 n = GetNormalizedSniperCamera();
    const vector_3 back = DenormalizeSniperCamera(n.x, n.y, n.z);
    EXPECT_NEAR(back.x, c.dist, 1e-5f);
    EXPECT_NEAR(back.y, Rad(c.pitch_deg), 1e-5f);
    EXPECT_NEAR(back.z, Rad(c.yaw_deg), 1e-5f);
  }
  // Turning hard right stops at the level's own limit whatever NewFOV says.
  for (bool newfov : {false, true}) {
    level* l = Track(10, false);
    l->NewFOV = newfov;
    l->YawMinMax = 1;
    l->YawMin = Rad(-10);
    l->YawMax = Rad(40);
    ResetSniperCamera();
    sniper_camera_input in = Keys();
    in.mouse_move = vector_2(-100000, 0);
    SimulateSniperCameraWith(0.1f, in);
    EXPECT_NEAR(SniperCameraYaw, Rad(40), 1e-6f);
    in.mouse_move = vector_2(100000, 0);
    SimulateSniperCameraWith(0.1f, in);
    EXPECT_NEAR(SniperCameraYaw, Rad(-10), 1e-6f);
  }
}

TEST_F(SniperCameraTest, SpyCameraTurnsAndClampsAroundTheSpy) {
  Level = nullptr;
  object_system::object* spy = object_system::CreateObject(true);
  spy->Position = vector_3(2, 3, 0);
  Camera.Yaw = 1.0f;
  Camera.Pitch = Rad(30);
  spy_camera_input in;
  in.control = in.mouse_keyboard = true;
  in.mouse_move = vector_2(100, 0);
  // No spy: nothing moves.
  SimulateSpyCameraWith(0.1f, in, 0);
  EXPECT_EQ(Camera.Yaw, 1.0f);
  SimulateSpyCameraWith(0.1f, in, spy->ID);
  EXPECT_NEAR(Camera.Yaw, 1.0f - 0.2618f, 1e-4f);
  EXPECT_EQ(Camera.Distance, 3.0f);
  in.mouse_move = vector_2(0, 100000);
  SimulateSpyCameraWith(0.1f, in, spy->ID);
  EXPECT_NEAR(Camera.Pitch, Rad(60), 1e-6f);
  in = spy_camera_input();
  in.control = in.pad = true;
  in.right_stick = vector_2(0, 1);
  Camera.Pitch = Rad(11);
  SimulateSpyCameraWith(0.01f, in, spy->ID);
  EXPECT_NEAR(Camera.Pitch, Rad(10.2f), 1e-5f);
  SimulateSpyCameraWith(0.01f, in, spy->ID);
  EXPECT_NEAR(Camera.Pitch, Rad(10), 1e-6f);
}

// A bookcase between the camera and the spy fades to 0.3 in 0.28 s and back when it stops hiding
// him; a plant in the same place never fades.
TEST_F(SniperCameraTest, OccludersBetweenCameraAndSpyFade) {
  level l(nullptr);
  Level = &l;
  object_system::object* spy = object_system::CreateObject(true);
  spy->Position = vector_3(0, 0, 0);
  const std::string wall = "content/" + Mesh("wall", world_test::BoxObj({{{-1, -2.1f, 0}, {1, -1.9f, 3}}}));
  struct occluder {
    uint32_t type;
    object_system::object* o;
    mesh::mesh_child* child;
  };
  std::vector<occluder> occluders;
  for (uint32_t type : {1u /* bookcase */, 6u /* a plant */}) {
    object_system::object* o = object_system::CreateObject(true);
    o->Type = type;
    auto* mc = new mesh::mesh_container(o);
    auto* sm = new morricklib::simple_mesh();
    sm->StaticData = GetSimpleMeshStaticData(wall.c_str(), nullptr);
    ASSERT_GT(sm->StaticData->TriangleCount(), 0u);
    mc->Meshes.push_back(new mesh::mesh_child(sm));
    occluders.push_back({type, o, mc->Meshes.back()});
  }
  spy_camera_input still;
  auto frame = [&](const vector_3& eye, float dt) {
    Camera.Position = eye;
    SimulateSpyCameraWith(dt, still, spy->ID);
    UpdateObjects(dt, false, false);
  };
  frame(vector_3(0, -4, 1.5f), 0.0f);
  EXPECT_NEAR(occluders[0].child->fade_duration, 0.28f, 1e-5f);
  EXPECT_EQ(occluders[0].child->fade_end, 0.3f);
  for (int i = 0; i < 10; ++i) frame(vector_3(0, -4, 1.5f), 0.03f);
  EXPECT_NEAR(mesh::FadeValue(*occluders[0].child, occluders[0].child->fade_elapsed), 0.3f, 1e-4f);
  EXPECT_TRUE(occluders[0].o->Flags & object_system::object::TRANSLUCENT);
  // The plant never fades.
  EXPECT_EQ(occluders[1].child->fade_duration, 0.0f);
  EXPECT_FALSE(occluders[1].o->Flags & object_system::object::TRANSLUCENT);
  // The camera on the spy's side of the bookcase: it fades back to full.
  frame(vector_3(0, -1, 1.5f), 0.0f);
  EXPECT_EQ(occluders[0].child->fade_end, 1.0f);
  EXPECT_NEAR(occluders[0].child->fade_duration, 0.28f, 1e-4f);
  Level = nullptr;
}

// The level's meshes fade to 0.1; one that cannot be picked only when it is the sniper's glass.
TEST_F(SniperCameraTest, TheUnpickableGlassStillFadesForTheSpy) {
  level l(nullptr);
  Level = &l;
  object_system::object* spy = object_system::CreateObject(true);
  spy->Position = vector_3(0, 0, 0);
  const std::string wall = "content/" + Mesh("glass", world_test::BoxObj({{{-1, -2.1f, 0}, {1, -1.9f, 3}}}));
  object_system::object* map = object_system::CreateObject(true);
  map->Type = 9;
  auto* mc = new mesh::mesh_container(map);
  std::vector<property*> hints;
  for (const char* hint : {"sniperalpha", "none"}) {
    auto* sm = new morricklib::simple_mesh();
    sm->StaticData = GetSimpleMeshStaticData(wall.c_str(), nullptr);
    sm->Pickable = false;
    mc->Meshes.push_back(new mesh::mesh_child(sm));
    hints.push_back(CreateProperty(SubGroupProp, "mesh", nullptr, false, nullptr));
    SetSubPropertyString(hints.back(), "RenderHint", hint);
    mc->Meshes.back()->SubProperty = hints.back();
  }
  Camera.Position = vector_3(0, -4, 1.5f);
  SimulateSpyCameraWith(0.0f, spy_camera_input(), spy->ID);
  EXPECT_EQ(mc->Meshes[0]->fade_end, 0.1f);
  EXPECT_NEAR(mc->Meshes[0]->fade_duration, 0.36f, 1e-5f);
  EXPECT_EQ(mc->Meshes[1]->fade_duration, 0.0f);
  for (mesh::mesh_child* c : mc->Meshes) c->SubProperty = nullptr;
  for (property* p : hints) DestroyProperty(p);
  Level = nullptr;
}

}  // namespace
