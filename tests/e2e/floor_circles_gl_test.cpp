// The spy's floor circles as the frame draws them with the game's object services: a
// conversation group lights up (opaque, with its inner ring) when the spy stands inside it, and
// stays faint while he stands outside, wherever the world's origin is.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/camera.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "object_services.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/render_world.h"
#include "shell/startup.h"
#include "support/gl_context.h"

namespace {

using morricklib::vector_3;

const vector_3 GROUP_CENTRE(1.5f, 0, 0);
constexpr float GROUP_RADIUS = 1.0f;

// A level with one conversation group and the spy; the rest is the game's object services.
struct floor_services : object_game_services {
  character_data* spy = nullptr;
  bool HasLevel() override { return true; }
  character_data* SpyCharacter() override { return spy; }
  float CurrentMatchDuration() override { return 300; }  // a green clock, away from the red rings
  void GetConversationCircles(std::vector<conversation_circle>* out) override {
    conversation_circle c;
    c.centre = GROUP_CENTRE;
    c.radius = GROUP_RADIUS;
    c.inner_radius = 0.6f;
    out->push_back(c);
  }
};

class FloorCircles : public VqGLTest {
 protected:
  floor_services services;
  camera saved_camera = Camera;

  void SetUp() override {
    VqGLTest::SetUp();
    saved_camera = Camera;
    SetGameServices(&services);
    WindowWidth = TEST_GL_WIDTH;
    WindowHeight = TEST_GL_HEIGHT;
    GameState = PRACTICE_SPY;
    GameMode = MODE_SPY;
    ShowWorld = 1;
    SkipWorldThisFrame = 0;
    MouseGroundPoint = vector_3(50, 50, 0);  // the cursor points far from every group
    PlaceTestCamera(GROUP_CENTRE, 1.0f, 5, TEST_GL_WIDTH, TEST_GL_HEIGHT, false);
  }
  void TearDown() override {
    object_system::DestroyAllObjects(object_system::flags_filter());
    GameState = MAIN_MENU;
    GameMode = MODE_NONE;
    SetGameServices(nullptr);
    Camera = saved_camera;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    VqGLTest::TearDown();
  }
  // The brightest red of the rings drawn over black.
  static int RingRed() {
    const std::vector<uint8_t> px = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    int best = 0;
    for (size_t i = 0; i < px.size(); i += 4)
      if (px[i + 1] < 60 && px[i + 2] < 60) best = std::max(best, int(px[i]));
    return best;
  }
};

TEST_F(FloorCircles, GroupLightsUpWhenTheSpyStandsInIt) {
  object_system::object* o = object_system::CreateObject(true);
  services.spy = new character::character_data(o);
  const struct {
    const char* where;
    vector_3 at;
    bool near;
  } cases[] = {
      {"inside, off the centre", vector_3(2.2f, 0.4f, 0), true},
      {"inside, at the centre", GROUP_CENTRE, true},
      {"outside, by the origin", vector_3(-0.2f, 0, 0), false},
      {"outside, beyond the group", vector_3(3.0f, 0, 0), false},
  };
  for (const auto& c : cases) {
    o->Position = c.at;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RenderPhase(0, 0);
    // Opaque red when near; a quarter of it over black otherwise.
    if (c.near)
      EXPECT_GT(RingRed(), 230) << c.where;
    else
      EXPECT_NEAR(RingRed(), 64, 12) << c.where;
  }
}

}  // namespace
