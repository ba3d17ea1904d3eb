// The in-play Escape overlay: its question by playing state, its three rows, Escape closing the
// whole overlay from the settings, and closing by itself once the play is over.
#include <gtest/gtest.h>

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
