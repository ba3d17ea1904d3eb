/*
 * Turns device readings into one common state per pad and keeps the state before it, so that
 * changes and fresh button presses can be detected. Init opens the devices, with mapped pads in
 * the first slots and raw joysticks after them; Poll then shifts current to previous and converts
 * a new reading. The queries compare or return those stored states, so their answers change with
 * Poll and not with the hardware directly.
 */
#include "base/gamepad.h"

#include <cmath>
#include <cstring>

#include "base/log.h"
#include "platform/gamepad.h"

joystick_manager Joysticks;

namespace {

// Plain joysticks name buttons by number; this is where each of ours sits on a typical pad.
constexpr int RAW_BUTTON_OF[BUTTON_COUNT] = {2, 0, 3, 1, 7, 5, 6, 4, 11, 10, 9, 8};

// Axes report down as positive; the state has up positive. The two ends swap, so full
// deflection reads exactly 1 both ways and the centre stays 0.
int Up(int16_t value) {
  // Plain negation would give -32767 here, which AxisToUnit divides by 32768 and leaves just short
  // of -1.
  if (value == 32767) return -32768;
  if (value == -32768) return 32767;
  return -int(value);
}

void Stick(float* xy, int x, int y) {
  xy[0] = AxisToUnit(x);
  xy[1] = AxisToUnit(y);
  // The dead zone needs both axes together, already scaled to the unit range.
  ApplyRadialDeadZone(&xy[0], &xy[1]);
}

joystick_state FromMapped(const platform::pad_mapped_reading& r) {
  joystick_state s;
  float left[2], right[2];
  Stick(left, r.left_x, Up(r.left_y));
  Stick(right, r.right_x, Up(r.right_y));
  s.left_x = left[0];
  s.left_y = left[1];
  s.right_x = right[0];
  s.right_y = right[1];
  // Negative readings count as released; 32767 gives 1.
  s.right_trigger = float(r.right_trigger < 0 ? 0 : r.right_trigger) / 32767.0f;
  s.left_trigger = float(r.left_trigger < 0 ? 0 : r.left_trigger) / 32767.0f;
  // When both directions are reported, right wins here and up wins below.
  s.dpad_x = r.dpad_right ? 1 : r.dpad_left ? -1 : 0;
  s.dpad_y = r.dpad_up ? 1 : r.dpad_down ? -1 : 0;
  s.buttons[BUTTON_RIGHT_D] = r.a;
  s.buttons[BUTTON_RIGHT_U] = r.y;
  s.buttons[BUTTON_RIGHT_L] = r.x;
  s.buttons[BUTTON_RIGHT_R] = r.b;
  s.buttons[BUTTON_SHOULDER_R1] = r.right_shoulder;
  s.buttons[BUTTON_SHOULDER_L1] = r.left_shoulder;
  s.buttons[BUTTON_RSTICK] = r.right_thumb;
  s.buttons[BUTTON_LSTICK] = r.left_thumb;
  s.buttons[BUTTON_START] = r.start;
  s.buttons[BUTTON_SELECT] = r.back;
  return s;
}

// Sets no triggers, so they keep the initial values of joystick_state.
joystick_state FromRaw(const platform::pad_raw_reading& r) {
  joystick_state s;
  float left[2], right[2];
  Stick(left, r.x, Up(r.y));
  Stick(right, r.rz, Up(r.z));
  s.left_x = left[0];
  s.left_y = left[1];
  s.right_x = right[0];
  s.right_y = right[1];
  s.dpad_x = r.hat & platform::PAD_HAT_RIGHT ? 1 : r.hat & platform::PAD_HAT_LEFT ? -1 : 0;
  s.dpad_y = r.hat & platform::PAD_HAT_UP ? 1 : r.hat & platform::PAD_HAT_DOWN ? -1 : 0;
  // The table is indexed by our button: entry 0 holds 2, so buttons[0] is read from raw button 2.
  for (int b = 0; b < BUTTON_COUNT; ++b) s.buttons[b] = r.buttons[RAW_BUTTON_OF[b]] ? 1 : 0;
  return s;
}

// Stands in for a stick of a pad number out of range, so callers of the stick getters get no null.
const float Rest[2] = {0, 0};

}  // namespace

float AxisToUnit(int value) {
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
  // The range is uneven, so each side has its own divisor: 32767 gives 1 and -32768 gives -1.
  return value >= 0 ? float(value) / 32767.0f : float(value) / 32768.0f;
}

void ApplyRadialDeadZone(float* x, float* y) {
  const float r = std::sqrt(*x * *x + *y * *y);
  // Written as a negation so that a NaN length also ends up at rest.
  if (!(r >= JOYSTICK_DEAD_ZONE)) {
    *x = *y = 0;
    return;
  }
  // Rescales the length to start from 0 at the zone's edge and reach 1 at 1, keeping the
  // direction. If the zone were 0.2, a length of 0.6 would become 0.4 / 0.8 = 0.5.
  const float f = float((r - JOYSTICK_DEAD_ZONE) / (1 - JOYSTICK_DEAD_ZONE)) / r;
  *x *= f;
  *y *= f;
}

void joystick_manager::Init() {
  // Does nothing while devices are open; after finding none it may be called again.
  if (mapped_count || raw_count) return;
  platform::pad_device devices[platform::PAD_SLOTS];
  int mapped = 0;
  const int count = platform::OpenPads(devices, MAX_JOYSTICKS, &mapped);
  for (int i = 0; i < count; ++i) {
    if (devices[i].mapped)
      LogPrintf(0, "Found XI joystick %d via XI\n", i);
    else
      LogPrintf(0, "Found DI joystick %d via DI: \"%s\" (%s), \"%s\" (%s)\n", i - mapped, devices[i].name,
                devices[i].guid, devices[i].name, devices[i].guid);
  }
  mapped_count = mapped;
  raw_count = count - mapped;
}

void joystick_manager::Shutdown() {
  platform::ClosePads();
  mapped_count = 0;
  raw_count = 0;
}

bool joystick_manager::DevicesChanged() const { return platform::PadsChanged(); }

void joystick_manager::Poll() {
  if (!PadCount()) return;
  platform::UpdatePads();
  for (int i = 0; i < mapped_count && i < MAX_JOYSTICKS; ++i) {
    platform::pad_mapped_reading reading;
    // A failed read leaves both states of this pad as they were.
    if (!platform::ReadMappedPad(i, &reading)) continue;
    previous[i] = current[i];
    current[i] = FromMapped(reading);
  }
  for (int i = mapped_count; i < mapped_count + raw_count && i < MAX_JOYSTICKS; ++i) {
    platform::pad_raw_reading reading;
    if (!platform::ReadRawPad(i, &reading)) continue;
    previous[i] = current[i];
    current[i] = FromRaw(reading);
  }
}

const joystick_state* joystick_manager::Current(int pad) const {
  // -1 selects active_pad, which then passes the same range check as an explicit number.
  if (pad == -1) pad = active_pad;
  return pad >= 0 && pad < MAX_JOYSTICKS ? &current[pad] : nullptr;
}

bool joystick_manager::StateChanged(int pad) const {
  const joystick_state* now = Current(pad);
  if (!now) return false;
  // The pointer difference recovers the slot number after -1 has been resolved.
  return memcmp(now, &previous[now - current], sizeof *now) != 0;
}

bool joystick_manager::ButtonPressed(int button, int pad) const {
  if (button < 0 || button >= BUTTON_COUNT) return false;
  const joystick_state* now = Current(pad);
  if (!now) return false;
  // Down now and up in the reading before, so it stays true until the pad's next successful poll.
  return now->buttons[button] && !previous[now - current].buttons[button];
}

const float* joystick_manager::LeftStick(int pad) const {
  const joystick_state* now = Current(pad);
  // Callers read two floats from here, so left_y must directly follow left_x in joystick_state.
  // The values change with the next poll.
  return now ? &now->left_x : Rest;
}

const float* joystick_manager::RightStick(int pad) const {
  const joystick_state* now = Current(pad);
  return now ? &now->right_x : Rest;
}
