// Starting values of process-wide state, as a fresh process has them.
#include <gtest/gtest.h>

#include <unistd.h>

#include "fake_services.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/defaults.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"

namespace {

// Compares process-wide globals with fixed expectations: the chat colour tables are read in place,
// the retry time is read in a child process, and the visible effects switch is driven through
// ReadControlsAndSettings. The colour test sets nothing up, so it relies on no earlier test having
// changed the tables. The switch test swaps in its own services and builds a new Config for each
// row, then puts back what it replaced.
TEST(StartingValues, ChatColours) {
  const struct {
    const float* got;
    float r, g, b;
  } cases[] = {
      {ChatTextColors[0][CHAT_OWN], 0.77f, 1.0f, 0.88f},
      {ChatTextColors[0][CHAT_SERVER], 0.6f, 0.9f, 0.5f},
      {ChatTextColors[0][CHAT_OTHERS], 1.0f, 1.0f, 0.8f},
      {ChatTextColors[1][CHAT_OWN], 0.77f * 0.88f, 1.0f * 0.88f, 0.88f * 0.88f},
      {ChatTextColors[1][CHAT_SERVER], 0.6f * 0.88f, 0.9f * 0.88f, 0.5f * 0.88f},
      {ChatTextColors[1][CHAT_OTHERS], 0.88f, 0.88f, 0.8f * 0.88f},
      {ChatTextColors[2][CHAT_OWN], 0.77f, 1.0f, 0.88f},
      {ChatTextColors[2][CHAT_SERVER], 1.0f, 1.0f, 0.8f},
      {ChatTextColors[2][CHAT_OTHERS], 1.0f, 1.0f, 0.8f},
      {ChatOwnNameColor, 1, 1, 1},
      {ChatServerNameColor, 0.6f, 0.9f, 0.5f},
      {ChatServerNameDimColor, 0.6f * 0.88f, 0.9f * 0.88f, 0.5f * 0.88f},
      {ChatFormatterColors[0], 0.9f, 0.9f, 0.9f},
      {ChatFormatterColors[1], 0.9f, 0.6f, 0.5f},
      {ChatFormatterColors[2], 0.77f, 1.0f, 0.88f},
      {TypingTextColor, 0.77f, 1.0f, 0.88f},
      {ChatTimestampColor, 0.6f, 0.8f, 0.7f},
  };
  for (const auto& c : cases) {
    // The comparison is exact, so dimmed rows are written as float products such as 0.77f * 0.88f;
    // a rounded decimal could differ in the last bit. The pointer difference prints the row's
    // index.
    EXPECT_EQ(c.got[0], c.r) << &c - cases;
    EXPECT_EQ(c.got[1], c.g) << &c - cases;
    EXPECT_EQ(c.got[2], c.b) << &c - cases;
  }
}

// Checked in a fresh process: other tests of this runner change it.
TEST(StartingValues, ConnectionRetryStartsAtThePeerTimeOut) {
  // This style starts the runner again for the child, where a plain fork would inherit values
  // already changed by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(ConnectionRetrySeconds == 20.0f ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

class VisibleSfxSwitch : public FrameTest {
 protected:
  void TearDown() override {
    // The shared frame reset does not touch this switch, so it is cleared here for the next test.
    CommandLineVisibleSfx = false;
    FrameTest::TearDown();
  }
};

// The command line's switch and the setting are one switch, and the front end is told its value.
TEST_F(VisibleSfxSwitch, CommandLineAndSettingAreOneSwitch) {
  struct sfx_services : fake_services {
    // Neither expected value is -1, so a call that never comes fails on the first row.
    int told = -1;
    void SetVisibleSfx(bool on) override { told = on; }
  } services;
  SetGameServices(&services);
  property* saved = Config;
  const struct {
    int setting;  // -1: no key
    bool command_line;
    bool on;
  } cases[] = {{-1, false, false}, {1, false, true}, {0, true, true}, {-1, true, true}, {0, false, false}};
  for (const auto& c : cases) {
    Config = CreateProperty(SubGroupProp, "root", nullptr, false, nullptr);
    // A row with -1 leaves the key absent, which is a different case from a stored 0.
    if (c.setting >= 0) SetSubPropertyInt(Config, "settings|visible_sfx", c.setting);
    CommandLineVisibleSfx = c.command_line;
    ReadControlsAndSettings(0);
    EXPECT_EQ(Settings.visible_sfx, c.on ? 1 : 0) << c.setting << " " << c.command_line;
    EXPECT_EQ(services.told, c.on ? 1 : 0);
    DestroyProperty(Config);
  }
  // Each row destroyed its own tree, so Config points at freed memory until this line.
  Config = saved;
}

}  // namespace
