// Game controllers through SDL2. Stands in for XInput (pads SDL knows a button layout for, its
// "game controllers") and DirectInput (every other joystick, read as raw axes, hat and buttons).
// SDL tells the two apart itself, so no WMI test is needed and no pad is read twice. No rumble,
// no force feedback. Virtual pads (for tests and input replays) are SDL virtual joysticks.
#pragma once

#include <cstdint>

namespace platform {

constexpr int PAD_SLOTS = 4;

struct pad_device {
  bool mapped = false;  // a game controller with a known layout
  char name[128] = {};
  char guid[33] = {};   // 32 upper-case hexadecimal digits
};

// Opens pads into slots 0..count-1, game controllers first, then other joysticks, at most max
// (and at most PAD_SLOTS). Returns the count; *mapped receives how many lead as game controllers.
int OpenPads(pad_device* devices, int max, int* mapped);
void ClosePads();
// Takes in the devices' latest state; once a frame before the readings below.
void UpdatePads();
// True when a device was attached or an open one went away since OpenPads.
bool PadsChanged();

// A game controller's state in the layout of an Xbox pad. Sticks are positive right and *down*,
// as SDL reports them; triggers 0..32767.
struct pad_mapped_reading {
  int16_t left_x, left_y, right_x, right_y, left_trigger, right_trigger;
  uint8_t a, b, x, y, left_shoulder, right_shoulder, left_thumb, right_thumb, start, back;
  uint8_t dpad_up, dpad_down, dpad_left, dpad_right;
};
// A plain joystick: its first four axes (X, Y, Z, Rz; positive right and down), first hat and
// first twelve buttons.
constexpr uint8_t PAD_HAT_UP = 1, PAD_HAT_RIGHT = 2, PAD_HAT_DOWN = 4, PAD_HAT_LEFT = 8;
struct pad_raw_reading {
  int16_t x, y, z, rz;
  uint8_t hat;  // PAD_HAT_* bits
  uint8_t buttons[12];
};
// False when the slot holds no pad of that kind or the pad has gone.
bool ReadMappedPad(int slot, pad_mapped_reading* out);
bool ReadRawPad(int slot, pad_raw_reading* out);

// --- virtual pads ---
// Game-controller axes: left x, left y, right x, right y, left trigger, right trigger; buttons:
// A, B, X, Y, back, guide, start, left stick, right stick, left shoulder, right shoulder, d-pad
// up, down, left, right. Raw pads: 4 axes, 12 buttons, 1 hat. Returns an id, or -1.
int AttachVirtualPad(bool mapped);
bool SetVirtualPadAxis(int id, int axis, int16_t value);
bool SetVirtualPadButton(int id, int button, bool down);
bool SetVirtualPadHat(int id, uint8_t hat);
bool DetachVirtualPad(int id);

}  // namespace platform
