// Debug figures drawn into the offscreen context: colours read back, geometry caught with the
// GL feedback buffer.
#include "base/gl/debug_draw.h"

#include <GL/glew.h>

#include <cmath>
#include <vector>

#include "base/gl/simple_font.h"
#include "support/gl_context.h"

using morricklib::vector_3;

namespace {

struct rgb {
  int r, g, b;
};

rgb PixelAt(int x, int y) {
  auto p = ReadPixelsRGBA(x, y, 1, 1);
  return {p[0], p[1], p[2]};
}

// Runs draw in feedback mode and returns the buffer (3-D positions).
std::vector<float> Feedback(void (*draw)(void*), void* user) {
  std::vector<float> buffer(1 << 16);
  glFeedbackBuffer(GLsizei(buffer.size()), GL_3D, buffer.data());
  glRenderMode(GL_FEEDBACK);
  draw(user);
  const GLint used = glRenderMode(GL_RENDER);
  buffer.resize(used > 0 ? size_t(used) : 0);
  return buffer;
}

}  // namespace

class DebugDraw : public VqGLTest {};

TEST_F(DebugDraw, SegmentsAlternateColoursAndDimEveryOtherGroup) {
  const float colours[2][3] = {{1, 0, 0}, {0, 1, 0}};
  PushOrthoPixels(false);
  // 60 in units of 25: red, green, then 0.4 of a unit in red.
  DrawVizBarSegments(10, 10, 50, 10, 1, 60, 25, colours, 4);
  // 12 units in groups of 4: segments 4-7 at half brightness.
  DrawVizBarSegments(10, 40, 10, 10, 1, 12, 1, colours, 4);
  PopOrthoPixels();
  struct probe {
    int x, y;
    rgb expected;
  } probes[] = {
      {30, 15, {255, 0, 0}},  {80, 15, {0, 255, 0}},  {125, 15, {255, 0, 0}}, {140, 15, {0, 0, 0}},
      {15, 45, {255, 0, 0}},  {25, 45, {0, 255, 0}},  {55, 45, {128, 0, 0}},  {65, 45, {0, 128, 0}},
      {95, 45, {255, 0, 0}},  {105, 45, {0, 255, 0}},
  };
  for (const probe& p : probes) {
    const rgb got = PixelAt(p.x, p.y);
    EXPECT_NEAR(got.r, p.expected.r, 1) << p.x << "," << p.y;
    EXPECT_NEAR(got.g, p.expected.g, 1) << p.x << "," << p.y;
    EXPECT_EQ(got.b, p.expected.b) << p.x << "," << p.y;
  }
}

TEST_F(DebugDraw, BarBelowATenthOfItsUnitDrawsNothing) {
  viz_bar bar(1, 1, 100, 4, 1, 25, 5, 4, 20, true, false);
  bar.v_upper = 2;
  DrawVizBar(0.016f, &bar);
  EXPECT_EQ(bar.scale, 0);
  EXPECT_EQ(PixelAt(2, 6).r, 0);
  bar.v_upper = 60;
  DrawVizBar(0.016f, &bar);
  EXPECT_FLOAT_EQ(bar.scale, 0.8335f * 100 / 60);
  EXPECT_EQ(PixelAt(3, 7).r, 255);
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
}

TEST_F(DebugDraw, WireSphereIsThreeClosedCircles) {
  GLuint list = MakeWireSphereList(false, 16);
  ASSERT_NE(list, 0u);
  auto buffer = Feedback([](void* l) { glCallList(*static_cast<GLuint*>(l)); }, &list);
  // Each token: type, then two vertices of x, y, z. A strip is a run of joined segments.
  int segments = 0, strips = 0;
  std::vector<std::vector<float>> starts, ends;
  for (size_t i = 0; i + 7 <= buffer.size(); i += 7) {
    const GLenum token = GLenum(buffer[i]);
    ASSERT_TRUE(token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN);
    const std::vector<float> a = {buffer[i + 1], buffer[i + 2], buffer[i + 3]};
    if (ends.empty() || a != ends.back()) {
      ++strips;
      starts.push_back(a);
      ends.emplace_back();
    }
    ends.back() = {buffer[i + 4], buffer[i + 5], buffer[i + 6]};
    ++segments;
  }
  EXPECT_EQ(strips, 3);
  EXPECT_EQ(segments, 3 * 16);  // 17 points a strip
  for (int s = 0; s < strips; ++s)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(starts[s][k], ends[s][k], 1e-3) << "strip " << s;
  // The first circle starts at (1, 0, 0): the right edge of the viewport, halfway up.
  EXPECT_NEAR(starts[0][0], TEST_GL_WIDTH, 1e-3);
  EXPECT_NEAR(starts[0][1], TEST_GL_HEIGHT / 2.0, 1e-3);
  glDeleteLists(list, 1);
}

TEST_F(DebugDraw, SolidBoxShowsItsOutsideFaces) {
  glMatrixMode(GL_MODELVIEW);
  // Looked at along a diagonal, so three faces face the viewer; the box's near corner is +x+y+z.
  for (const vector_3 eye : {vector_3(1, 1, 1), vector_3(-1, 1, -1), vector_3(1, -1, -1)}) {
    glLoadIdentity();
    const float yaw = std::atan2(eye.x, eye.z), pitch = std::asin(eye.y / eye.Length());
    glRotatef(pitch * 57.29578f, 1, 0, 0);
    glRotatef(-yaw * 57.29578f, 0, 1, 0);
    auto buffer = Feedback([](void*) { DrawBox({-0.3f, -0.3f, -0.3f}, {0.3f, 0.3f, 0.3f}, false); }, nullptr);
    int front = 0, back = 0;
    for (size_t i = 0; i < buffer.size();) {
      ASSERT_EQ(GLenum(buffer[i]), GLenum(GL_POLYGON_TOKEN));
      const int n = int(buffer[i + 1]);
      const float* v = &buffer[i + 2];
      float depth = 0, area = 0;
      for (int k = 0; k < n; ++k) {
        const float* a = v + 3 * k;
        const float* b = v + 3 * ((k + 1) % n);
        depth += a[2];
        area += a[0] * b[1] - b[0] * a[1];
      }
      // Anticlockwise on screen (front-facing) exactly for the faces turned to the viewer; with the
      // identity projection their window depth is the larger one.
      EXPECT_EQ(area > 0, depth / n > 0.5f) << "a face wound the wrong way";
      (area > 0 ? front : back)++;
      i += 2 + 3 * size_t(n);
    }
    EXPECT_GT(front, 0);
    EXPECT_EQ(front, back);  // three faces each way (a quad may come back as two triangles)
  }
  glLoadIdentity();
}

TEST_F(DebugDraw, FiguresEmitTheirLines) {
  struct figure_case {
    const char* name;
    void (*draw)(void*);
    int lines;
  } cases[] = {
      {"axes", [](void*) { DrawAxesAt(0.5f, 0, 0, 0, nullptr); }, 5},
      {"wire box", [](void*) { DrawBox({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, true); }, 12},
      {"wire cube", [](void*) { DrawWireCube({-0.5f, -0.5f, -0.5f}, 1); }, 12},
  };
  for (const figure_case& c : cases) {
    auto buffer = Feedback(c.draw, nullptr);
    EXPECT_EQ(int(buffer.size()), c.lines * 7) << c.name;
  }
  // The cube's edges are all of its twelve distinct edges, each of length 1.
  auto cube = Feedback([](void*) { DrawWireCube({-0.5f, -0.5f, -0.5f}, 1); }, nullptr);
  for (size_t i = 0; i + 7 <= cube.size(); i += 7) {
    const float dx = (cube[i + 4] - cube[i + 1]) / (TEST_GL_WIDTH / 2.0f);
    const float dy = (cube[i + 5] - cube[i + 2]) / (TEST_GL_HEIGHT / 2.0f);
    const float dz = (cube[i + 6] - cube[i + 3]) * 2;
    EXPECT_NEAR(std::fabs(dx) + std::fabs(dy) + std::fabs(dz), 1.0f, 1e-3);
  }
}

TEST_F(DebugDraw, SoftShadowDarkensUnderAndAroundThePanel) {
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  PushOrthoPixels(false);
  DrawSoftShadowRect(50, 150, 100, 80);
  PopOrthoPixels();
  EXPECT_NEAR(PixelAt(100, 110).r, 128, 2);  // inside: half black
  const int edge = PixelAt(100, 152).r;       // in the top strip
  EXPECT_GT(edge, 128);
  EXPECT_LT(edge, 255);
  EXPECT_EQ(PixelAt(100, 160).r, 255);  // beyond the strip
  const int corner = PixelAt(48, 152).r;
  EXPECT_GT(corner, 128);
  EXPECT_LT(corner, 255);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(DebugDraw, LightFromItsRecord) {
  const morricklib::gl_light light = {{0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0.7f, 0.8f, 0.9f, 1}, {0, 0, 1, 0}};
  light.Enable(2);
  EXPECT_TRUE(glIsEnabled(GL_LIGHT2));
  float diffuse[4];
  glGetLightfv(GL_LIGHT2, GL_DIFFUSE, diffuse);
  EXPECT_FLOAT_EQ(diffuse[1], 0.5f);
  glDisable(GL_LIGHT2);
}
