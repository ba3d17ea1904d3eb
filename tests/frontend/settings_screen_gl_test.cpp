// The settings screen: every option row flips its switch and writes its key, the special rows
// (damping, logging, borderless, credentials), "Done" and Escape leaving to where it came from.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include "base/camera.h"
#include "frontend/ping.h"
#include "frontend/settings_screen.h"
#include "frontend_fixture.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/game_init.h"

namespace {

// Operates the settings screen as a player would: a test picks a row, runs the screen or a whole
// tick, then looks at the setting, the configuration tree and the game state. The fixture puts an
// empty tree in place of Config and keeps a copy of Settings, so that flips and written keys stay
// within one test. Some tests call the screen function directly, while those about entering and
// leaving go through the state's tick. The last test reads pixels back to see whether the version
// text was drawn.
class SettingsScreenTest : public FrontEndTest {
 protected:
  property* saved_config = nullptr;
  game_settings saved_settings;
  void SetUp() override {
    FrontEndTest::SetUp();
    saved_settings = Settings;
    saved_config = Config;
    // An empty root: a key found here later was written by the test's own picks.
    Config = CreateProperty(SubGroupProp, "root", nullptr, false, nullptr);
    frontend::SettingsScreen = &frontend::ShowSettingsScreen;
    // Connects the state to its tick, which the tests that call Tick() depend on.
    GameStateTicks[SETTINGS_MENU] = &frontend::Tick_SETTINGS_MENU;
  }
  void TearDown() override {
    // The test's tree goes before the pointer is put back; in the other order the saved
    // configuration would be destroyed.
    DestroyProperty(Config);
    Config = saved_config;
    Settings = saved_settings;
    // This switch lives outside Settings, so restoring the copy does not reset it.
    frontend::SendRecvLogging = 0;
    FrontEndTest::TearDown();
  }
};

TEST_F(SettingsScreenTest, EachSwitchRowFlipsItsFlagAndWritesItsKey) {
  // Rows 10 and 11 are absent because they do not follow the pattern: logging writes no key and
  // damping stores a float. They have tests of their own.
  struct {
    uint32_t row;
    const char* key;
  } const rows[] = {
      {0, "controls|y_invert_mouse"},
      {1, "controls|y_invert_gamepad"},
      {2, "window|borderless"},
      {3, "settings|clear_credentials"},
      {4, "settings|prompt_before_play"},
      {5, "settings|visible_sfx"},
      {6, "settings|beep_on_unseen_chat"},
      {7, "settings|beep_on_all_chats"},
      {8, "settings|timestamp_chats"},
      {9, "settings|chat_about_modal_dialog"},
      {12, "settings|space_chooses_in_ui"},
      {13, "settings|display_stats_in_headline"},
      {14, "settings|use_small_chat_font"},
      {15, "settings|lobby_chat_to_left"},
      {16, "settings|lobby_tiny_fonts"},
      {17, "settings|lobby_help_spew"},
      {18, "settings|force_old_lobby_layout"},
      {19, "settings|only_display_default_room_chats"},
      {20, "settings|beep_on_unseen_whisper"},
      {21, "settings|use_alternate_actiontest_bar"},
      {22, "settings|use_chooser_selection_dots"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    // Read rather than assumed, so the test holds whatever value the setting starts with.
    const bool before = frontend::SettingsOptionOn(r.row);
    Pick(r.row);
    // False means the screen stays open: a switch row does not leave it.
    EXPECT_FALSE(frontend::ShowSettingsScreen(0, false));
    EXPECT_EQ(frontend::SettingsOptionOn(r.row), !before);
    // The default of -1 matches neither 0 nor 1, so a key that was not written fails in both
    // directions.
    EXPECT_EQ(GetSubPropertyInt(Config, r.key, -1), before ? 0 : 1);
    // The second pick covers the opposite direction and leaves the flag as it was found.
    Pick(r.row);
    frontend::ShowSettingsScreen(0, false);
    EXPECT_EQ(frontend::SettingsOptionOn(r.row), before);
    EXPECT_EQ(GetSubPropertyInt(Config, r.key, -1), before ? 1 : 0);
  }
}

TEST_F(SettingsScreenTest, TheSwitchesReachTheirReaders) {
  // One switch starts on and the other off, so between them both directions are seen to arrive in
  // the variables that other code reads.
  Settings.chat_about_modal_dialog = 1;
  Pick(9);
  frontend::ShowSettingsScreen(0, false);
  EXPECT_EQ(frontend::ChatAboutModalDialog, 0) << "the modal stack reads what the screen set";
  Settings.use_chooser_selection_dots = 0;
  Pick(22);
  frontend::ShowSettingsScreen(0, false);
  EXPECT_EQ(frontend::UseChooserSelectionDots, 1);
}

// Anything below one goes to 1.0, and 1.0 goes to 0.2. From 0.5 the picks therefore give 1.0, 0.2,
// 1.0, and the stored 0.5 is not returned to.
TEST_F(SettingsScreenTest, QuietEndgameCyclesThroughOneAndAFifth) {
  Settings.endgame_sound_effects_damping = 0.5f;
  EXPECT_TRUE(frontend::SettingsOptionOn(11)) << "a stored damping below one shows checked";
  const float expected[] = {1.0f, 0.2f, 1.0f};
  for (float e : expected) {
    Pick(11);
    frontend::ShowSettingsScreen(0, false);
    // Exact comparison also requires 0.2f to come back from the configuration unchanged.
    EXPECT_EQ(Settings.endgame_sound_effects_damping, e);
    EXPECT_EQ(GetSubPropertyFloat(Config, "settings|endgame_sound_effects_damping", -1), e);
  }
}

TEST_F(SettingsScreenTest, SendRecvLoggingIsNeverSaved) {
  Pick(10);
  frontend::ShowSettingsScreen(0, false);
  EXPECT_EQ(frontend::SendRecvLogging, 1);
  // The tree began empty, so a key of whatever name would appear as its first child.
  EXPECT_EQ(FirstSubProperty(Config), nullptr) << "nothing written to the configuration";
}

TEST_F(SettingsScreenTest, DoneAndEscapeReturnToTheCallerKeepingChanges) {
  for (bool by_escape : {false, true}) {
    SCOPED_TRACE(by_escape);
    ResetGlobals();
    frontend::SettingsScreen = &frontend::ShowSettingsScreen;
    // Both ways out lead to the state stored here, so it has to be set before the screen is left.
    frontend::SettingsReturnGameState = MATCH_MENU;
    GameState = SETTINGS_MENU;
    const bool before = Settings.lobby_help_spew;
    Pick(17);
    Tick();
    // Changing a switch must not close the screen; only the input that follows does.
    EXPECT_EQ(GameState, uint32_t(SETTINGS_MENU));
    if (by_escape)
      Escape();
    else
      Pick(frontend::SETTINGS_DONE_ROW);
    Tick();
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_EQ(ChooserType, CHOOSER_NONE);
    EXPECT_NE(Settings.lobby_help_spew, before) << "leaving undoes nothing";
    Settings.lobby_help_spew = before;
  }
}

TEST_F(SettingsScreenTest, TheMainMenuOpensItAndItsQuestionDetourUsesIt) {
  GameStateTicks[MAIN_MENU] = &frontend::Tick_MAIN_MENU;
  Tick();
  Pick(2);
  Tick();
  EXPECT_EQ(GameState, uint32_t(SETTINGS_MENU));
  // The previous tick changed the state; this one runs the settings screen, so that its list and
  // geometry exist to be checked.
  Tick();
  EXPECT_EQ(ChooserType, CHOOSER_LIST);
  EXPECT_GT(frontend::LastChooserGeometry.row_height, 0.0f) << "the list was drawn";
  Pick(frontend::SETTINGS_DONE_ROW);
  Tick();
  // The test sets no return state itself, unlike the one above.
  EXPECT_EQ(GameState, uint32_t(MAIN_MENU));
}

}  // namespace

namespace {

// Over a round (the in-play overlay's settings) the top right corner belongs to the match clock:
// the version is drawn only on the settings screen of the menus.
TEST_F(SettingsScreenTest, TheVersionStaysOffTheClockOverARound) {
  Camera.SetViewport(TEST_GL_WIDTH, TEST_GL_HEIGHT);
  // Counts mid-grey pixels in the top right 90 by 30 corner: red between 100 and 160, with
  // neighbouring channels less than 4 apart. The clear to black keeps earlier frames out of the
  // count.
  auto grey_top_right = [] {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    frontend::ShowSettingsScreen(0, OnTopMenu != 0);
    // OpenGL counts rows from the bottom, so the top strip starts at height - 30.
    const auto px = ReadPixelsRGBA(TEST_GL_WIDTH - 90, TEST_GL_HEIGHT - 30, 90, 30);
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4)
      n += px[i] > 100 && px[i] < 160 && std::abs(px[i] - px[i + 1]) < 4 && std::abs(px[i + 1] - px[i + 2]) < 4;
    return n;
  };
  OnTopMenu = 0;
  EXPECT_GT(grey_top_right(), 10) << "the menus' settings show the version";
  GameState = SPY_SERVER_PLAYING;
  OnTopMenu = 2;
  EXPECT_EQ(grey_top_right(), 0) << "the version is drawn over the match clock";
  // Global state, put back so that later tests do not run with an overlay open.
  OnTopMenu = 0;
}

}  // namespace
