// Characters of the package drawn mid-walk the way the game draws them: the object system builds
// each model with every mesh and its textures, the walk clip poses it, the cached model path skins
// it into its vertex store and draws that with the highlight program of the package. The picture
// goes to $VQ_WALK_PNG when that is set, for a person to look at.
#include <GL/glew.h>
#include <GL/glu.h>

#include <cstdlib>

#include "base/gl/gl_utils.h"
#include "base/image/image.h"
#include "content_test_support.h"
#include "support/gl_context.h"

namespace {

class ContentWalkTest : public PackageSuite<VqGLTest> {
 protected:

  // Draws one character at x along the row, facing the camera side, at the walk's phase.
  void DrawCharacter(const std::string& description, float x, float phase, uint8_t id) {
    std::unique_ptr<ContentTest::character> c =
        ContentTest::LoadCharacter(description, {"content/animations/characters/walk/walk-01.caf"}, true);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->model->getMixer()->blendCycle(0, 1.0f, 0.0f, 0));
    c->model->update(c->core->getCoreAnimation(0)->getDuration() * phase, nullptr);
    animation::UpdateCachedRigModel(c->model);
    const float tint[4] = {1, 1, 1, 1};
    glPushMatrix();
    glTranslatef(x, 0, 0);
    animation::RenderCachedRigModel(c->model, id, tint, 0.0f, nullptr);
    glPopMatrix();
    for (int i = 0; i < c->core->getCoreMaterialCount(); ++i) {
      const GLuint texture = GLuint(c->core->getCoreMaterial(i)->getMapUserData(0));
      glDeleteTextures(1, &texture);
    }
  }
};

TEST_F(ContentWalkTest, CharactersMidWalkCoverTheirPartOfThePicture) {
  const std::vector<std::string> files = {"content/characters/beatrix.prop", "content/characters/ambrose.prop",
                                          "content/characters/waiter.prop"};
  glClearColor(0.55f, 0.6f, 0.68f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(30.0, double(TEST_GL_WIDTH) / TEST_GL_HEIGHT, 0.1, 30.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // From the front and to the right, a little above head height: z is up, the people face +y.
  gluLookAt(3.2, 5.6, 1.9, 0, 0, 0.9, 0, 0, 1);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  const GLfloat light[] = {0.4f, 0.8f, 1.0f, 0.0f}, ambient[] = {0.35f, 0.35f, 0.35f, 1}, white[] = {1, 1, 1, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glEnable(GL_COLOR_MATERIAL);
  glColor3f(1, 1, 1);
  // A floor to stand on.
  glDisable(GL_LIGHTING);
  glColor3f(0.45f, 0.36f, 0.28f);
  glBegin(GL_QUADS);
  glVertex3f(-4, -3, 0);
  glVertex3f(4, -3, 0);
  glVertex3f(4, 3, 0);
  glVertex3f(-4, 3, 0);
  glEnd();
  glColor3f(1, 1, 1);
  glEnable(GL_LIGHTING);
  const float xs[] = {-0.9f, 0.0f, 0.9f}, phases[] = {0.25f, 0.5f, 0.75f};
  glEnable(GL_TEXTURE_2D);
  uint32_t program = 0;
  if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB) {
    program = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");
    ASSERT_NE(program, 0u);
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
  }
  for (size_t i = 0; i < files.size(); ++i) DrawCharacter(files[i], xs[i], phases[i], uint8_t(i));
  if (program) {
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    glDeleteProgramsARB(1, &program);
  }
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  const std::vector<uint8_t> rgba = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
  // Each third of the picture shows a person: pixels that are neither sky nor floor.
  int covered[3] = {0, 0, 0};
  for (int y = 0; y < TEST_GL_HEIGHT; ++y)
    for (int x = 0; x < TEST_GL_WIDTH; ++x) {
      const uint8_t* p = &rgba[size_t(y * TEST_GL_WIDTH + x) * 4];
      const bool sky = std::abs(p[0] - 140) < 6 && std::abs(p[1] - 153) < 6 && std::abs(p[2] - 173) < 6;
      const bool floor = std::abs(p[0] - 115) < 6 && std::abs(p[1] - 92) < 6 && std::abs(p[2] - 71) < 6;
      if (!sky && !floor) ++covered[std::min(2, x * 3 / TEST_GL_WIDTH)];
    }
  for (int third = 0; third < 3; ++third) EXPECT_GT(covered[third], 600) << "third " << third;

  if (const char* out = getenv("VQ_WALK_PNG")) {
    image img(TEST_GL_WIDTH, TEST_GL_HEIGHT, 3, true);
    img.top_down = false;
    for (int y = 0; y < TEST_GL_HEIGHT; ++y)
      for (int x = 0; x < TEST_GL_WIDTH; ++x)
        for (int c = 0; c < 3; ++c)
          img.Pixel(uint32_t(x), uint32_t(y), uint32_t(c), false) = rgba[size_t(y * TEST_GL_WIDTH + x) * 4 + size_t(2 - c)];
    EXPECT_TRUE(SaveImageByExtension(out, img));
  }
}

}  // namespace
