/*
 * Turns one frame's mouse, keyboard and pad state into spy movement, menu steps, action starts and
 * the lobby's idle flag. MapFrameInput reads motion and pads before ChooseDevice, which compares
 * the activity times that come from them. Only the chosen device's routine then fills the primary
 * and secondary flags, and these pass through the two action buttons before ActivateActions looks
 * for a fresh press. SpyTakeoverLatch lasts across frames, so a button still held after a takeover
 * starts nothing.
 */
#include "shell/input_mapping.h"

#include "base/assert.h"
#include "base/gamepad.h"
#include "platform/keys.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"
#include "shell/input_text.h"

uint8_t SpyTakeoverLatch = 0;
uint8_t LeftTriggerPressed = 0, RightTriggerPressed = 0;
uint8_t LobbyIdleReported = 0;
uint8_t FrameLeftButtonDown = 0;

namespace {

constexpr int SPY_SET = 1, NORMAL_SET = 0;

// On an early return MouseDelta keeps its last value. Under IgnoreMouseDelta the motion is read
// but dropped, so it does not count as mouse activity.
void ReadMouse(double now) {
  if (!WindowHasFocus || !FrameEnvironment.read_mouse_motion) return;
  int dx = 0, dy = 0;
  if (!FrameEnvironment.read_mouse_motion(&dx, &dy)) return;
  MouseDelta = IgnoreMouseDelta ? morricklib::vector_2(0, 0) : morricklib::vector_2(float(dx), float(dy));
  if (MouseDelta.x != 0 || MouseDelta.y != 0) LastMouseMoveTime = now;
}

void SpyMovement(character_data* spy) {
  if (!spy) return;
  if (OnTopMenu != 0 || IsTypingString) {
    // The flags are cleared rather than left alone, or a spy already walking would keep its last
    // movement flags while the player types.
    GameServices->SetMovementFlags(spy, false, false, false, false);
    return;
  }
  if (GameServices->IsAIControlled(spy) || GameServices->CameraMode() == 2) return;
  using namespace platform;
  GameServices->SetMovementFlags(spy, IsVirtualKeyDown(VK_UP) || IsKeyDown(KeyBindings[0]),
                                 IsVirtualKeyDown(VK_DOWN) || IsKeyDown(KeyBindings[1]),
                                 IsVirtualKeyDown(VK_LEFT) || IsKeyDown(KeyBindings[2]),
                                 IsVirtualKeyDown(VK_RIGHT) || IsKeyDown(KeyBindings[3]));
  if (WasKeyPressed(KeyBindings[4])) GameServices->CycleSelectedAction(false);
  if (WasKeyPressed(KeyBindings[5])) GameServices->CycleSelectedAction(true);
}

void ChooseDevice(double now) {
  const int n = Joysticks.PadCount();
  if ((n == 1 && WindowHasFocus) || n >= 2) {
    // A single pad serves only the focused window. With two or more, the focused window takes pad
    // 0 and an unfocused one pad 1, which works without the focus.
    Joysticks.active_pad = n == 1 ? 0 : (WindowHasFocus ? 0 : 1);
    if (Joysticks.StateChanged(Joysticks.active_pad)) LastPadActivityTime = now;
  }
  // The pad must have been used later than both mouse and keyboard; a tie, as with all times still
  // 0, goes to them. Pad at 12.0, mouse at 11.0 and key at 12.5 gives the keyboard.
  if (LastPadActivityTime <= LastMouseMoveTime || LastPadActivityTime <= LastKeyTime)
    ActiveInputDevice = MOUSEKEYBOARD_ACTIVE;
  else if ((n == 1 && WindowHasFocus) || n >= 2)
    ActiveInputDevice = GAMEPAD_ACTIVE;
  else
    ActiveInputDevice = NO_INPUT_ACTIVE;
}

const joystick_state& Pad() { return Joysticks.current[Joysticks.active_pad & 3]; }
const joystick_state& PreviousPad() { return Joysticks.previous[Joysticks.active_pad & 3]; }

void GamepadInput(character_data* spy, bool* primary, bool* secondary) {
  const joystick_state& pad = Pad();
  if (ChooserType != CHOOSER_NONE) {
    // Held directions step only once the timer has passed 0.3 s. Later tests override earlier
    // ones: dpad_y above 0 sets -1, but left_y below -0.5 then makes it 1.
    if (ChooserRepeatTimer > 0.3f) {
      if (pad.dpad_y > 0) ChooserStep = -1;
      else if (pad.dpad_y < 0) ChooserStep = 1;
      if (pad.dpad_x < 0) ChooserStep = -1;
      else if (pad.dpad_x > 0) ChooserStep = 1;
      if (pad.left_y > 0.5f || pad.left_x < -0.5f) ChooserStep = -1;
      else if (pad.left_y < -0.5f || pad.left_x > 0.5f) ChooserStep = 1;
      if (pad.buttons[BUTTON_SHOULDER_R1]) ChooserStep = 1;
      else if (pad.buttons[BUTTON_SHOULDER_L1]) ChooserStep = -1;
    }
    if (Joysticks.ButtonPressed(BUTTON_SHOULDER_R1, -1)) ChooserStep = 1;
    else if (Joysticks.ButtonPressed(BUTTON_SHOULDER_L1, -1)) ChooserStep = -1;
    if (Joysticks.ButtonPressed(BUTTON_RIGHT_D, -1)) ChooserChosen = 1;
    if (Joysticks.ButtonPressed(BUTTON_RIGHT_L, -1)) {
      if (GameState == IN_LOBBY) {
        GameState = CHOOSE_ROOM;
        ChooserIndex = 0;
      } else if (GameState == CHOOSE_ROOM && GameServices->IsConnectedToLobby()) {
        GameState = IN_LOBBY;
        ChooserIndex = 0;
      }
    }
  } else {
    ASSERT(!OnTopMenu && "!OnTopState");
    if (GameServices->CameraMode() != 2) {
      if (!spy || !GameServices->IsAIControlled(spy)) {
        const bool a_held = pad.buttons[BUTTON_RIGHT_D];
        // After a takeover the button must be seen up once before it can act; until then the held
        // press stays out of primary.
        if (!a_held) SpyTakeoverLatch = 0;
        *primary = a_held && !SpyTakeoverLatch;
        *secondary = pad.buttons[BUTTON_RIGHT_R];
      } else if (Joysticks.ButtonPressed(BUTTON_RIGHT_D, -1)) {
        TakeOverSpy(spy);
        SpyTakeoverLatch = 1;
      }
    }
  }
  // True only in the frame that crosses the threshold: 0.4 then 0.6 is a press, 0.6 then 0.8 is
  // not.
  LeftTriggerPressed = pad.left_trigger >= 0.5f && PreviousPad().left_trigger < 0.5f;
  RightTriggerPressed = pad.right_trigger >= 0.5f && PreviousPad().right_trigger < 0.5f;
  if (Joysticks.ButtonPressed(BUTTON_START, -1) ||
      (Joysticks.ButtonPressed(BUTTON_RIGHT_R, -1) && (OnTopMenu != 0 || !IsPlaying())))
    EscapePressed[0] = EscapePressed[1] = 1;
}

void MouseKeyboardInput(character_data* spy, bool* left, bool* primary, bool* secondary) {
  if (IsAltDown() || IsTypingString || ChooserType != CHOOSER_NONE) return;
  ASSERT(!OnTopMenu && "!OnTopState");
  // A click pressed and let go between two frames (a quick click on a slow frame) is down in this
  // frame all the same: it takes the spy over or starts an action as a longer one does.
  if (LeftButtonPressed) *left = true;
  bool right = IsRightButtonDown() || RightButtonPressed;
  const uint32_t mode = GameServices->CameraMode();
  if (mode == 0 || (mode == 1 && GameServices->SpyMouseLook())) *left = right = false;
  if (spy && GameServices->IsAIControlled(spy) && IsSpyPlaying()) {
    // The mouse button needs a new press, so one held since an earlier frame does not take over;
    // the key counts while held.
    if ((*left && !LeftButtonWasDown) || IsKeyDown(KeyBindings[6])) {
      TakeOverSpy(spy);
      SpyTakeoverLatch = 1;
      // The click or key that took over starts no action, not even with the other button.
      return;
    }
  } else if (!SpyTakeoverLatch) {
    *primary = *left || IsKeyDown(KeyBindings[6]);
  } else if (!*left) {
    // The frame that clears the latch still leaves primary false, so an action can start in the
    // next frame at the earliest.
    SpyTakeoverLatch = 0;
  }
  *secondary = right || IsKeyDown(KeyBindings[7]);
}

void ActivateActions() {
  struct pair {
    action_button* button;
    int set;
  } pairs[] = {{&ActionButton2, SPY_SET}, {&ActionButton1, NORMAL_SET}};
  bool started = false;
  for (const pair& p : pairs) {
    int index = -1;
    // At most one action starts in a frame, and the spy action is tried first.
    // action_button::Update leaves Pressed set when the release comes in the very next frame;
    // without Consumed that one press would start two actions.
    if (!started && GameServices->ActionCount(p.set) > 0 && p.button->Pressed && !p.button->Consumed) {
      index = GameServices->ActionIndex(p.set);
      p.button->Consumed = 1;
      started = true;
    }
    GameServices->ActivatePlayerAction(p.set, index);
  }
}

void LobbyIdle(double now) {
  if (!GameServices->IsConnectedToLobby()) {
    LobbyIdleReported = 0;
    return;
  }
  // On mouse and keyboard both must have been quiet: with the last key at 100 s and the last
  // motion at 150 s, idle begins just after 450 s. With no active device the player is not idle.
  const bool idle = (ActiveInputDevice == MOUSEKEYBOARD_ACTIVE && now - LastMouseMoveTime > LOBBY_IDLE_SECONDS &&
                     now - LastKeyTime > LOBBY_IDLE_SECONDS) ||
                    (ActiveInputDevice == GAMEPAD_ACTIVE && now - LastPadActivityTime > LOBBY_IDLE_SECONDS);
  if (idle && !LobbyIdleReported) {
    GameServices->SetIdle(true);
    LobbyIdleReported = 1;
  } else if (!idle && LobbyIdleReported) {
    GameServices->SetIdle(false);
    LobbyIdleReported = 0;
  }
}

}  // namespace

void MapFrameInput(float elapsed, float dt, double now) {
  ReadMouse(now);
  GameServices->NetworkTick(elapsed);
  Joysticks.Poll();
  character_data* spy = GameServices->SpyCharacter();
  SpyMovement(spy);
  ChooseDevice(now);

  ChooserRepeatTimer += elapsed;
  bool left = IsLeftButtonDown();
  bool primary = false, secondary = false;
  if (ActiveInputDevice == GAMEPAD_ACTIVE)
    GamepadInput(spy, &primary, &secondary);
  else if (ActiveInputDevice == MOUSEKEYBOARD_ACTIVE)
    MouseKeyboardInput(spy, &left, &primary, &secondary);
  FrameLeftButtonDown = left;

  ActionButton2.Update(secondary, elapsed);
  ActionButton1.Update(primary, elapsed);
  ActivateActions();
  GameServices->PlayerControlTick(dt);
  LobbyIdle(now);
}
