// Controls, chat and settings keys at start, with the migrations of older revisions.
#include "fake_services.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/game_init.h"

namespace {

// Each test gets an empty Config tree, known key bindings and default Settings. These are
// process-wide, so what was there before is saved in SetUp and put back in TearDown.
class GameInitConfigTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    saved_ = Config;
    // The fixture owns this tree through Config itself: TearDown destroys whatever Config points
    // to then. A test that swaps the tree must destroy the one it replaces.
    Config = CreateProperty(SubGroupProp, "root", nullptr, false, nullptr);
    std::copy(KeyBindings, KeyBindings + 8, saved_bindings_);
    saved_settings_ = Settings;
    const char defaults[8] = {'W', 'S', 'A', 'D', 'Q', 'E', '1', '2'};
    std::copy(defaults, defaults + 8, KeyBindings);
    Settings = game_settings();
  }
  // The layouts read here are not the next test's keys.
  void TearDown() override {
    // Must come before Config is restored, or the saved tree would be destroyed and the test's own
    // one leaked.
    DestroyProperty(Config);
    Config = saved_;
    std::copy(saved_bindings_, saved_bindings_ + 8, KeyBindings);
    Settings = saved_settings_;
    FrameTest::TearDown();
  }
  // -99 is the fallback for a missing key, so an absent key cannot pass for an expected value.
  static int Int(const char* key) { return GetSubPropertyInt(Config, key, -99); }
  static bool Has(const char* key) { return FindSubPropertyByName(Config, key) != nullptr; }

  property* saved_ = nullptr;
  char saved_bindings_[8] = {};
  game_settings saved_settings_;
};

TEST_F(GameInitConfigTest, FirstStartDefaultsWriteNothing) {
  ReadControlsAndSettings(0);
  EXPECT_EQ(std::string(KeyBindings, 8), "WSADQE12");
  EXPECT_EQ(ChatState.Lines, 6u);
  EXPECT_FLOAT_EQ(ChatState.StartFade, 10.0f);
  EXPECT_FLOAT_EQ(ChatState.EndFade, 12.0f);
  EXPECT_EQ(Settings.beep_on_unseen_chat, 1);
  EXPECT_EQ(Settings.chat_about_modal_dialog, 1);
  EXPECT_FLOAT_EQ(Settings.endgame_sound_effects_damping, 1.0f);
  // Reading the defaults must not store them: the root still has no child.
  EXPECT_EQ(FirstSubProperty(Config), nullptr);
}

TEST_F(GameInitConfigTest, LowerCaseBindingCode) {
  SetSubPropertyInt(Config, "controls|key_forward", 101);  // 'e'
  ReadControlsAndSettings(0);
  EXPECT_EQ(KeyBindings[0], 'E');
}

TEST_F(GameInitConfigTest, Migrations) {
  // 2178 is the last revision that migrates and 2179 the first that does not. Revision 0 does not
  // count as an old one, although it is the lowest number.
  struct {
    uint16_t revno;
    bool migrated;
  } cases[] = {{2100, true}, {2178, true}, {2179, false}, {0, false}};
  for (const auto& c : cases) {
    // A migration removes keys from the tree, so each case needs a fresh one.
    DestroyProperty(Config);
    Config = CreateProperty(SubGroupProp, "root", nullptr, false, nullptr);
    std::copy_n("WSADQE12", 8, KeyBindings);
    Settings = game_settings();
    SetSubPropertyInt(Config, "controls|esdf", 1);
    SetSubPropertyInt(Config, "controls|y_invert", 1);
    SetSubPropertyInt(Config, "settings|play_endgame_sound_effects", 0);
    ReadControlsAndSettings(c.revno);
    if (c.migrated) {
      // The old esdf flag shifts the first six keys: W S A D Q E become E D S F W R, while 1 and 2
      // stay.
      EXPECT_EQ(std::string(KeyBindings, 8), "EDSFWR12") << c.revno;
      EXPECT_EQ(Int("controls|key_forward"), 'E');
      EXPECT_EQ(Int("controls|key_next_action"), 'R');
      EXPECT_FALSE(Has("controls|key_normal_action"));
      EXPECT_FALSE(Has("controls|esdf"));
      EXPECT_EQ(Int("controls|y_invert_mouse"), 1);
      EXPECT_EQ(Int("controls|y_invert_gamepad"), 1);
      EXPECT_FALSE(Has("controls|y_invert"));
      // The old switch set to 0 turns into a damping of 0.2; unmigrated, the damping stays at its
      // default 1.0.
      EXPECT_FLOAT_EQ(Settings.endgame_sound_effects_damping, 0.2f);
    } else {
      EXPECT_EQ(std::string(KeyBindings, 8), "WSADQE12") << c.revno;
      EXPECT_TRUE(Has("controls|esdf"));
      EXPECT_TRUE(Has("controls|y_invert"));
      EXPECT_FLOAT_EQ(Settings.endgame_sound_effects_damping, 1.0f);
    }
  }
}

TEST_F(GameInitConfigTest, ModalChatMigration) {
  struct {
    uint16_t revno;
    bool moved;
  } cases[] = {{2200, true}, {2230, false}};
  for (const auto& c : cases) {
    DestroyProperty(Config);
    Config = CreateProperty(SubGroupProp, "root", nullptr, false, nullptr);
    SetSubPropertyInt(Config, "settings|chat_on_sniper_accept", 1);
    SetSubPropertyInt(Config, "settings|chat_about_modal_dialog", 0);
    ReadControlsAndSettings(c.revno);
    EXPECT_EQ(Has("settings|chat_on_sniper_accept"), !c.moved) << c.revno;
    // At 2200 the result is 1 despite the stored 0; at 2230 the stored 0 stands and the old key is
    // left alone.
    EXPECT_EQ(Settings.chat_about_modal_dialog, c.moved ? 1 : 0) << c.revno;
  }
}

}  // namespace
