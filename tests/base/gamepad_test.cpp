// Pads are SDL virtual joysticks: no device, no root needed.
#include <vector>

#include "base/gamepad.h"
#include "platform/gamepad.h"
#include "support/test_fixture.h"

namespace {

// Virtual game-controller axes and buttons, in the order platform/gamepad.h lists them.
enum { LEFT_X, LEFT_Y, RIGHT_X, RIGHT_Y, LEFT_TRIGGER, RIGHT_TRIGGER };
// Each value is the button number handed to SetVirtualPadButton, so the order matters. These
// numbers are separate from the BUTTON_ constants that index joystick_state::buttons.
enum { A, B, X, Y, BACK, GUIDE, START, LEFT_STICK, RIGHT_STICK, LEFT_SHOULDER, RIGHT_SHOULDER, UP, DOWN, LEFT, RIGHT };

// Holds the manager under test and the ids of the virtual pads attached for it. Pads are attached
// first and Init called after, since Init is what gives the present pads their slots.
class GamepadTest : public VqTest {
 protected:
  // The manager lets go of its pads before the devices under it are removed.
  void TearDown() override {
    pads_.Shutdown();
    for (int id : attached_) platform::DetachVirtualPad(id);
    VqTest::TearDown();
  }
  // The id is remembered so that TearDown can detach the pad. A test that detaches one itself must
  // also take the id out of attached_, or it would be detached twice.
  int Attach(bool mapped) {
    const int id = platform::AttachVirtualPad(mapped);
    EXPECT_GE(id, 0);
    attached_.push_back(id);
    return id;
  }
  joystick_manager pads_;
  std::vector<int> attached_;
};

TEST(Gamepad, AxesAndDeadZone) {
  // The negative side of the axis has one more step than the positive side, yet both ends must
  // reach exactly 1 in size.
  EXPECT_EQ(AxisToUnit(-32768), -1.0f);
  EXPECT_EQ(AxisToUnit(32767), 1.0f);
  EXPECT_EQ(AxisToUnit(0), 0.0f);
  struct zone_case {
    float x, y, out_x, out_y;
  };
  // The expected values fit a dead zone of 0.2 on the stick's length, with the rest stretched back
  // to 0..1. For (-0.3, -0.4) the length 0.5 becomes (0.5 - 0.2) / 0.8 = 0.375, and scaling both
  // axes by 0.375 / 0.5 gives (-0.225, -0.3). For (1, 1) the length 1.4142 becomes 1.5178, which
  // is 1.0732 on each axis.
  const zone_case cases[] = {
      {0.1f, 0.1f, 0, 0},          {0.19f, 0, 0, 0},          {1, 0, 1, 0},     {0, -1, 0, -1},
      {0.6f, 0, 0.5f, 0},          {-0.3f, -0.4f, -0.225f, -0.3f},            {0.6f, 0.8f, 0.6f, 0.8f},
      {1, 1, 1.0732233f, 1.0732233f},  // a corner goes past 1 on each axis
  };
  for (const zone_case& c : cases) {
    float x = c.x, y = c.y;
    ApplyRadialDeadZone(&x, &y);
    EXPECT_NEAR(x, c.out_x, 1e-6) << c.x << "," << c.y;
    EXPECT_NEAR(y, c.out_y, 1e-6) << c.x << "," << c.y;
  }
}

TEST_F(GamepadTest, ControllerSticksTriggersButtonsAndDpad) {
  const int pad = Attach(true);
  // A virtual controller's trigger spans the whole axis range: its bottom is the trigger at rest.
  ASSERT_TRUE(platform::SetVirtualPadAxis(pad, LEFT_TRIGGER, -32768));
  ASSERT_TRUE(platform::SetVirtualPadAxis(pad, RIGHT_TRIGGER, -32768));
  pads_.Init();
  ASSERT_EQ(pads_.mapped_count, 1);
  ASSERT_EQ(pads_.raw_count, 0);

  // One frame of input and the whole state it must produce. Axes and buttons keep their values
  // from one step to the next, so a step has to put back whatever earlier steps moved.
  struct step {
    const char* what;
    std::vector<std::pair<int, int>> axes;     // axis, value
    std::vector<std::pair<int, bool>> buttons;  // button, down
    joystick_state expected;
  };
  // Starts from a default state, so a row names just the fields that differ from a pad at rest.
  auto state = [](auto fill) {
    joystick_state s;
    fill(s);
    return s;
  };
  // In the dead zone row each axis is at about 0.092, a length of about 0.13, which is under 0.2
  // and must read as zero.
  const step steps[] = {
      {"left right", {{LEFT_X, 32767}}, {}, state([](joystick_state& s) { s.left_x = 1; })},
      {"left up", {{LEFT_X, 0}, {LEFT_Y, -32768}}, {}, state([](joystick_state& s) { s.left_y = 1; })},
      {"rest inside the dead zone", {{LEFT_Y, 3000}, {LEFT_X, -3000}}, {}, joystick_state{}},
      {"right down, full triggers",
       {{LEFT_X, 0}, {LEFT_Y, 0}, {RIGHT_Y, 32767}, {RIGHT_TRIGGER, 32767}, {LEFT_TRIGGER, 32767}},
       {},
       state([](joystick_state& s) {
         // The device counts downwards as positive and the state counts upwards as positive, so a
         // full 32767 arrives as -1.
         s.right_y = -1;
         s.right_trigger = 1;
         s.left_trigger = 1;
       })},
      {"face and shoulder buttons",
       {{RIGHT_Y, 0}, {RIGHT_TRIGGER, -32768}, {LEFT_TRIGGER, -32768}},
       {{A, true}, {Y, true}, {RIGHT_SHOULDER, true}, {BACK, true}, {LEFT_STICK, true}},
       state([](joystick_state& s) {
         s.buttons[BUTTON_RIGHT_D] = s.buttons[BUTTON_RIGHT_U] = s.buttons[BUTTON_SHOULDER_R1] = 1;
         s.buttons[BUTTON_SELECT] = s.buttons[BUTTON_LSTICK] = 1;
       })},
      {"opposite d-pad directions: right and up win",
       {},
       {{A, false}, {Y, false}, {RIGHT_SHOULDER, false}, {BACK, false}, {LEFT_STICK, false},
        {LEFT, true}, {RIGHT, true}, {UP, true}, {DOWN, true}},
       state([](joystick_state& s) { s.dpad_x = s.dpad_y = 1; })},
  };
  for (const step& st : steps) {
    for (auto [axis, value] : st.axes) ASSERT_TRUE(platform::SetVirtualPadAxis(pad, axis, int16_t(value)));
    for (auto [button, down] : st.buttons) ASSERT_TRUE(platform::SetVirtualPadButton(pad, button, down));
    // A single poll per step takes up all the changes made above at once.
    pads_.Poll();
    const joystick_state& got = pads_.current[0];
    EXPECT_FLOAT_EQ(got.left_x, st.expected.left_x) << st.what;
    EXPECT_FLOAT_EQ(got.left_y, st.expected.left_y) << st.what;
    EXPECT_FLOAT_EQ(got.right_x, st.expected.right_x) << st.what;
    EXPECT_FLOAT_EQ(got.right_y, st.expected.right_y) << st.what;
    EXPECT_FLOAT_EQ(got.right_trigger, st.expected.right_trigger) << st.what;
    EXPECT_FLOAT_EQ(got.left_trigger, st.expected.left_trigger) << st.what;
    EXPECT_EQ(got.dpad_x, st.expected.dpad_x) << st.what;
    EXPECT_EQ(got.dpad_y, st.expected.dpad_y) << st.what;
    // Buttons a step does not name are compared too, so a press that lands on a wrong button
    // fails.
    for (int b = 0; b < BUTTON_COUNT; ++b) EXPECT_EQ(got.buttons[b], st.expected.buttons[b]) << st.what << " " << b;
  }

  // A press shows in its first frame only; nothing new means no change.
  ASSERT_TRUE(platform::SetVirtualPadButton(pad, START, true));
  pads_.Poll();
  EXPECT_TRUE(pads_.ButtonPressed(BUTTON_START, 0));
  EXPECT_TRUE(pads_.ButtonPressed(BUTTON_START, -1));  // the active pad
  EXPECT_TRUE(pads_.StateChanged(0));
  // Polling again with the button still held makes the previous frame equal to the current one,
  // which ends both the press and the change.
  pads_.Poll();
  EXPECT_FALSE(pads_.ButtonPressed(BUTTON_START, 0));
  EXPECT_FALSE(pads_.StateChanged(0));
  // A button or pad number out of range answers false.
  EXPECT_FALSE(pads_.ButtonPressed(BUTTON_COUNT, 0));
  EXPECT_FALSE(pads_.ButtonPressed(BUTTON_START, 7));
}

TEST_F(GamepadTest, PlainJoystickByButtonNumbers) {
  // The mapped pad takes slot 0, so the plain joystick is found in slot 1 below.
  Attach(true);
  const int raw = Attach(false);
  pads_.Init();
  ASSERT_EQ(pads_.mapped_count, 1);
  ASSERT_EQ(pads_.raw_count, 1);
  // Z and Rz are the right stick; button 2 is the lower face button, 5 the lower right shoulder.
  ASSERT_TRUE(platform::SetVirtualPadAxis(raw, 2, -32768));
  ASSERT_TRUE(platform::SetVirtualPadAxis(raw, 3, 32767));
  ASSERT_TRUE(platform::SetVirtualPadButton(raw, 2, true));
  ASSERT_TRUE(platform::SetVirtualPadButton(raw, 5, true));
  ASSERT_TRUE(platform::SetVirtualPadButton(raw, 8, true));
  ASSERT_TRUE(platform::SetVirtualPadHat(raw, platform::PAD_HAT_LEFT | platform::PAD_HAT_DOWN));
  pads_.Poll();
  const joystick_state& got = pads_.current[1];
  const float* right = pads_.RightStick(1);
  // The two axes were pushed to opposite raw ends, yet both come out positive. The value is the
  // dead zone result for (1, 1), the same as in the corner case above.
  EXPECT_NEAR(right[0], 1.0732233f, 1e-6);  // full right and up: the corner
  EXPECT_NEAR(right[1], 1.0732233f, 1e-6);
  EXPECT_EQ(got.left_x, 0);
  // The lower right shoulder of a plain joystick is a button: it sets BUTTON_SHOULDER_R2 and
  // leaves the analog trigger at 0.
  EXPECT_EQ(got.right_trigger, 0);
  EXPECT_EQ(got.dpad_x, -1);
  EXPECT_EQ(got.dpad_y, -1);
  // Three raw buttons are down and three entries are set; the zeros check that the hat and the
  // sticks do not show up as buttons.
  const uint8_t expected[BUTTON_COUNT] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  for (int b = 0; b < BUTTON_COUNT; ++b) EXPECT_EQ(got.buttons[b], expected[b]) << b;
  EXPECT_TRUE(pads_.ButtonPressed(BUTTON_SHOULDER_R2, 1));
}

TEST_F(GamepadTest, FourSlotsAndDeviceChanges) {
  for (int i = 0; i < 3; ++i) Attach(true);
  Attach(false);
  const int fifth = Attach(false);
  pads_.Init();
  EXPECT_EQ(pads_.mapped_count, 3);
  EXPECT_EQ(pads_.raw_count, 1);  // the fifth pad gets no slot
  // Numbers start at 0 for each kind, so the third mapped pad is 2 and the first plain one is 0.
  EXPECT_NE(CapturedLog().find("Found XI joystick 2 via XI\n"), std::string::npos) << CapturedLog();
  EXPECT_NE(CapturedLog().find("Found DI joystick 0 via DI: \"Virtual Joystick\" ("), std::string::npos)
      << CapturedLog();
  // The pad left without a slot was already there at Init, so it must not count as a change.
  EXPECT_FALSE(pads_.DevicesChanged());

  // The pad without a slot goes away; then one with a slot does.
  ASSERT_TRUE(platform::DetachVirtualPad(fifth));
  // The fifth pad was attached last, so its id is the last entry.
  attached_.pop_back();
  EXPECT_TRUE(pads_.DevicesChanged());
  // DevicesChanged only reports; shutting down and initialising again is what takes up the new set
  // of pads.
  pads_.Shutdown();
  pads_.Init();
  EXPECT_EQ(pads_.PadCount(), 4);
  ASSERT_TRUE(platform::DetachVirtualPad(attached_[0]));
  attached_.erase(attached_.begin());
  EXPECT_TRUE(pads_.DevicesChanged());
  pads_.Shutdown();
  pads_.Init();
  // Of three mapped pads and one plain one, a mapped pad is gone: three slots are in use and one
  // is free.
  EXPECT_EQ(pads_.mapped_count, 2);
  EXPECT_EQ(pads_.raw_count, 1);

  // A newcomer is noticed too, and fills the free slot.
  Attach(true);
  EXPECT_TRUE(pads_.DevicesChanged());
  pads_.Shutdown();
  pads_.Init();
  EXPECT_EQ(pads_.mapped_count, 3);
  EXPECT_EQ(pads_.PadCount(), 4);
}

}  // namespace
