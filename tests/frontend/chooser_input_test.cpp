// The pad as the input layer reads it, frame by frame, with the front end's ticks doing their part:
// a held direction steps a menu every 0.3 s (not every frame once the first 0.3 s have passed),
// and the pad's A that answers a question does not also fire an action on the screen that comes
// back.
#include <gtest/gtest.h>

#include "base/gamepad.h"
#include "frontend/chooser.h"
#include "frontend/game_states.h"
#include "frontend/modal_stack.h"
#include "shell/dispatch.h"
#include "shell/input_mapping.h"
#include "shell/input_state.h"
#include "shell/shared_routines.h"
#include "support/test_fixture.h"

namespace {

class ChooserInputTest : public VqTest {
 protected:
  joystick_manager saved_pads;
  double now = 10;

  void SetUp() override {
    VqTest::SetUp();
    saved_pads = Joysticks;
    Joysticks = joystick_manager();
    // One pad, known layout: it is the active device once its state changes.
    Joysticks.mapped_count = 1;
    WindowHasFocus = 1;
    LastMouseMoveTime = LastKeyTime = 0;
    LastPadActivityTime = 0;
    GameState = MAIN_MENU;
    GameMode = MODE_NONE;
    frontend::ModalStack.clear();
    frontend::ResetChooser();
    ChooserStep = 0;
    ChooserRepeatTimer = 0;
    SpyTakeoverLatch = 0;
    IgnoreClickLatch = 0;
    PoppedYesNoQuestioner = 0;
    ActionButton1 = action_button();
    ActionButton2 = action_button();
  }
  void TearDown() override {
    Joysticks = saved_pads;
    frontend::ModalStack.clear();
    frontend::ResetChooser();
    PoppedYesNoQuestioner = 0;
    GameState = MAIN_MENU;
    GameMode = MODE_NONE;
    SpyTakeoverLatch = 0;
    IgnoreClickLatch = 0;
    ActiveInputDevice = MOUSEKEYBOARD_ACTIVE;
    VqTest::TearDown();
  }
  // One frame of the pad: the state it reads now, then the input layer.
  void Frame(const joystick_state& pad, float elapsed) {
    Joysticks.previous[0] = Joysticks.current[0];
    Joysticks.current[0] = pad;
    now += elapsed;
    MapFrameInput(elapsed, elapsed, now);
  }
};

TEST_F(ChooserInputTest, AHeldDirectionStepsEveryThreeTenthsOfASecond) {
  joystick_state down;
  down.dpad_y = -1;
  ChooserType = CHOOSER_LIST;
  // Two seconds at 20 frames a second, the menu's tick applying each step it finds.
  int steps = 0;
  for (int frame = 0; frame < 40; ++frame) {
    Frame(down, 0.05f);
    ASSERT_EQ(ActiveInputDevice, GAMEPAD_ACTIVE);
    if (ChooserStep) {
      ++steps;
      EXPECT_EQ(ChooserStep, 1) << "down steps forward";
      frontend::ApplyChooserStep(10);
    }
  }
  // A step each time more than 0.3 s have passed since the last one: at 0.35, 0.7, 1.05 ... s.
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(ChooserIndex, 5u);
}

TEST_F(ChooserInputTest, ThePadsAThatAnswersAQuestionFiresNoAction) {
  GameState = PRACTICE_SPY;
  GameMode = MODE_SPY;
  const uintptr_t asker = 0x5157;
  struct {
    const char* what;
    void (*open)();
    void (*answer)();
  } const cases[] = {
      {"a yes/no question",
       [] { frontend::AskYesNo("Really?", 0x5157, false, false, false); },
       [] { frontend::Tick_MODAL_YESNO(0); }},
      {"the in-play quit question",
       [] { OnTopMenu = 1; },
       [] { frontend::TickOnTop(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ActionButton1 = action_button();
    c.open();
    // The box is on screen with "No" selected.
    ChooserType = CHOOSER_LIST;
    ChooserIndex = 0;
    joystick_state idle, a;
    a.buttons[BUTTON_RIGHT_D] = 1;
    Frame(idle, 0.05f);
    // A goes down: the input layer picks the row, the tick closes the box.
    Frame(a, 0.05f);
    ASSERT_EQ(ChooserChosen, 1);
    c.answer();
    ASSERT_EQ(GameState, uint32_t(PRACTICE_SPY));
    ASSERT_EQ(ChooserType, uint32_t(CHOOSER_NONE));
    // A is still held on the screen that came back: no action starts.
    for (int i = 0; i < 3; ++i) {
      Frame(a, 0.05f);
      EXPECT_EQ(ActionButton1.Down, 0) << "frame " << i;
      EXPECT_EQ(ActionButton1.Pressed, 0) << "frame " << i;
    }
    // Released and pressed again, it acts.
    Frame(idle, 0.05f);
    Frame(a, 0.05f);
    EXPECT_EQ(ActionButton1.Pressed, 1);
    Frame(idle, 0.05f);
    uint32_t answer = 0;
    TakeModalResult(asker, &answer);
    OnTopMenu = 0;
  }
}

}  // namespace
