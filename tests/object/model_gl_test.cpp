// Drawing the cached model offscreen: highlight colour, stencil ids and the outline; loading the
// skins of a model's materials.
#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "animation_fixture.h"
#include "base/fileutils.h"
#include "base/gl/gl_utils.h"
#include "base/image/image.h"
#include "skeletal/corematerial.h"
#include "support/gl_context.h"

using namespace anim_test;

namespace {

// Alpha is left out, so two pixels that differ only in alpha compare equal.
struct pixel {
  uint8_t r, g, b;
  bool operator==(const pixel& o) const { return r == o.r && g == o.g && b == o.b; }
};
// The casts make a failed check print numbers such as 255,128,64; a uint8_t would be streamed as a
// character.
std::ostream& operator<<(std::ostream& s, const pixel& p) {
  return s << int(p.r) << "," << int(p.g) << "," << int(p.b);
}

pixel ColourAt(int x, int y) {
  const std::vector<uint8_t> p = ReadPixelsRGBA(x, y, 1, 1);
  return {p[0], p[1], p[2]};
}

// s starts at 0 and a GL call that raises an error writes nothing, so a result of 0 can mean a
// failed read as well as an unmarked pixel. The error check in TearDown tells the two apart.
int StencilAt(int x, int y) {
  uint8_t s = 0;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
  return s;
}

// Pixels of the 320 x 240 target: the body square spans x 96-224 and y 72-168.
constexpr int CX = 160, CY = 120, OUTSIDE_RIGHT = 225, FAR = 10;

}  // namespace

// Gives the tests a cleared target, a fixed view and a character ready to draw. World x and y from
// -1 to 1 fill the target, so world 0.4 lands at x = 160 + 0.4 * 160 = 224 and y = 120 + 0.4 * 120
// = 168, the body square's upper right corner.
class ModelGLTest : public AnimationTest {
 protected:
  void SetUp() override {
    AnimationTest::SetUp();
    std::string error;
    // The GL calls below need a current context. If this fails, the test body is skipped but
    // TearDown still runs, with am still null.
    ASSERT_TRUE(EnsureTestGLContext(&error)) << error;
    glViewport(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // Black and stencil 0 are what the tests expect to read back where nothing was drawn.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // glGetError hands back one recorded error per call, so it is repeated until none is left;
    // otherwise an older error would be blamed on the test.
    while (glGetError() != GL_NO_ERROR) {
    }
    am = MakeCharacter();
    // A model has no vertex store until its first update, so this has to come before any drawing.
    animation::UpdateCachedRigModel(am->model);
  }
  void TearDown() override {
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    // Reports GL errors raised in the body, also for tests that don't ask for them.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    AnimationTest::TearDown();
  }
  animation::animated_model* am = nullptr;
};

// The highlight program as the world binds it: the colour is local parameter 0.
GLuint BindHighlightProgram() {
  // Creates and binds the program but does not enable it, since the drawing is expected to switch
  // fragment programs on and off itself. The program string goes to whichever program is bound, so
  // the bind comes first. The caller deletes the program.
  GLuint program = 0;
  glGenProgramsARB(1, &program);
  glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
  const std::string text = "!!ARBfp1.0\nMOV result.color, program.local[0];\nEND\n";
  glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.c_str());
  return program;
}

TEST_F(ModelGLTest, ArbHighlightStencilIdsAndOutline) {
  ASSERT_EQ(animation::GetHighlightPath(), animation::HIGHLIGHT_ARB);
  GLuint program = BindHighlightProgram();
  // A program text the driver rejects shows up here as a GL error, before any pixel is compared.
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // As bytes this is 255, 0.5 * 255 = 127.5 rounded to 128, and 0.25 * 255 = 63.75 rounded to 64.
  const float hc[4] = {1, 0.5f, 0.25f, 1};
  const float green[3] = {0, 1, 0};
  // The stencil gets id + 1, which keeps 0 for pixels without a character: 7 gives 8, and 254
  // gives 255, the most 8 bits hold. With an outline width of 0 the edge pixel keeps the clear
  // colour.
  struct {
    uint8_t id;
    float outline;
    int stencil;
    pixel edge;
  } cases[] = {{7, 0.05f, 8, {0, 255, 0}}, {254, 0.0f, 255, {0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.id));
    // Without this the 8s and the green ring of the first case would still be there in the second.
    // Depth can stay, as the depth test is off.
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    animation::RenderCachedRigModel(am->model, c.id, hc, c.outline, green);
    EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(ColourAt(CX, CY), (pixel{255, 128, 64}));
    EXPECT_EQ(StencilAt(CX, CY), c.stencil);
    EXPECT_EQ(StencilAt(FAR, FAR), 0);
    // The outline rings the silhouette where the character is not, and marks no id.
    EXPECT_EQ(ColourAt(OUTSIDE_RIGHT, CY), c.edge);
    EXPECT_EQ(StencilAt(OUTSIDE_RIGHT, CY), 0);
    // The second mesh draws from its own vertices.
    EXPECT_EQ(StencilAt(272, 120), c.stencil);
  }
  EXPECT_TRUE(TakeAsserts().empty());
  // Id 255 would need stencil value 256, which 8 bits cannot hold, so the drawing must raise its
  // check.
  animation::RenderCachedRigModel(am->model, 255, hc, 0, green);
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"id < 255"}));
  glDeleteProgramsARB(1, &program);
}

// Drawing (outline included) leaves the caller's vertex arrays as they were: which are on, and
// where each points.
TEST_F(ModelGLTest, CallersArraysSurviveTheDrawing) {
  GLuint program = BindHighlightProgram();
  // The pointers only have to be told apart, so they are set one float apart into the same array.
  const float mine[64] = {};
  glVertexPointer(3, GL_FLOAT, 0, mine);
  glNormalPointer(GL_FLOAT, 0, mine + 1);
  glTexCoordPointer(2, GL_FLOAT, 0, mine + 2);
  // One array on and two off: drawing code that simply left them all on or all off would fail the
  // checks below.
  glEnableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const float hc[4] = {1, 1, 1, 1};
  // The outline width is above 0 so that the outline pass runs too, here with no outline colour
  // given.
  animation::RenderCachedRigModel(am->model, 3, hc, 0.05f, nullptr);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  const struct {
    GLenum name;
    const void* expected;
  } pointers[] = {{GL_VERTEX_ARRAY_POINTER, mine},
                  {GL_NORMAL_ARRAY_POINTER, mine + 1},
                  {GL_TEXTURE_COORD_ARRAY_POINTER, mine + 2}};
  for (const auto& p : pointers) {
    void* got = nullptr;
    glGetPointerv(p.name, &got);
    EXPECT_EQ(got, p.expected) << std::hex << p.name;
  }
  // The vertex pointer still refers to a local array, so the array must be off before the test
  // returns.
  glDisableClientState(GL_VERTEX_ARRAY);
  EXPECT_TRUE(TakeAsserts().empty());
  glDeleteProgramsARB(1, &program);
}

TEST_F(ModelGLTest, WithoutTheArbExtensionTheAtiShaderOrNothingCarriesTheHighlight) {
  // Clearing GLEW's own flag makes the extension look absent. The flag is global, so it is put
  // back at the end; use EXPECT rather than ASSERT in between, as an early return would leave it
  // cleared for later tests.
  const GLboolean arb = __GLEW_ARB_fragment_program;
  __GLEW_ARB_fragment_program = GL_FALSE;
  // This works because the path is chosen from the flag at the time of the call.
  const animation::highlight_path path = animation::GetHighlightPath();
  GLuint shader = 0;
  if (path == animation::HIGHLIGHT_ATI) {
    shader = glGenFragmentShadersATI(1);
    glBindFragmentShaderATI(shader);
    glBeginFragmentShaderATI();
    // Copies constant 0 to register 0, whose final value is the shader's output. The alpha copy
    // that follows belongs to the same instruction.
    glColorFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_CON_0_ATI, GL_NONE, GL_NONE);
    glAlphaFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_CON_0_ATI, GL_NONE, GL_NONE);
    glEndFragmentShaderATI();
  } else {
    EXPECT_EQ(path, animation::HIGHLIGHT_NONE);
    std::printf("no ATI fragment shader on this driver: checking the plain fallback\n");
  }
  const float hc[4] = {2, 1, 0.5f, 1};
  animation::RenderCachedRigModel(am->model, 3, hc, 0, nullptr);
  // Ids reach the stencil on either path, even when no shader carries the colour: 3 gives 4.
  EXPECT_EQ(StencilAt(CX, CY), 4);
  if (path == animation::HIGHLIGHT_ATI) {
    EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_SHADER_ATI));
    EXPECT_EQ(ColourAt(CX, CY), (pixel{128, 64, 32}));  // the colour arrives divided by 4
    // 5 / 4 = 1.25 lies above 1, the largest value a shader constant holds, so one check is
    // expected.
    const float too_bright[4] = {5, 0, 0, 1};
    TakeAsserts();
    animation::RenderCachedRigModel(am->model, 3, too_bright, 0, nullptr);
    EXPECT_EQ(TakeAsserts().size(), 1u);
    glDeleteFragmentShaderATI(shader);
  }
  __GLEW_ARB_fragment_program = arb;
}

// The skins of a character's materials, loaded as start-up loads them (the upload put off until a
// round): a skin that is no picture that can be read makes the load report a failure, and the
// others still load.
TEST_F(ModelGLTest, ASkinThatCannotBeReadMakesTheMaterialLoadFail) {
  SetContentRoot(DataDir().c_str());
  image picture(4, 4, 4, true);
  std::fill(picture.pixels.begin(), picture.pixels.end(), uint8_t(200));
  ASSERT_TRUE(SaveImageByExtension(DataPath("good.png").c_str(), picture));
  // The file exists and can be opened, so the failure comes from its contents.
  ASSERT_TRUE(WriteFile(DataPath("bad.png"), "not a picture"));
  // The bad skin stands between two good ones, which shows that loading goes on after the failure.
  struct row {
    std::vector<const char*> skins;
    bool loaded;
  } const rows[] = {{{"good.png", "good.png"}, true}, {{"good.png", "bad.png", "good.png"}, false}};
  SetTextureDeferral(true);
  for (const row& r : rows) {
    RigCoreModel core("skins");
    for (const char* skin : r.skins) {
      auto* material = new RigCoreMaterial();
      ASSERT_TRUE(material->reserve(1));
      RigCoreMaterial::Map map;
      map.strFilename = skin;
      ASSERT_TRUE(material->setMap(0, map));
      ASSERT_GE(core.addCoreMaterial(material), 0);
    }
    EXPECT_EQ(animation::LoadRigMaterialTextures(&core, ""), r.loaded) << r.skins.size() << " skins";
    // Material i was added from skin i, so the indices match. A skin that loaded has a nonzero
    // handle even though its upload is still waiting.
    for (int i = 0; i < core.getCoreMaterialCount(); ++i)
      EXPECT_EQ(core.getCoreMaterial(i)->getMapUserData(0) != 0, std::string(r.skins[size_t(i)]) == "good.png") << i;
  }
  // Carries out the waiting uploads while deferral and the content root are still as they were
  // when the skins were queued.
  LoadDeferredTextures();
  SetTextureDeferral(false);
  SetContentRoot(nullptr);
  EXPECT_TRUE(TakeAsserts().empty());
}
