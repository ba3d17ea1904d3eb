// The HUD as the frame draws it: the sound caption ageing away over the frames, and one HUD frame
// of the party (markers, a walk marker, an arc, labels, the headline and a caption) kept as a
// picture in the build folder.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/camera.h"
#include "base/gl/gl_utils.h"
#include "frontend/hud.h"
#include "frontend_fixture.h"
#include "match/peer_link.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/game_init.h"
#include "support/test_fixture.h"

namespace {

using morricklib::matrix_3x3;
using morricklib::vector_3;

vector_3 TestHead(character::character_data* c) { return c->Object->Position + vector_3(0, 0, 1.6f); }

class HudFrameTest : public FrontEndTest {
 protected:
  camera saved_camera = Camera;
  vector_3 (*saved_head)(character::character_data*) = frontend::CharacterHeadPosition;

  void SetUp() override {
    FrontEndTest::SetUp();
    static bool fonts = false;
    if (!fonts) {
      fonts = true;
      LucidaFont40.Init(40, "Lucida Console", false, false);
      LucidaFont25.Init(25, "Lucida Console", false, false);
      ArialBoldFont16.Init(16, "Arial", true, false);
      ArialBoldFont20.Init(20, "Arial", true, false);
    }
    saved_camera = Camera;
    frontend::CharacterHeadPosition = &TestHead;
    SetVisibleSfxText("", 0);
  }
  void TearDown() override {
    object_system::DestroyAllObjects(object_system::flags_filter());
    frontend::CharacterHeadPosition = saved_head;
    Camera = saved_camera;
    SetVisibleSfxText("", 0);
    network::FakeNetwork = false;
    WindowWidth = TEST_GL_WIDTH;
    WindowHeight = TEST_GL_HEIGHT;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    FrontEndTest::TearDown();
  }
  static void LookAtTheParty(int w, int h) { PlaceTestCamera(vector_3(0, 0, 0.8f), 0.6f, 5, w, h); }
  character::character_data* MakeCharacter(const vector_3& at, float facing) {
    object_system::object* o = object_system::CreateObject(true);
    o->Position = at;
    o->Facing = facing;
    return new character::character_data(o);
  }
};

// The brightest red in the band the caption is drawn in (10 pixels up from the bottom).
int CaptionRed() {
  const std::vector<uint8_t> px = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, 60);
  int best = 0;
  for (size_t i = 0; i < px.size(); i += 4) best = std::max(best, int(px[i]));
  return best;
}

TEST_F(HudFrameTest, SoundCaptionFadesOverItsLastThirdOfASecond) {
  LookAtTheParty(TEST_GL_WIDTH, TEST_GL_HEIGHT);
  // The caption pulses red between 0.7 and 1.0; at frame time 0 it is 0.85.
  const int full = int(0.85f * 255);
  struct {
    float dt;
    int red;  // expected brightness over black, 0: not drawn
  } const frames[] = {
      {0.5f, full},                // 0.5 s left: fully opaque
      {0.4f, int(0.3f * 0.85f * 255)},  // 0.1 s left: alpha 0.3
      {0.2f, 0},                   // the last frame fades to nothing
      {0.2f, 0},                   // and then it is gone
  };
  SetVisibleSfxText("*clank*", 1.0f);
  for (const auto& f : frames) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RenderPhase(0, f.dt);
    EXPECT_NEAR(CaptionRed(), f.red, 12) << "after a step of " << f.dt;
  }
  // A new caption replaces the old one at once.
  SetVisibleSfxText("*clank*", 1.0f);
  SetVisibleSfxText("OVERTIME!", 2.0f);
  EXPECT_EQ(VisibleSfxText, "OVERTIME!");
  EXPECT_EQ(VisibleSfxTimer, 2.0f);
}

TEST_F(HudFrameTest, HudFramePicture) {
  constexpr int W = 640, H = 480;
  OffscreenPicture picture(W, H);
  ASSERT_TRUE(picture.ok());
  WindowWidth = W;
  WindowHeight = H;
  glClearColor(0.25f, 0.25f, 0.25f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  LookAtTheParty(W, H);
  GameMode = MODE_SPY;

  // The floor: a grid of one-metre squares.
  glColor3f(0.35f, 0.35f, 0.35f);
  glBegin(GL_LINES);
  for (int i = -4; i <= 4; ++i) {
    glVertex3f(float(i), -4, 0);
    glVertex3f(float(i), 4, 0);
    glVertex3f(-4, float(i), 0);
    glVertex3f(4, float(i), 0);
  }
  glEnd();

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  character::character_data* spy = MakeCharacter(vector_3(-0.9f, 0, 0), 0.4f);
  character::character_data* ambassador = MakeCharacter(vector_3(0.4f, 0.6f, 0), 3.0f);
  character::character_data* agent = MakeCharacter(vector_3(1.3f, -0.4f, 0), -1.0f);
  glColor4f(0, 1, 0, 0.75f);
  frontend::DrawCharacterMarker(spy, 0, 1, 0.6f);  // the spy's action under way, 60 %
  glColor4f(1, 0, 1, 0.8f);
  frontend::DrawCharacterMarker(ambassador, 3, 2, 1.0f);  // a target within reach
  glColor4f(1, 1, 0, 0.5f);
  frontend::DrawCharacterMarker(agent, 2, 1, 1.0f);
  // Where a click would walk the spy: open floor, and a blocked spot.
  glColor4f(0, 1, 0, 0.5f);
  frontend::DrawGroundMarker(vector_3(-0.4f, -1.2f, 0), matrix_3x3(0.8f, 3), 4, 1.0f, 0.36f);
  glColor4f(1, 0, 0, 0.5f);
  frontend::DrawGroundMarker(vector_3(0.6f, -1.4f, 0), matrix_3x3(0.0f, 3), 5, 1.0f, 0.36f);
  glDisable(GL_BLEND);
  // A briefcase's circle and a marked arc.
  const float blue[4] = {0.3f, 0.6f, 1, 1}, orange[4] = {1, 0.6f, 0.1f, 1};
  glLineWidth(3);
  frontend::DrawHighlightArc(vector_3(-1.6f, 1.4f, 0), 0.8f, 0, blue, 0, blue, false, 6.2831853f);
  glLineWidth(1);
  frontend::DrawHighlightArc(vector_3(1.6f, 1.2f, 0), 0.9f, 3.5f, blue, 2.9f, orange, true, 1.6f);

  const float white[3] = {1, 1, 1}, yellow[3] = {1, 1, 0.3f};
  frontend::DrawObjectLabel(ambassador, "Ambassador", 0.7f, white, false);
  frontend::DrawObjectLabel(agent, "Suspected double agent", 0.7f, yellow, false);

  network::FakeNetwork = true;
  const float names[3] = {1, 1, 1}, grey[3] = {0.7f, 0.7f, 0.7f};
  frontend::DrawHeadline(LucidaFont18, names, grey, "Spy mode: ", "vs");
  SetVisibleSfxText("*clink of glasses*", 1.0f);
  RenderPhase(0, 0.1f);
  EXPECT_TRUE(SaveScreenshot((BinaryDir() + "/hud_frame.png").c_str(), 0, 0, W, H, false));

  // Something of each colour made it to the picture.
  const std::vector<uint8_t> px = picture.Read();
  bool green = false, magenta = false, red_text = false;
  for (size_t i = 0; i < px.size(); i += 4) {
    const int r = px[i], g = px[i + 1], b = px[i + 2];
    green |= g > 150 && r < 100 && b < 100;
    magenta |= r > 150 && b > 150 && g < 100;
    red_text |= r > 180 && g < 80 && b < 80 && i / 4 / W < 60;
  }
  EXPECT_TRUE(green);
  EXPECT_TRUE(magenta);
  EXPECT_TRUE(red_text) << "the caption near the bottom";
}

}  // namespace
