/*
 * Holds the input globals and answers key and button queries from KeyStates, which
 * SetVirtualKeyState fills one transition at a time. The down queries add the focus test to Down,
 * and the mouse ones IgnoreClickLatch as well, while IsVirtualKeyHeld and GetMouseState read the
 * table bare. action_button::Update turns an up-or-down flag into edges and hold times, and must
 * run once a frame for these to be right.
 */
#include "shell/input_state.h"

#include <cctype>

#include "base/assert.h"
#include "base/camera.h"
#include "platform/events.h"
#include "platform/keys.h"
#include "shell/startup.h"

using morricklib::vector_2;
using morricklib::vector_3;

uint8_t WindowHasFocus = 0;
uint8_t InModalMoveSize = 0;
uint8_t IgnoreClickLatch = 0;
uint32_t WindowStyleMaximized = 0;

vector_2 MouseDelta;
uint8_t IgnoreMouseDelta = 0;
float MouseWheelDelta = 0;
double LastMouseMoveTime = 0;
double LastKeyTime = 0;
double LastPadActivityTime = 0;
vector_3 MouseGroundPoint;
character_data* HoveredCharacter = nullptr;
uint32_t HoveredObjectID = 0;
uint32_t HoveredID = 0;
character_data* ClickedCharacter = nullptr;
uint32_t ClickedObjectID = 0;
character_data* ReleasedCharacter = nullptr;
character_data* RightClickedCharacter = nullptr;
character_data* CharacterSniped = nullptr;
uint8_t LeftButtonPressed = 0, LeftButtonReleased = 0, RightButtonPressed = 0, LeftDragged = 0;
uint8_t ClickedNoCharacter = 0;
uint8_t LeftButtonWasDown = 0;
uint8_t LeftPressMoved = 0;

uint8_t KeyPressedThisFrame[256] = {};
char KeyBindings[8] = {'W', 'S', 'A', 'D', 'Q', 'E', '1', '2'};
uint8_t PrintVKeys = 0;

uint32_t ActiveInputDevice = MOUSEKEYBOARD_ACTIVE;
platform::cursor* ScopeCursor = nullptr;

action_button ActionButton1;
action_button ActionButton2;

namespace {

uint8_t KeyStates[256] = {};

bool Down(int vk) { return vk >= 0 && vk < 256 && KeyStates[vk]; }

}  // namespace

void SetVirtualKeyState(int vk, bool down) {
  if (vk > 0 && vk < 256) KeyStates[vk] = down;
}

void ClearVirtualKeyStates() {
  for (auto& k : KeyStates) k = 0;
}

bool IsVirtualKeyHeld(int vk) { return Down(vk); }

bool IsShiftDown() { return WindowHasFocus && Down(platform::VK_SHIFT); }
bool IsControlDown() { return WindowHasFocus && Down(platform::VK_CONTROL); }
bool IsAltDown() { return WindowHasFocus && Down(platform::VK_MENU); }
// Virtual-key codes of letters and digits equal their upper-case ASCII codes, so 'w' and 'W' ask
// for the same key. The cast keeps a byte above 127 from reaching toupper as a negative number,
// which is undefined.
bool IsKeyDown(char c) { return WindowHasFocus && Down(toupper(static_cast<unsigned char>(c))); }
bool IsVirtualKeyDown(int vk) { return WindowHasFocus && Down(vk); }
bool IsLeftMouseDown() { return WindowHasFocus && !IgnoreClickLatch && Down(platform::VK_LBUTTON); }
bool IsLeftButtonDown() { return WindowHasFocus && !IgnoreClickLatch && Down(platform::VK_LBUTTON); }
bool IsRightButtonDown() { return WindowHasFocus && !IgnoreClickLatch && Down(platform::VK_RBUTTON); }
bool WasKeyPressed(char c) { return KeyPressedThisFrame[toupper(static_cast<unsigned char>(c))] != 0; }

// Neither the focus nor IgnoreClickLatch matters here. Shift with the left button gives 4 + 8 =
// 12.
uint32_t GetMouseState() {
  uint32_t s = 0;
  if (Down(platform::VK_MENU)) s |= 1;
  if (Down(platform::VK_CONTROL)) s |= 2;
  if (Down(platform::VK_SHIFT)) s |= 4;
  if (Down(platform::VK_LBUTTON)) s |= 8;
  if (Down(platform::VK_MBUTTON)) s |= 16;
  if (Down(platform::VK_RBUTTON)) s |= 32;
  return s;
}

void SetViewportSize(int width, int height) {
  if (width > 0 && height > 0) {
    Camera.SetViewport(width, height);
    return;
  }
  // Minimised: nothing to draw into, and an aspect of 0/0 would poison the projection.
  Camera.ViewportWidth = width;
  Camera.ViewportHeight = height;
}

// Flips y to count from the top: in a window 720 high, y = 0 becomes row 719.
void SetCursorClientPos(int x, int y) { platform::WarpCursor(MainWindow, x, WindowHeight - 1 - y); }

void ShowGameCursor(bool show) {
  if (ActiveInputDevice == GAMEPAD_ACTIVE) show = false;
  // While the cursor is hidden the game warps it to the window's centre every frame; motion read
  // from the cursor would count a move that lands between the frame's read and the warp backwards.
  platform::SetDeviceMouseMotion(MainWindow, !show);
  if (platform::IsSystemCursorShown() != show) platform::ShowSystemCursor(show);
}

// The press and release frames return early, so times and MouseAccumulation start growing one
// frame later. For the same reason Pressed is still set in the release frame when a button was
// down for just one frame, and HeldTime is already 0 there.
void action_button::Update(bool down, float dt) {
  Previous = Down;
  Down = down;
  if (Down && !Previous) {
    bool moving = false;
    // Without a spy, or when the path query fails, WasMoving keeps the value of an earlier press.
    if (character_data* spy = GameServices->SpyCharacter())
      if (GameServices->SpyPathMoving(spy, &moving)) WasMoving = moving;
    Pressed = 1;
    MouseAccumulation = vector_2(0, 0);
    Consumed = 0;
    HeldTime = 0;
    ReleasedTime = 0;
    return;
  }
  if (!Down && Previous) {
    Released = 1;
    ReleasedTime = 0;
    HeldTime = 0;
    return;
  }
  Pressed = 0;
  Released = 0;
  if (Down) {
    HeldTime += dt;
    ReleasedTime = 0;
    MouseAccumulation += MouseDelta;
  } else {
    HeldTime = 0;
    ReleasedTime += dt;
  }
}

void TakeOverSpy(character_data* spy) {
  if (!spy) return;
  ASSERT(GameServices->IsAIControlled(spy) && "Spy->is_ai_controlled");
  // The spy must be under computer control on entry. The call stands outside ASSERT, so the
  // takeover does not depend on ASSERT evaluating its argument.
  const bool ps = GameServices->TakeOverCharacter(spy);
  ASSERT(ps);
  GameServices->PushRoundEvent("Sai", 0, 0, 0, 101);
}
