// The link button: a press over it reports the click (not the release), hovering shows the help
// box beside the mouse, moved to the left of it near the window's right edge.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "frontend_fixture.h"

namespace {

using LinkButtonTest = FrontEndTest;

std::vector<uint8_t> Draw(float mx, float my, float x, float y, bool* clicked) {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  *clicked = frontend::LinkButton(0, mx, my, "Forum", "Talk with other players.", x, y, FontLucida9, 0x2);
  return ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
}

TEST_F(LinkButtonTest, ReportsThePressOverTheButtonOnly) {
  struct {
    const char* name;
    float mx, my;
    uint8_t pressed, released;
    bool clicked;
  } const cases[] = {
      {"press over it", 100, 100, 1, 0, true},
      {"release over it", 100, 100, 0, 1, false},
      {"press elsewhere", 200, 200, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeftButtonPressed = c.pressed;
    LeftButtonReleased = c.released;
    bool clicked = false;
    Draw(c.mx, c.my, 100, 100, &clicked);
    EXPECT_EQ(clicked, c.clicked);
    EXPECT_EQ(LeftButtonPressed, c.pressed) << "the press is left for others";
  }
}

// The columns in which the help box (white on the black clear colour) was drawn.
std::pair<int, int> WhiteColumns(const std::vector<uint8_t>& px) {
  int lo = TEST_GL_WIDTH, hi = -1;
  for (int y = 0; y < TEST_GL_HEIGHT; ++y)
    for (int x = 0; x < TEST_GL_WIDTH; ++x) {
      const uint8_t* p = &px[(size_t(y) * TEST_GL_WIDTH + size_t(x)) * 4];
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
  return {lo, hi};
}

TEST_F(LinkButtonTest, HelpBoxStaysInsideTheWindow) {
  bool clicked = false;
  const auto left_side = WhiteColumns(Draw(60, 100, 60, 100, &clicked));
  EXPECT_GE(left_side.first, 60) << "to the right of the mouse";
  const auto right_side = WhiteColumns(Draw(300, 100, 300, 100, &clicked));
  ASSERT_GE(right_side.second, 0) << "the help box is drawn";
  EXPECT_LE(right_side.second, 300) << "moved to the left of the mouse near the right edge";
  const auto away = WhiteColumns(Draw(10, 10, 200, 200, &clicked));
  EXPECT_EQ(away.second, -1) << "no help without hovering";
}

}  // namespace
