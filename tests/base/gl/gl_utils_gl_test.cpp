// Textures, programs, the driver report, screenshots and picking against the offscreen context.
#include "base/gl/gl_utils.h"

#include <GL/glew.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fileutils.h"
#include "base/image/image.h"
#include "support/gl_context.h"

namespace {

image MakeImage(uint32_t w, uint32_t h, uint32_t channels, uint32_t stride, std::vector<uint8_t> pixels) {
  image img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.stride = stride;
  img.top_down = false;
  img.packed = true;
  img.pixels = std::move(pixels);
  return img;
}

std::vector<uint8_t> TextureRGBA(GLuint tex, int w, int h) {
  std::vector<uint8_t> out(size_t(w) * h * 4);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

std::string Printed;
int Capture(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Printed += line;
  return n;
}

void Quad(float x0, float y0, float x1, float y1, float z) {
  glBegin(GL_QUADS);
  glVertex3f(x0, y0, z);
  glVertex3f(x1, y0, z);
  glVertex3f(x1, y1, z);
  glVertex3f(x0, y1, z);
  glEnd();
}

const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

class GLUtils : public VqGLTest {};

TEST_F(GLUtils, ContextHasTheRequestedBuffers) {
  GLint depth = 0, stencil = 0, alpha = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depth);
  glGetIntegerv(GL_STENCIL_BITS, &stencil);
  glGetIntegerv(GL_ALPHA_BITS, &alpha);
  EXPECT_EQ(depth, 24);
  EXPECT_EQ(stencil, 8);
  EXPECT_EQ(alpha, 8);
}

TEST_F(GLUtils, TextureTargetFollowsTheOfferedExtensions) {
  struct target_case {
    uint32_t w, h;
    bool npot, rect;
    uint32_t target;
  } cases[] = {
      {640, 480, false, true, 0x84F5}, {640, 480, false, false, 0}, {256, 128, false, false, GL_TEXTURE_2D},
      {640, 480, true, false, GL_TEXTURE_2D}, {0, 4, false, false, 0},
  };
  for (const target_case& c : cases)
    EXPECT_EQ(ChooseTextureTarget(c.w, c.h, c.npot, c.rect), c.target) << c.w << "x" << c.h;
}

TEST_F(GLUtils, UploadsEveryChannelLayout) {
  struct upload_case {
    const char* name;
    image img;
    std::vector<uint8_t> rgba;  // of the first two texels
  } cases[] = {
      {"BGR rows padded to 4", MakeImage(3, 1, 3, 12, {10, 20, 30, 40, 50, 60, 1, 2, 3, 0, 0, 0}),
       {30, 20, 10, 255, 60, 50, 40, 255}},
      {"BGRA", MakeImage(2, 1, 4, 8, {10, 20, 30, 40, 50, 60, 70, 80}), {30, 20, 10, 40, 70, 60, 50, 80}},
      {"luminance", MakeImage(2, 1, 1, 2, {200, 7}), {200, 200, 200, 255, 7, 7, 7, 255}},
      {"luminance and alpha", MakeImage(2, 1, 2, 4, {200, 100, 7, 8}), {200, 200, 200, 100, 7, 7, 7, 8}},
      {"odd row padding", MakeImage(2, 2, 3, 10, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0}),
       {3, 2, 1, 255, 6, 5, 4, 255}},
  };
  for (upload_case& c : cases) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    uint32_t target = 0;
    const GLuint tex = CreateTextureFromImage(c.img, &target);
    ASSERT_NE(tex, 0u) << c.name;
    EXPECT_EQ(target, uint32_t(GL_TEXTURE_2D));
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 2) << c.name << ": the caller's alignment must come back";
    auto texels = TextureRGBA(tex, int(c.img.width), int(c.img.height));
    EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 8), c.rgba) << c.name;
    if (c.img.height == 2) {
      EXPECT_EQ(texels[8], 9) << c.name;
    }
    glDeleteTextures(1, &tex);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST_F(GLUtils, RefusesRecordsItWouldReadPast) {
  const image refused[] = {
      MakeImage(4, 4, 3, 12, std::vector<uint8_t>(40)),  // 48 bytes needed
      MakeImage(4, 4, 3, 8, std::vector<uint8_t>(48)),   // rows shorter than a row of pixels
      MakeImage(0, 4, 3, 0, {}),
      MakeImage(2, 2, 5, 10, std::vector<uint8_t>(20)),  // no such format
  };
  for (const image& img : refused) {
    uint32_t target = 99;
    EXPECT_EQ(CreateTextureFromImage(img, &target), 0u);
    EXPECT_EQ(target, 0u);
  }
}

TEST_F(GLUtils, ReportsTheDriver) {
  Printed.clear();
  PrintGLWordList(&Capture, nullptr);
  EXPECT_EQ(Printed, "\tnone.\n");
  Printed.clear();
  PrintGLWordList(&Capture, "  A  B ");
  EXPECT_EQ(Printed, "\tA\n\tB\n");
  Printed.clear();
  PrintGLInfo(&Capture);
  EXPECT_EQ(Printed.rfind("GL_VENDOR: ", 0), 0u);
  EXPECT_NE(Printed.find("\nGL_EXTENSIONS:\n\tGL_"), std::string::npos);
  EXPECT_NE(Printed.find("\tGL_ARB_fragment_program\n"), std::string::npos);
  EXPECT_NE(Printed.find("_EXTENSIONS:\n\tEGL_"), std::string::npos);  // the offscreen driver runs on EGL
  EXPECT_NE(Printed.find("ARB_fragment_program limits:\n\tGL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB: "),
            std::string::npos);
}

TEST_F(GLUtils, LoadsArbPrograms) {
  struct program_case {
    const char* text;
    bool loads;
  } cases[] = {
      {"!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n", true},
      {"!!ARBfp1.0\nMOVE result.color, nothing;\nEND\n", false},
  };
  for (const program_case& c : cases) {
    const std::string path = DataPath("program.txt");
    ASSERT_TRUE(WriteFile(path, c.text));
    const GLuint id = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, path.c_str());
    EXPECT_EQ(id != 0, c.loads) << c.text;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    if (id) glDeleteProgramsARB(1, &id);
  }
  EXPECT_EQ(LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, DataPath("missing.txt").c_str()), 0u);
}

TEST_F(GLUtils, ScreenshotDecodesToTheDrawnColours) {
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3f(1, 0, 0);
  Quad(-1, -1, 0, 0, 0);  // lower-left quarter red
  for (bool alpha : {false, true}) {
    const std::string path = DataPath(alpha ? "shot_alpha.png" : "shot.png");
    ASSERT_TRUE(SaveScreenshot(path.c_str(), 0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT, alpha));
    image img;
    ASSERT_TRUE(LoadImageByExtension(path.c_str(), img));
    ASSERT_EQ(img.width, uint32_t(TEST_GL_WIDTH));
    ASSERT_EQ(img.height, uint32_t(TEST_GL_HEIGHT));
    ASSERT_EQ(img.channels, alpha ? 4u : 3u);
    // Pixel(x, y, channel, top_down = false) counts rows from the bottom; channels are B, G, R.
    EXPECT_EQ(img.Pixel(10, 10, 2, false), 255);
    EXPECT_EQ(img.Pixel(10, 10, 0, false), 0);
    EXPECT_EQ(img.Pixel(300, 200, 0, false), 255);
    EXPECT_EQ(img.Pixel(300, 200, 2, false), 0);
  }
  EXPECT_FALSE(SaveScreenshot(DataPath("no/folder/x.png").c_str(), 0, 0, 4, 4, false));
}

namespace {

struct scene {
  int count;
};

// Name 5 near, name 7 farther, both over the centre; or count names stacked there.
void DrawScene(int, void* user) {
  const scene* s = static_cast<const scene*>(user);
  if (s->count) {
    for (int i = 0; i < s->count; ++i) {
      glLoadName(GLuint(100 + i));
      Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0);
    }
    return;
  }
  glLoadName(7);
  Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
  glLoadName(5);
  Quad(-0.2f, -0.2f, 0.6f, 0.6f, -0.25f);
}

}  // namespace

TEST_F(GLUtils, PicksTheNearestName) {
  scene two{0};
  float point[3] = {9, 9, 9};
  // The identity projection keeps depth as z: window depth (z + 1) / 2.
  EXPECT_EQ(PickNameAtPixel(TEST_GL_WIDTH / 2, TEST_GL_HEIGHT / 2, Identity, Identity, DrawScene, &two, point), 5u);
  EXPECT_NEAR(point[2], -0.25f, 1e-3);
  EXPECT_NEAR(point[0], 0.0f, 0.02f);
  // Only the far quad covers this pixel.
  EXPECT_EQ(PickNameAtPixel(TEST_GL_WIDTH / 2 - 50, TEST_GL_HEIGHT / 2 - 50, Identity, Identity, DrawScene, &two,
                            nullptr),
            7u);
  float untouched[3] = {9, 9, 9};
  EXPECT_EQ(PickNameAtPixel(5, 5, Identity, Identity, DrawScene, &two, untouched), ~0u);
  EXPECT_EQ(untouched[0], 9);
  // 600 hit records overflow the selection buffer: no hit rather than a walk past its end.
  scene many{600};
  EXPECT_EQ(PickNameAtPixel(TEST_GL_WIDTH / 2, TEST_GL_HEIGHT / 2, Identity, Identity, DrawScene, &many, nullptr),
            ~0u);
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  glGetError();  // the overflow leaves GL_STACK_OVERFLOW-like state on some drivers
}

TEST_F(GLUtils, SelectionRecordsAreWalkedWithinTheBuffer) {
  // {names, min, max, names...}: the record with the smallest minimum depth gives its last name;
  // equal depths keep the earlier record.
  const uint32_t buffer[] = {2, 500, 600, 1, 2, 1, 100, 900, 3, 2, 100, 100, 4, 5};
  EXPECT_EQ(NearestSelectionHit(buffer, 14, 3, nullptr), 3u);
  EXPECT_EQ(NearestSelectionHit(buffer, 14, 4, nullptr), ~0u);  // a fourth record would run past the end
  EXPECT_EQ(NearestSelectionHit(buffer, 10, 3, nullptr), ~0u);
}

// Skins put off at start-up: the name is made at once and kept apart from later textures, and
// the picture uploaded later is the one an eager load gives; a missing file, and a file that is no
// picture that can be read, give 0 at once as an eager load does, and the log says why.
TEST_F(GLUtils, DeferredTexturesGetThePicturesOfAnEagerLoad) {
  SetContentRoot(DataDir().c_str());
  std::vector<uint8_t> bgra;
  for (int i = 0; i < 8 * 4; ++i) bgra.insert(bgra.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 255});
  ASSERT_TRUE(SaveImageByExtension(DataPath("pic.png").c_str(), MakeImage(8, 4, 4, 32, bgra)));
  ASSERT_TRUE(WriteFile(DataPath("bad.png"), "not a picture"));

  const GLuint eager = LoadTextureLater("pic.png");  // deferral off: loaded at once
  ASSERT_NE(eager, 0u);
  const auto eager_texels = TextureRGBA(eager, 8, 4);

  SetTextureDeferral(true);
  const GLuint lazy = LoadTextureLater("pic.png");
  EXPECT_EQ(LoadTextureLater("bad.png"), 0u);
  EXPECT_EQ(LoadTextureLater("none.png"), 0u);
  ASSERT_NE(lazy, 0u);
  const GLuint other = CreateTextureFromImage(MakeImage(1, 1, 1, 1, {9}), nullptr);
  EXPECT_NE(other, lazy);
  EXPECT_NE(CapturedLog().find("Cannot load the texture \"none.png\": no such file"), std::string::npos)
      << CapturedLog();
  EXPECT_NE(CapturedLog().find("Cannot load the texture \"bad.png\": not a picture that can be read"),
            std::string::npos)
      << CapturedLog();
  LoadDeferredTextures();
  EXPECT_EQ(TextureRGBA(lazy, 8, 4), eager_texels);
  EXPECT_EQ(TextureRGBA(other, 1, 1), (std::vector<uint8_t>{9, 9, 9, 255}));
  LoadDeferredTextures();  // nothing left: no second upload, no second report
  EXPECT_EQ(CapturedLog().find("Cannot load the texture \"bad.png\""),
            CapturedLog().rfind("Cannot load the texture \"bad.png\""));

  SetTextureDeferral(false);
  SetContentRoot(nullptr);
  for (GLuint t : {eager, lazy, other}) glDeleteTextures(1, &t);
}

// The count of the GL objects alive, which a test compares at two moments of a game: each texture,
// display list and buffer made is counted until it is deleted, and a name only handed out is not
// an object yet.
TEST_F(GLUtils, CountsTheObjectsAlive) {
  const gl_object_counts before = CountLiveGLObjects();
  GLuint named_only = 0;
  glGenTextures(1, &named_only);
  const GLuint texture = CreateTextureFromImage(MakeImage(1, 1, 1, 1, {9}), nullptr);
  ASSERT_NE(texture, 0u);
  const GLuint lists = glGenLists(3);
  ASSERT_NE(lists, 0u);
  for (GLuint l = lists; l < lists + 3; ++l) {
    glNewList(l, GL_COMPILE);
    glEndList();
  }
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  const gl_object_counts made = CountLiveGLObjects();
  EXPECT_EQ(made.textures, before.textures + 1);
  EXPECT_EQ(made.lists, before.lists + 3);
  EXPECT_EQ(made.buffers, before.buffers + 1);

  glDeleteTextures(1, &texture);
  glDeleteTextures(1, &named_only);
  glDeleteLists(lists, 3);
  glDeleteBuffers(1, &buffer);
  const gl_object_counts after = CountLiveGLObjects();
  EXPECT_EQ(after.textures, before.textures);
  EXPECT_EQ(after.lists, before.lists);
  EXPECT_EQ(after.buffers, before.buffers);
}
