// The chooser drawn into a real context and driven like the mouse drives it: hovering selects
// (unless the keyboard was used last), the wheel scrolls one row, the track pages, the thumb
// drags; the box and the pulsing selection show on screen; a long help stays clear of the set-up's
// progress line.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend_fixture.h"
#include "match/spy_server.h"
#include "platform/keys.h"

namespace {

using ChooserTest = FrontEndTest;
using frontend::NumVisibleChoices;

const char* const Rows[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"};

void Draw(uint32_t n, float mx, float my, const char* title = nullptr) {
  ChooserType = CHOOSER_LIST;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  frontend::RenderAndHittestChooser(0, mx, my, title, n, Rows, nullptr, nullptr, frontend::CHOOSER_SMALL, nullptr,
                                    nullptr, 0, nullptr, false, nullptr);
}

TEST_F(ChooserTest, DrawsTheBoxAndAPulsingRedSelection) {
  ChooserIndex = 0;
  Draw(2, -100, -100, "Pick");
  const auto& g = frontend::LastChooserGeometry;
  ASSERT_LT(g.box_left, g.box_right);
  const int x0 = int(g.box_left) + 3, y0 = int(g.box_bottom) + 3;
  const int w = int(g.box_right - g.box_left) - 6, h = int(g.box_top - g.box_bottom) - 6;
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  const auto px = ReadPixelsRGBA(x0, y0, w, h);
  int panel = 0, red = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    const int r = px[i], gr = px[i + 1], b = px[i + 2];
    if (r > 150 && gr > 150 && b > 150) ++panel;
    if (r > gr + 60 && r > b + 60) ++red;
  }
  EXPECT_GT(panel, w * h / 2) << "a white panel fills the box";
  EXPECT_GT(red, 10) << "the selected row is drawn red";
  // Outside the box the window stays clear.
  const auto outside = ReadPixelsRGBA(0, 0, 1, 1);
  EXPECT_EQ(outside[0], 0);
}

// A row without help (an empty description) leaves the box where the rows with help put it: the
// row under the pointer stays under it.
TEST_F(ChooserTest, AnEmptyDescriptionKeepsTheBoxInPlace) {
  auto draw = [](const char* description, float mx, float my) {
    ChooserType = CHOOSER_LIST;
    frontend::RenderAndHittestChooser(0, mx, my, "Pick", 4, Rows, description, nullptr, 0, nullptr, nullptr, 0,
                                      nullptr, false, nullptr);
    return frontend::LastChooserGeometry;
  };
  ChooserIndex = 0;
  const auto with_help = draw("Some help for the row.", -100, -100);
  const float mx = (with_help.box_left + with_help.box_right) / 2;
  const float my = with_help.first_row_y + with_help.row_height / 2;
  draw("Some help for the row.", mx, my);
  const int32_t hovered = ChooserHoverRow;
  ASSERT_GE(hovered, 0);
  const auto without = draw("", mx, my);
  EXPECT_FLOAT_EQ(without.box_top, with_help.box_top);
  EXPECT_EQ(ChooserHoverRow, hovered);
}

TEST_F(ChooserTest, HoverSelectsUnlessTheKeyboardWasUsedLast) {
  ChooserIndex = 2;
  Draw(8, -100, -100);
  const auto g = frontend::LastChooserGeometry;
  const float mx = (g.box_left + g.box_right) / 2 - 20, my = g.first_row_y + g.row_height / 2;
  const uint32_t shown = uint32_t(ChooserFirstVisible);
  Draw(8, mx, my);
  EXPECT_EQ(ChooserHoverRow, int32_t(shown));
  EXPECT_EQ(ChooserIndex, shown);

  LastKeyTime = 5;  // a key after the last mouse movement
  ChooserIndex = shown;
  Draw(8, mx, my);
  EXPECT_EQ(ChooserHoverRow, -1);
  EXPECT_EQ(ChooserIndex, shown);
}

TEST_F(ChooserTest, WheelScrollsOneRowAndStopsAtTheEnds) {
  ChooserIndex = 0;
  Draw(8, -100, -100);
  ASSERT_LT(NumVisibleChoices, 8u) << "the test window shows only part of the list";
  const uint32_t maxfirst = 8 - NumVisibleChoices;
  struct {
    float wheel;
    uint32_t from, to;
  } const cases[] = {{-3, 0, 1}, {-1, 1, 2}, {2, 2, 1}, {1, 0, 0}, {-1, maxfirst, maxfirst}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    ChooserFirstVisible = c.from;
    ChooserIndex = c.from;
    MouseWheelDelta = c.wheel;
    Draw(8, -100, -100);
    EXPECT_EQ(ChooserFirstVisible, c.to);
    EXPECT_GE(ChooserIndex, c.to) << "the selection is kept among the shown rows";
    EXPECT_LT(ChooserIndex, c.to + NumVisibleChoices);
  }
}

TEST_F(ChooserTest, TrackPagesAndThumbDrags) {
  ChooserIndex = 0;
  Draw(8, -100, -100);
  auto g = frontend::LastChooserGeometry;
  ASSERT_TRUE(g.scroll_bar);
  const float tx = g.track_left + 7;
  const int32_t page = std::max(1, int32_t(NumVisibleChoices) - 1);

  // A press below the thumb pages down.
  LeftButtonPressed = 1;
  Draw(8, tx, g.track_bottom + 1);
  EXPECT_EQ(ChooserFirstVisible, uint32_t(page));
  EXPECT_EQ(LeftButtonPressed, 0) << "the press is taken";

  // A press on the thumb with the button held starts a drag; moving down scrolls down.
  ChooserFirstVisible = 0;
  ChooserIndex = 0;
  Draw(8, -100, -100);
  g = frontend::LastChooserGeometry;
  SetVirtualKeyState(platform::VK_LBUTTON, true);
  LeftButtonPressed = 1;
  const float grab = (g.thumb_top + g.thumb_bottom) / 2;
  Draw(8, tx, grab);
  EXPECT_EQ(frontend::ChooserScrollDrag, 1);
  const float step = (g.thumb_top - g.thumb_bottom) / float(NumVisibleChoices);  // one row of travel
  Draw(8, tx, grab - 2.5f * step);
  EXPECT_EQ(ChooserFirstVisible, 2u);
  Draw(8, tx, g.track_bottom - 500);  // far below: clamped at the last page
  EXPECT_EQ(ChooserFirstVisible, 8 - NumVisibleChoices);
  SetVirtualKeyState(platform::VK_LBUTTON, false);
  Draw(8, tx, grab);
  EXPECT_EQ(frontend::ChooserScrollDrag, 0) << "the drag ends when the button is up";
}

TEST_F(ChooserTest, AnIndexEqualToTheRowCountShowsTheLastPage) {
  ChooserIndex = 8;
  Draw(8, -100, -100);
  EXPECT_EQ(ChooserFirstVisible, 8 - NumVisibleChoices);
}

}  // namespace

namespace {

int RedPixels() {
  const auto& g = frontend::LastChooserGeometry;
  const int x0 = int(g.box_left), y0 = int(std::max(g.box_bottom, 0.0f));
  const auto px = ReadPixelsRGBA(x0, y0, int(g.box_right - g.box_left), int(g.box_top) - y0);
  int red = 0;
  for (size_t i = 0; i < px.size(); i += 4)
    if (px[i] > px[i + 1] + 60 && px[i] > px[i + 2] + 60) ++red;
  return red;
}

TEST_F(ChooserTest, WithoutFocusNoPulsingSelection) {
  for (bool focus : {true, false}) {
    SCOPED_TRACE(focus);
    WindowHasFocus = focus;
    ChooserIndex = 0;
    Draw(2, -100, -100, "Pick");
    EXPECT_EQ(RedPixels() > 10, focus);
  }
}

TEST_F(ChooserTest, DoneRowHoverReachesSixPixelsHigher) {
  const char* const rows[] = {"One", "Two", "ignored"};
  auto draw = [&](float my) {
    ChooserType = CHOOSER_LIST;
    frontend::RenderAndHittestChooser(0, TEST_GL_WIDTH / 2.0f, my, nullptr, 3, rows, nullptr, "Done",
                                      frontend::CHOOSER_SMALL, nullptr, nullptr, 0, nullptr, false, nullptr);
  };
  // Scroll so that the done row is the first one shown, and find its bottom edge.
  ChooserIndex = 2;
  draw(-100);
  ASSERT_EQ(ChooserFirstVisible + NumVisibleChoices, 3u) << "the last page shows the done row";
  const auto g = frontend::LastChooserGeometry;
  const int32_t done_offset = 2 - int32_t(ChooserFirstVisible);
  const float done_bottom = g.first_row_y - float(done_offset) * g.row_height - 6;
  draw(done_bottom + g.row_height + 4);  // above the row's own height, inside the 6 extra pixels
  EXPECT_EQ(ChooserHoverRow, 2);
  draw(done_bottom + g.row_height + 8);
  EXPECT_NE(ChooserHoverRow, 2);
}

}  // namespace

namespace {

// Both arrows show with the game's back-face culling on, each where its tip points.
TEST_F(ChooserTest, BothArrowsAreDrawnWithBackFacesCulled) {
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  ChooserType = CHOOSER_CHARACTER;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const float arrows[2] = {0.35f * TEST_GL_WIDTH, 0.5f * TEST_GL_HEIGHT};
  frontend::RenderAndHittestChooser(0, -100, -100, "Choose Spy", 0, nullptr, nullptr, nullptr,
                                    frontend::CHOOSER_PLACE_TOP | frontend::CHOOSER_NO_BACKGROUND |
                                        frontend::CHOOSER_ARROWS,
                                    nullptr, nullptr, 0, nullptr, false, arrows);
  glDisable(GL_CULL_FACE);
  auto red_at = [](int x, int y) {
    const auto px = ReadPixelsRGBA(x, y, 1, 1);
    return px[0] > 150 && px[1] < 90 && px[2] < 90;
  };
  const int y = TEST_GL_HEIGHT / 2;
  EXPECT_TRUE(red_at(int(arrows[0]) - 8, y)) << "the left (Previous) arrow";
  EXPECT_TRUE(red_at(TEST_GL_WIDTH - int(arrows[0]) + 8, y)) << "the right (Next) arrow";
}

}  // namespace

// The spy's "Choose 2 Missions" at the window sizes a player meets: the chooser of the missions
// made available with the longest help under it, then the set-up's progress line, as the set-up
// screen draws them: three of the seven (the content's "PICK, 2, 3") in a small window, all seven
// (a level that offers all of its missions) in the default one. Every pixel in the progress
// line's band is what the line shows alone: the help never runs into it, and all of the help
// stays in the window above it.
TEST_F(ChooserTest, LongHelpUnderTheMissionListStaysAboveTheProgressLine) {
  const char* const three[] = {"Bug Ambassador", "Contact Double Agent", "Seduce Target", "Continue..."};
  const char* const seven[] = {"Bug Ambassador",     "Contact Double Agent", "Transfer Microfilm", "Swap Statue",
                               "Inspect Statues",    "Seduce Target",        "Purloin Guest List", "Continue..."};
  const uint8_t flags[] = {3, 1, 3, 1, 1, 1, 1, 1};
  const char* help =
      "Plant a bug on the ambassador: walk up close behind or stand beside the ambassador and slip it into a "
      "pocket. A clumsy hand is easy to see from the windows.";
  const struct {
    const char* const* rows;
    uint32_t n;
    int w, h;
  } cases[] = {{three, 4, 854, 480}, {three, 4, 1240, 720}, {seven, 8, 1240, 720},
               {seven, 8, 1280, 800}, {seven, 8, 1920, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n - 1) + " missions, " + std::to_string(c.w) + "x" + std::to_string(c.h));
    OffscreenPicture offscreen(c.w, c.h);
    ASSERT_TRUE(offscreen.ok());
    WindowWidth = c.w;
    WindowHeight = c.h;
    auto frame = [&](bool chooser) {
      glClearColor(0.85f, 0.85f, 0.75f, 1);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      if (chooser) {
        ChooserType = CHOOSER_LIST;
        ChooserIndex = 0;
        frontend::RenderAndHittestChooser(0, -100, -100, "Choose 2 Missions", c.n, c.rows, help, nullptr,
                                          frontend::CHOOSER_CHECKBOXES, flags, nullptr, 0, nullptr, false, nullptr);
      }
      DrawSetupProgress(0, SPY_SERVER_CHOOSE_SELECTED_MISSIONS);  // no step pulses
      return offscreen.Read();
    };
    const std::vector<uint8_t> alone = frame(false), both = frame(true);
    const int fh = int(FontLucida18.GetHeight()), line = c.h / 10 - 2 * fh;
    int differ = 0;
    for (int y = std::max(line - 4, 0); y < line + fh + 4; ++y)
      for (int x = 0; x < c.w; ++x) {
        const size_t i = (size_t(y) * size_t(c.w) + size_t(x)) * 4;
        differ += std::equal(&alone[i], &alone[i] + 3, &both[i]) ? 0 : 1;
      }
    EXPECT_EQ(differ, 0) << "the help runs into the progress line";
    // The help's dark grey (0.3), all of it between the line and the box.
    const frontend::chooser_geometry box = frontend::LastChooserGeometry;
    int help_pixels = 0, below_line = 0;
    for (int y = 0; y < int(box.box_bottom); ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint8_t* p = &both[(size_t(y) * size_t(c.w) + size_t(x)) * 4];
        if (std::abs(p[0] - 77) <= 2 && std::abs(p[1] - 77) <= 2 && std::abs(p[2] - 77) <= 2) {
          ++help_pixels;
          below_line += y < line + fh ? 1 : 0;
        }
      }
    EXPECT_GT(help_pixels, 1500) << "the help is not shown";
    EXPECT_EQ(below_line, 0);
  }
  ChooserType = CHOOSER_NONE;
}
