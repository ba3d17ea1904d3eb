// The input state that the window procedure writes between frames and the frame reads: what the
// mouse and keyboard did since the last frame, what lies under the cursor, the window's size and
// focus; the key and button queries over it; the held state of the two action buttons; the cursor
// routines; the take-over of the computer-controlled spy. Main thread only, unlocked.
//
// Keys and buttons are one table fed by the window messages, so a query answers the state as of
// the last message taken from the queue. Every key and button query answers false while the game
// window lacks the focus.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "shell/frame_services.h"

namespace platform {
struct cursor;
}

// --- window and focus ---
extern uint8_t WindowHasFocus;
extern uint8_t InModalMoveSize;
extern uint8_t IgnoreClickLatch;
extern uint32_t WindowStyleMaximized;  // the window is maximised (the WS_MAXIMIZE style bit)

// --- mouse ---
extern morricklib::vector_2 MouseDelta;
extern uint8_t IgnoreMouseDelta;
extern float MouseWheelDelta;
extern double LastMouseMoveTime;
extern double LastKeyTime;
extern double LastPadActivityTime;
extern morricklib::vector_3 MouseGroundPoint;
extern character_data* HoveredCharacter;
extern uint32_t HoveredObjectID;
extern uint32_t HoveredID;
extern character_data* ClickedCharacter;
extern uint32_t ClickedObjectID;
extern character_data* ReleasedCharacter;
extern character_data* RightClickedCharacter;
extern character_data* CharacterSniped;
extern uint8_t LeftButtonPressed, LeftButtonReleased, RightButtonPressed, LeftDragged;
extern uint8_t ClickedNoCharacter;
extern uint8_t LeftButtonWasDown;
// The mouse moved while the last left press was held, in whatever frames the press, the movement
// and the release were seen; kept until the next press.
extern uint8_t LeftPressMoved;

// --- keyboard ---
extern uint8_t KeyPressedThisFrame[256];
extern char KeyBindings[8];  // forward, backward, left, right, previous, next, normal action, spy action
extern uint8_t PrintVKeys;

// --- devices ---
constexpr uint32_t NO_INPUT_ACTIVE = 0, MOUSEKEYBOARD_ACTIVE = 1, GAMEPAD_ACTIVE = 2;
extern uint32_t ActiveInputDevice;
extern platform::cursor* ScopeCursor;

// The held state of one action button.
struct action_button {
  uint8_t Down = 0;
  uint8_t WasMoving = 0;
  morricklib::vector_2 MouseAccumulation;
  uint8_t Previous = 0;
  uint8_t Pressed = 0;
  uint8_t Released = 0;
  float HeldTime = 0;
  float ReleasedTime = 0;
  uint8_t Consumed = 0;

  void Update(bool down, float dt);
};
extern action_button ActionButton1;  // the normal action: left button or the normal-action key
extern action_button ActionButton2;  // the spy action: right button or the spy-action key

// The key table behind the queries: the window procedure records every transition here.
void SetVirtualKeyState(int vk, bool down);
void ClearVirtualKeyStates();
// The table itself, without the focus rule (the frame's own housekeeping).
bool IsVirtualKeyHeld(int vk);

bool IsShiftDown();
bool IsControlDown();
bool IsAltDown();
bool IsKeyDown(char c);
bool IsVirtualKeyDown(int vk);
bool IsLeftMouseDown();
bool IsLeftButtonDown();
bool IsRightButtonDown();
bool WasKeyPressed(char c);  // this frame; answers without the focus too

// The camera's viewport, aspect and the GL viewport. A 0 x 0 size (minimised) keeps the aspect.
void SetViewportSize(int width, int height);
// Moves the cursor to client pixel (x, y), y counted from the bottom edge.
void SetCursorClientPos(int x, int y);
// With a pad active the cursor is always hidden.
void ShowGameCursor(bool show);
// The camera's mouse-state bits: Alt 1, Control 2, Shift 4, left 8, middle 16, right 32.
uint32_t GetMouseState();

// The player takes the spy back from the computer.
void TakeOverSpy(character_data* spy);
