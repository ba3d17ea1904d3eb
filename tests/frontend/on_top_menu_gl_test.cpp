// The in-play Escape overlay: its question by playing state, its three rows, Escape closing the
// whole overlay from the settings, and closing by itself once the play is over.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include "frontend_fixture.h"

namespace {

using OnTopMenuTest = FrontEndTest;

int Escapes = 0;
void CountEscape(bool peer_knows) {
  EXPECT_FALSE(peer_knows);
  ++Escapes;
}

TEST_F(OnTopMenuTest, RowsOfTheQuitQuestion) {
  const auto saved = frontend::EscapeToPracticeMenu;
  frontend::EscapeToPracticeMenu = &CountEscape;
  struct {
    uint32_t row;
    uint32_t menu_after;
    int escapes;
  } const cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ResetGlobals();
    Escapes = 0;
    GameState = PRACTICE_SPY;
    OnTopMenu = 1;
    frontend::TickOnTop(0);  // drawn, nothing chosen
    EXPECT_EQ(OnTopMenu, 1u);
    EXPECT_EQ(ChooserType, CHOOSER_LIST);
    Pick(c.row);
    frontend::TickOnTop(0);
    EXPECT_EQ(OnTopMenu, c.menu_after);
    EXPECT_EQ(Escapes, c.escapes);
    EXPECT_EQ(ChooserChosen, 0);
    EXPECT_EQ(IgnoreClickLatch, 1) << "the pick does not also fire an action";
  }
  frontend::EscapeToPracticeMenu = saved;
}

TEST_F(OnTopMenuTest, EscapeFromTheSettingsClosesTheWholeOverlay) {
  GameState = SPY_SERVER_PLAYING;
  OnTopMenu = 2;
  frontend::SettingsScreen = [](float, bool) { return false; };
  frontend::TickOnTop(0);
  EXPECT_EQ(OnTopMenu, 2u);
  Escape();
  frontend::TickOnTop(0);
  EXPECT_EQ(OnTopMenu, 0u);
  EXPECT_EQ(EscapePressed[0], 0);
  EXPECT_EQ(ChooserType, CHOOSER_NONE);
}

TEST_F(OnTopMenuTest, ClosesByItselfWhenThePlayIsOver) {
  for (uint32_t menu : {1u, 2u}) {
    GameState = SPY_SERVER_RESULTS;
    OnTopMenu = menu;
    frontend::TickOnTop(0);
    EXPECT_EQ(OnTopMenu, 0u);
  }
}

}  // namespace

namespace {

// Text that the frame drew before the overlay (the guests' labels) does not show through the
// overlay's box, with the game's depth test on.
TEST_F(OnTopMenuTest, LabelsDrawnBeforeDoNotShowThroughTheBox) {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  GameState = SPY_SERVER_PLAYING;
  OnTopMenu = 1;
  frontend::TickOnTop(0);
  const auto& g = frontend::LastChooserGeometry;
  ASSERT_LT(g.box_left, g.box_right);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Green labels over the whole box, as DrawObjectLabel draws them.
  PushOrthoPixels(false);
  glColor4f(0, 1, 0, 1);
  for (float y = g.box_bottom; y < g.box_top; y += 10)
    for (float x = g.box_left; x < g.box_right; x += 80) FontLucida9.DrawStringOrthoPixels(x, y, "GUEST LABEL");
  PopOrthoPixels();
  frontend::TickOnTop(0);
  glDisable(GL_DEPTH_TEST);
  const int x0 = int(g.box_left) + 3, y0 = int(g.box_bottom) + 3;
  const auto px = ReadPixelsRGBA(x0, y0, int(g.box_right - g.box_left) - 6, int(g.box_top - g.box_bottom) - 6);
  int green = 0;
  for (size_t i = 0; i < px.size(); i += 4) green += px[i + 1] > 200 && px[i] < 60 && px[i + 2] < 60;
  EXPECT_EQ(green, 0) << "label text shows through the overlay";
}

}  // namespace
