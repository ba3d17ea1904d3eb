// The spy's set-up progress line as the player sees it, read back from a real GL context frame by
// frame through a whole set-up: it stays on through every frame of the set-up (a mission ticked or
// unticked, a Continue refused, the wait for the game id) and is left out only in the frame that
// picks the level, the spy or the last mission's data.
#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/game_init.h"
#include "shell/startup.h"
#include "spy_setup_fixture.h"
#include "support/gl_context.h"

namespace {

class SpySetupProgress : public SpySetup {
 protected:
  static constexpr int W = 1280, H = 720;

  void SetUp() override {
    SpySetup::SetUp();
    std::string error;
    ASSERT_TRUE(EnsureTestGLContext(&error)) << error;
    if (!LucidaFont18.Height) LucidaFont18.Init(18, "Lucida Console", false, false);
    picture_ = std::make_unique<OffscreenPicture>(W, H);
    ASSERT_TRUE(picture_->ok());
    saved_w_ = WindowWidth;
    saved_h_ = WindowHeight;
    WindowWidth = W;
    WindowHeight = H;
  }
  void TearDown() override {
    picture_.reset();
    WindowWidth = saved_w_;
    WindowHeight = saved_h_;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    SpySetup::TearDown();
  }

  // One frame on a cleared screen: the pixels of the line's grey step names around the line's
  // baseline, in the middle half of the window (the cast panel stands at the left edge).
  int FrameGreyOnTheLine() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    Frame();
    const int fh = int(LucidaFont18.GetHeight());
    const int baseline = H / 10 - 2 * fh;
    const int y0 = std::max(baseline - fh, 0), rows = 3 * fh;
    const std::vector<uint8_t> band = ReadPixelsRGBA(W / 4, y0, W / 2, rows);
    int grey = 0;
    for (size_t i = 0; i < band.size(); i += 4)
      grey += band[i] == band[i + 1] && band[i] == band[i + 2] && std::abs(band[i] - 178) <= 2 ? 1 : 0;
    return grey;
  }

  struct frame_seen {
    uint32_t before, after;
    int grey;
  };
  void Run(int frames, std::vector<frame_seen>* seen) {
    for (int i = 0; i < frames; ++i) {
      const uint32_t before = GameState;
      const int grey = FrameGreyOnTheLine();
      seen->push_back({before, GameState, grey});
    }
  }

  std::unique_ptr<OffscreenPicture> picture_;
  int saved_w_ = 0, saved_h_ = 0;
};

TEST_F(SpySetupProgress, TheLineStaysOnExceptWhereALevelSpyOrTheLastTargetIsPicked) {
  Put("content/levels/a.prop", LevelText("Parlour", Missions(4) + GameTypes({"KNOWN, 4", "PICK, 1, 2, 3, 4"})));
  ASSERT_EQ(LoadLevels(), 1u);
  object_system::object* o = object_system::CreateObject(true);
  character::character_data* spy = new character::character_data(o);
  network::SetActiveCharacterCount(1);
  std::vector<frame_seen> seen;

  Run(2, &seen);  // no level picked yet
  script_.chosen_level = Levels[0];
  Run(1, &seen);
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_GAME_TYPE));
  Run(1, &seen);
  const int pick = FindGameType(game_types::PICK, 2, 3);  // two in play of three offered
  ASSERT_GE(pick, 0);
  script_.list_picks = {pick};
  Run(2, &seen);
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_SELECTED_MISSIONS));
  // Offered missions: Continue refused with all four ticked, one unticked, Continue.
  for (int row : {4, 3, 4}) {
    script_.list_picks = {row};
    Run(2, &seen);
  }
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_ENABLED_MISSIONS));
  // Missions in play: Continue refused with three ticked, one unticked, Continue.
  for (int row : {3, 0, 3}) {
    script_.list_picks = {row};
    Run(2, &seen);
  }
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_SPY));
  Run(1, &seen);  // no spy picked yet
  script_.spy = spy;
  script_.game_id_known = false;
  Run(1, &seen);
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_PICK_MISSION_DATA));
  for (int i = 0; i < 20 && GameState == SPY_SERVER_PICK_MISSION_DATA; ++i) Run(1, &seen);
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_WAITING_FOR_GAME_ID));
  Run(2, &seen);
  script_.game_id_known = true;
  Run(2, &seen);
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_SYNCING));

  for (const frame_seen& f : seen) {
    const bool completes = f.after != f.before;
    const bool left_out = completes && (f.before == SPY_SERVER_CHOOSE_LEVEL || f.before == SPY_SERVER_CHOOSE_SPY ||
                                        f.before == SPY_SERVER_PICK_MISSION_DATA);
    if (left_out) {
      EXPECT_EQ(f.grey, 0) << f.before << " -> " << f.after;
    } else {
      // Six grey step names (the current one pulses red) are hundreds of pixels.
      EXPECT_GT(f.grey, 200) << f.before << " -> " << f.after;
    }
  }
  TakeAsserts();
}

// Frames that find the set-up in a state it cannot act on still show where the set-up stands.
TEST_F(SpySetupProgress, TheLineStaysOnInAFrameThatCannotAct) {
  struct row {
    const char* what;
    uint32_t state;
    bool level;
    int chooser_row;
  };
  const row rows[] = {{"no level, game type", SPY_SERVER_CHOOSE_GAME_TYPE, false, -1},
                      {"no level, offered missions", SPY_SERVER_CHOOSE_SELECTED_MISSIONS, false, -1},
                      {"no level, missions in play", SPY_SERVER_CHOOSE_ENABLED_MISSIONS, false, -1},
                      {"a game type past the list", SPY_SERVER_CHOOSE_GAME_TYPE, true, 7}};
  Put("content/levels/a.prop", LevelText("Parlour", Missions(2) + GameTypes({"KNOWN, 2", "ANY, 1, 2"})));
  ASSERT_EQ(LoadLevels(), 1u);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    level::SetLevel(r.level ? Levels[0] : nullptr);
    GameState = r.state;
    ResetChooser();
    script_.list_picks.clear();
    if (r.chooser_row >= 0) script_.list_picks = {r.chooser_row};
    EXPECT_GT(FrameGreyOnTheLine(), 200);
    EXPECT_EQ(GameState, r.state);
    EXPECT_FALSE(TakeAsserts().empty());
  }
}

}  // namespace
