// The character chooser on the built content, as a player sees it: the shown guest faces the
// chooser's camera and her face shows between her hair, whatever the 2-D drawing of the previous
// frame (the set-up screens' panels, the results) left of the depth test.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../bench/content_party.h"
#include "base/camera.h"
#include "content_suite_fixture.h"
#include "frontend/chooser.h"
#include "frontend/choosers.h"
#include "frontend/game_states.h"
#include "frontend/hud.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "property/property.h"
#include "shell/game_init.h"
#include "shell/startup.h"
#include "support/test_fixture.h"
#include "world/render.h"

namespace {

constexpr int W = 640, H = 480;

class ChooserFaces : public ContentSuiteTest<W, H> {
 protected:
  void SetUp() override {
    ContentSuiteTest::SetUp();
    if (HasFatalFailure()) return;
    if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB && !HighlightFragmentShader)
      HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");
    WindowWidth = W;
    WindowHeight = H;
    Camera.SetViewport(W, H);
  }
  void TearDown() override {
    frontend::ResetChooser();
    frontend::ResetGameObjects();
    TakeAsserts();  // the chooser's prompt has no button pictures here
    VqAssertTest::TearDown();
  }
};

// The chooser's position of the roster character with this name.
uint32_t PositionOf(const char* name) {
  const uint32_t n = uint32_t(character::LoadedCharacters.size());
  for (uint32_t i = 0; i < n; ++i) {
    const property* p = character::LoadedCharacters[frontend::ShuffledCharacters[i]]->Object->Properties;
    if (strcmp(GetSubPropertyString(p, "name", ""), name) == 0) return i;
  }
  return n;
}

// The colour's hue and saturation, whatever the light: the colour over its largest channel.
vector_3 Chroma(float r, float g, float b) {
  const float m = std::max({r, g, b, 1e-3f});
  return vector_3(r / m, g / m, b / m);
}

TEST_F(ChooserFaces, TheLongHairedWomenShowTheirFacesFromTheFront) {
  frontend::ResetGameObjects();
  character::ResetCharactersForLevel();
  ChooserType = CHOOSER_CHARACTER;
  ASSERT_NE(frontend::SetupChooseCharacters(), nullptr);
  // Their skin and hair as the content's descriptions give them.
  struct {
    const char* name;
    vector_3 skin, hair;
  } const women[] = {{"Josephine", {0.96f, 0.84f, 0.76f}, {0.9f, 0.85f, 0.6f}},
                     {"Delphine", {0.8f, 0.62f, 0.48f}, {0.12f, 0.07f, 0.05f}},
                     {"Lavinia", {0.62f, 0.44f, 0.32f}, {0.45f, 0.2f, 0.1f}}};
  for (const auto& woman : women) {
    const char* name = woman.name;
    SCOPED_TRACE(name);
    ChooserType = CHOOSER_CHARACTER;
    ChooserIndex = PositionOf(name);
    ASSERT_LT(ChooserIndex, character::LoadedCharacters.size());
    for (int frame = 0; frame < 10; ++frame)
      frontend::ChooseCharacter(1.0f / 30, "Choose Spy", nullptr, nullptr, true, true);
    character::character_data* shown = frontend::ChooserCurrentCharacter();
    ASSERT_NE(shown, nullptr);

    // The frame's world, after 2-D drawing that switched the depth test off.
    glViewport(0, 0, W, H);
    glClearColor(0.85f, 0.85f, 0.75f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const float dt = 0;
    glMatrixMode(GL_PROJECTION);
    Camera.LoadProjection();
    glMatrixMode(GL_MODELVIEW);
    Camera.LoadModelView(&dt);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    frontend::SetupSceneLighting();
    RenderObjects(false);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);

    // The middle of the face: a little below the centre of the head, between the eyes and the mouth.
    vector_3 head;
    animation::GetHeadPosition(&head, shown->Object);
    vector_2 at;
    ASSERT_TRUE(Camera.Project(head + vector_3(0, 0.08f, 0.08f), &at));
    const vector_3 skin_chroma = Chroma(woman.skin.x, woman.skin.y, woman.skin.z);
    const vector_3 hair_chroma = Chroma(woman.hair.x, woman.hair.y, woman.hair.z);
    const int x0 = int(at.x) - 3, y0 = int(at.y) - 3;
    std::vector<uint8_t> px(7 * 7 * 4);
    glReadPixels(x0, y0, 7, 7, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int skin_pixels = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      const float r = px[i] / 255.0f, g = px[i + 1] / 255.0f, b = px[i + 2] / 255.0f;
      const vector_3 c = Chroma(r, g, b);
      // Lit skin is never as dark as the darkest hair.
      if ((c - skin_chroma).Length() < (c - hair_chroma).Length() && std::max({r, g, b}) > 0.25f) ++skin_pixels;
    }
    EXPECT_GE(skin_pixels, 7 * 7 * 3 / 4) << "the face is covered";
  }
}

}  // namespace
