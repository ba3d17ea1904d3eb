/*
 * Opens attached controllers and joysticks into a small slot table and copies their state into
 * plain structs, using SDL2. OpenPads fills the table, UpdatePads refreshes SDL's state, and the
 * two read functions each serve one kind of slot. PadsChanged tells the caller when to run
 * OpenPads again. A second table holds virtual pads, which SDL lists as ordinary devices, so they
 * reach the slots through OpenPads too. All of this is shared static state without locking.
 */
#include "platform/gamepad.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// A set controller marks a mapped pad; a plain joystick leaves it null. A slot below OpenCount has
// a non-null joystick.
struct slot {
  SDL_GameController* controller = nullptr;
  SDL_Joystick* joystick = nullptr;  // the controller's own joystick, or the plain one
};

slot Slots[PAD_SLOTS];
int OpenCount = 0;
// Counts every attached device, including those that got no slot, so that PadsChanged compares
// like with like.
int AttachedAtOpen = 0;
bool Started = false;

constexpr int MAX_VIRTUAL = 16;
// An entry is free while joystick is null. The id is SDL's instance id, which stays the same while
// device indices shift.
struct virtual_pad {
  int id = -1;
  SDL_Joystick* joystick = nullptr;
};
virtual_pad Virtual[MAX_VIRTUAL];

// A failed start leaves Started false, so the next call tries again.
bool Start() {
  if (Started) return true;
  // Pads are read whether or not the window has the focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
  Started = true;
  return true;
}

void Describe(SDL_Joystick* joystick, bool mapped, pad_device* out) {
  out->mapped = mapped;
  const char* name = SDL_JoystickName(joystick);
  snprintf(out->name, sizeof out->name, "%s", name ? name : "");
  const SDL_JoystickGUID guid = SDL_JoystickGetGUID(joystick);
  // Each call writes two digits and a NUL that the next call overwrites; the last one puts its NUL
  // at index 32, the end of guid[33].
  for (int i = 0; i < 16; ++i) snprintf(out->guid + 2 * i, 3, "%02X", guid.data[i]);
}

virtual_pad* FindVirtual(int id) {
  for (virtual_pad& v : Virtual)
    if (v.joystick && v.id == id) return &v;
  return nullptr;
}

}  // namespace

int OpenPads(pad_device* devices, int max, int* mapped) {
  *mapped = 0;
  // The old handles must be closed first, because the slots are refilled from 0.
  ClosePads();
  if (!Start()) return 0;
  // Lets SDL notice newly plugged devices before they are counted.
  SDL_JoystickUpdate();
  max = std::min(max, PAD_SLOTS);
  const int attached = SDL_NumJoysticks();
  AttachedAtOpen = attached;
  // The first pass takes game controllers, the second the rest. With a joystick at index 0 and a
  // controller at index 1, the controller gets slot 0, the joystick slot 1, and *mapped is 1.
  for (int pass = 0; pass < 2; ++pass) {
    const bool want_mapped = pass == 0;
    for (int i = 0; i < attached && OpenCount < max; ++i) {
      if (bool(SDL_IsGameController(i)) != want_mapped) continue;
      slot& s = Slots[OpenCount];
      if (want_mapped) {
        s.controller = SDL_GameControllerOpen(i);
        s.joystick = s.controller ? SDL_GameControllerGetJoystick(s.controller) : nullptr;
      } else {
        s.joystick = SDL_JoystickOpen(i);
      }
      // A device that fails to open leaves OpenCount alone, so the next one takes this slot.
      if (!s.joystick) {
        s = slot{};
        continue;
      }
      Describe(s.joystick, want_mapped, &devices[OpenCount]);
      ++OpenCount;
      if (want_mapped) ++*mapped;
    }
  }
  return OpenCount;
}

void ClosePads() {
  for (int i = 0; i < OpenCount; ++i) {
    // The controller owns its joystick, so closing both would release the joystick twice.
    if (Slots[i].controller)
      SDL_GameControllerClose(Slots[i].controller);
    else if (Slots[i].joystick)
      SDL_JoystickClose(Slots[i].joystick);
    Slots[i] = slot{};
  }
  OpenCount = 0;
}

void UpdatePads() {
  if (Started) SDL_JoystickUpdate();
}

bool PadsChanged() {
  if (!Started) return false;
  SDL_JoystickUpdate();
  if (SDL_NumJoysticks() != AttachedAtOpen) return true;
  // Catches a swap that leaves the count unchanged: one open pad unplugged and another plugged in.
  for (int i = 0; i < OpenCount; ++i)
    if (!SDL_JoystickGetAttached(Slots[i].joystick)) return true;
  return false;
}

// Reads what the last update took in. On false, *out is left untouched.
bool ReadMappedPad(int slot_index, pad_mapped_reading* out) {
  if (slot_index < 0 || slot_index >= OpenCount) return false;
  SDL_GameController* c = Slots[slot_index].controller;
  if (!c || !SDL_GameControllerGetAttached(c)) return false;
  auto axis = [&](SDL_GameControllerAxis a) { return int16_t(SDL_GameControllerGetAxis(c, a)); };
  auto button = [&](SDL_GameControllerButton b) { return uint8_t(SDL_GameControllerGetButton(c, b) ? 1 : 0); };
  out->left_x = axis(SDL_CONTROLLER_AXIS_LEFTX);
  out->left_y = axis(SDL_CONTROLLER_AXIS_LEFTY);
  out->right_x = axis(SDL_CONTROLLER_AXIS_RIGHTX);
  out->right_y = axis(SDL_CONTROLLER_AXIS_RIGHTY);
  out->left_trigger = axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  out->right_trigger = axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  out->a = button(SDL_CONTROLLER_BUTTON_A);
  out->b = button(SDL_CONTROLLER_BUTTON_B);
  out->x = button(SDL_CONTROLLER_BUTTON_X);
  out->y = button(SDL_CONTROLLER_BUTTON_Y);
  out->left_shoulder = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  out->right_shoulder = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  out->left_thumb = button(SDL_CONTROLLER_BUTTON_LEFTSTICK);
  out->right_thumb = button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
  out->start = button(SDL_CONTROLLER_BUTTON_START);
  out->back = button(SDL_CONTROLLER_BUTTON_BACK);
  out->dpad_up = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
  out->dpad_down = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  out->dpad_left = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  out->dpad_right = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  return true;
}

bool ReadRawPad(int slot_index, pad_raw_reading* out) {
  if (slot_index < 0 || slot_index >= OpenCount) return false;
  const slot& s = Slots[slot_index];
  // Mapped pads have a joystick too, but are refused here so that a pad is read in one way only.
  if (s.controller || !SDL_JoystickGetAttached(s.joystick)) return false;
  SDL_Joystick* j = s.joystick;
  const int axes = SDL_JoystickNumAxes(j);
  // Axes the device lacks read as centred: a two-axis stick gives z and rz 0.
  auto axis = [&](int a) { return a < axes ? int16_t(SDL_JoystickGetAxis(j, a)) : int16_t(0); };
  out->x = axis(0);
  out->y = axis(1);
  out->z = axis(2);
  out->rz = axis(3);
  // The low four bits are SDL's direction bits, with the same values as PAD_HAT_*; up and right
  // together give 3.
  out->hat = SDL_JoystickNumHats(j) > 0 ? uint8_t(SDL_JoystickGetHat(j, 0) & 15) : 0;
  const int buttons = SDL_JoystickNumButtons(j);
  // Buttons past the device's own count read as released.
  for (int b = 0; b < 12; ++b) out->buttons[b] = b < buttons && SDL_JoystickGetButton(j, b) ? 1 : 0;
  return true;
}

// Keeps its own handle open for the pad's whole life, because SDL sets virtual input through an
// open joystick. OpenPads opens the device separately.
int AttachVirtualPad(bool mapped) {
  if (!Start()) return -1;
  virtual_pad* free_slot = nullptr;
  for (virtual_pad& v : Virtual)
    if (!v.joystick) {
      free_slot = &v;
      break;
    }
  if (!free_slot) return -1;
  // A mapped pad has no hat; its d-pad is set through buttons.
  const int index = mapped ? SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                       SDL_CONTROLLER_BUTTON_MAX, 0)
                           : SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 4, 12, 1);
  if (index < 0) return -1;
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  if (!joystick) return -1;
  free_slot->joystick = joystick;
  free_slot->id = int(SDL_JoystickInstanceID(joystick));
  return free_slot->id;
}

// The new value shows up in readings after the next UpdatePads, as it does for buttons and hats.
bool SetVirtualPadAxis(int id, int axis, int16_t value) {
  virtual_pad* v = FindVirtual(id);
  return v && SDL_JoystickSetVirtualAxis(v->joystick, axis, value) == 0;
}

bool SetVirtualPadButton(int id, int button, bool down) {
  virtual_pad* v = FindVirtual(id);
  return v && SDL_JoystickSetVirtualButton(v->joystick, button, down ? 1 : 0) == 0;
}

bool SetVirtualPadHat(int id, uint8_t hat) {
  virtual_pad* v = FindVirtual(id);
  return v && SDL_JoystickSetVirtualHat(v->joystick, 0, hat) == 0;
}

bool DetachVirtualPad(int id) {
  virtual_pad* v = FindVirtual(id);
  if (!v) return false;
  int index = -1;
  // Detaching needs the current device index, which moves as devices come and go, so it is looked
  // up from the id.
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) index = i;
  SDL_JoystickClose(v->joystick);
  *v = virtual_pad{};
  return index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
}

}  // namespace platform
