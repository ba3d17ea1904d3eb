// Game pads read once a frame into one common state per pad: two sticks in [-1, 1] (y up) with a
// radial dead zone, two triggers in [0, 1], a d-pad of -1/0/+1 per axis and twelve buttons of
// fixed meaning. Pads with a known layout (Xbox-like) fill the first slots; other joysticks,
// read by their raw button numbers, the following ones; there are never more than four.
// The manager keeps each pad's previous and current state, so callers see presses and changes.
// Keyboard and mouse belong to the window code. Main thread only.
#pragma once

#include <cstdint>

enum joystick_button {
  BUTTON_RIGHT_D,      // A
  BUTTON_RIGHT_U,      // Y
  BUTTON_RIGHT_L,      // X
  BUTTON_RIGHT_R,      // B
  BUTTON_SHOULDER_R1,  // right shoulder
  BUTTON_SHOULDER_R2,  // only on plain joysticks
  BUTTON_SHOULDER_L1,  // left shoulder
  BUTTON_SHOULDER_L2,  // only on plain joysticks
  BUTTON_RSTICK,
  BUTTON_LSTICK,
  BUTTON_START,
  BUTTON_SELECT,  // back
  BUTTON_COUNT
};

struct joystick_state {
  float left_x = 0, left_y = 0;
  float right_x = 0, right_y = 0;
  float right_trigger = 0, left_trigger = 0;  // 0 on plain joysticks
  int32_t dpad_x = 0, dpad_y = 0;             // +1 right / up, -1 left / down
  uint8_t buttons[BUTTON_COUNT] = {};
};
static_assert(sizeof(joystick_state) == 44, "states are compared byte for byte");

constexpr int MAX_JOYSTICKS = 4;
constexpr float JOYSTICK_DEAD_ZONE = 0.2f;

class joystick_manager {
 public:
  // Finds and opens pads when none are open. Again after Shutdown when devices change.
  void Init();
  void Shutdown();
  // Reads every open pad; a pad that does not answer keeps its states.
  void Poll();
  // True when a device came or went since Init (the window code then calls Shutdown and Init).
  bool DevicesChanged() const;

  // pad -1 is the active pad.
  bool StateChanged(int pad) const;
  // Pressed in this frame: down now, up in the previous poll. False for an unknown button.
  bool ButtonPressed(int button, int pad) const;
  const float* LeftStick(int pad) const;
  const float* RightStick(int pad) const;
  int PadCount() const { return mapped_count + raw_count; }

  joystick_state previous[MAX_JOYSTICKS];
  joystick_state current[MAX_JOYSTICKS];
  int32_t raw_count = 0;     // plain joysticks, in the slots after the mapped pads
  int32_t mapped_count = 0;  // pads of known layout, slots 0 ..
  int32_t active_pad = 0;

 private:
  const joystick_state* Current(int pad) const;
};

extern joystick_manager Joysticks;

// A 16-bit axis value as [-1, 1]: the positive side over 32767, the negative over 32768.
float AxisToUnit(int value);
// Rescales a stick's length from [0.2, 1] to [0, 1], keeping its direction; inside 0.2 it is 0.
void ApplyRadialDeadZone(float* x, float* y);
