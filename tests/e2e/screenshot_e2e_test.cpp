// F5 in the real game in a real window on Xvfb: the picture it saves is the one the window shows,
// at the main menu, in a practice round as the sniper (scope lowered and raised) and as the spy,
// and on the results screen, each saved PNG compared pixel by pixel with the window showing the
// frame it was taken from (the game holds still after it, screenshot_pixels.h), while the view
// moves: the round's first glide, the scope going up, the spy walking.
#include <gtest/gtest.h>

#include <string>

#include "e2e/screenshot_pixels.h"
#include "support/game_window.h"
#include "support/test_fixture.h"

namespace {

using screenshot_pixels::ExpectF5SavesTheWindow;

class ScreenshotE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string missing;
    if (!ProgramsInstalled({"xdotool", "import", "convert", "identify"}, &missing))
      GTEST_SKIP() << missing << " is not installed";
  }

  // From the type menu drawn at line `at`, the practice of row `row` on the previewed level (it
  // fills the middle of the window; a click on it picks the level): the round's first line
  // "practice play state=<state>", or -1.
  int StartPractice(int at, int row, int state) {
    if (!game_.ClickRow(at, row)) return -1;
    at = game_.WaitForPrefix(size_t(at), "chooser state=15 title=Choose Level");
    const int l = at < 0 ? -1 : game_.WaitForPrefix(size_t(at), "layout ");
    trace_layout layout;
    if (l < 0 || !ParseTraceLayout(game_.Line(l), &layout)) return -1;
    int play = -1;
    for (int attempt = 0; attempt < 3 && play < 0; ++attempt) {
      game_.Click(layout.width / 2, int(0.425f * float(layout.height)));
      play = game_.WaitForPrefix(size_t(at), "practice play state=" + std::to_string(state), 20);
    }
    return play;
  }

  GameWindow game_;
};

TEST_F(ScreenshotE2E, F5SavesTheFrameTheWindowShowsInEveryState) {
  game_window_options options;
  options.name = "player";
  options.folder = DataDir();
  options.environment.push_back({screenshot_pixels::STOP_AFTER_SCREENSHOT, "1"});
  std::string why;
  if (!game_.Start(options, &why)) GTEST_SKIP() << why;
  int at = game_.WaitForPrefix(0, "chooser state=0 title=Main Menu", 120);
  ASSERT_GE(at, 0) << "the main menu was not drawn; " << game_.Where() << "\n" << TailLines(game_.ErrorOutput(), 20);
  ASSERT_TRUE(game_.FindWindow());
  ExpectF5SavesTheWindow(game_, "main_menu");

  // The sniper: the party, then through the raised scope.
  ASSERT_TRUE(game_.ClickRow(at, 1));
  at = game_.WaitForPrefix(size_t(at), "chooser state=14 title=Choose Practice Type");
  ASSERT_GE(at, 0) << "the practice type menu did not open";
  int play = StartPractice(at, 1, 17);
  ASSERT_GE(play, 0) << "the sniper's practice did not begin; " << game_.Where();
  ExpectF5SavesTheWindow(game_, "sniper");
  game_.Xdo("keydown shift");
  ASSERT_GE(game_.WaitFor(size_t(play), [](const std::string& s) {
    return s.rfind("practice play state=17 ", 0) == 0 && s.find(" aiming=1") != std::string::npos;
  }, 20), 0) << "the scope did not go up";
  ExpectF5SavesTheWindow(game_, "sniper_scope");
  game_.Xdo("keyup shift");

  // The results: Shift+Alt+M four times runs the clock out.
  for (int i = 0; i < 4; ++i) game_.Key("shift+alt+m");
  const int results = game_.WaitForPrefix(size_t(play), "practice results ", 30);
  ASSERT_GE(results, 0) << "the clock did not end the round";
  ExpectF5SavesTheWindow(game_, "results");

  // The spy, after Escape back to the type menu.
  game_.Key("Escape");
  at = game_.WaitForPrefix(size_t(results), "chooser state=14 title=Choose Practice Type", 30);
  ASSERT_GE(at, 0) << "Escape did not return to the type menu";
  ASSERT_GE(StartPractice(at, 0, 16), 0) << "the spy's practice did not begin; " << game_.Where();
  ExpectF5SavesTheWindow(game_, "spy");
  EXPECT_TRUE(game_.Running());
}

}  // namespace
