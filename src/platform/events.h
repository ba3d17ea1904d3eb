// The game window's messages and the cursor: stands in for the window procedure's messages
// (WM_SIZE, WM_MOVE, focus, mouse, keys, characters, device changes, WM_PAINT), the DirectInput
// system mouse, ShowCursor/SetCursorPos, colour cursors and the keep-awake key. SDL events are
// turned into the small window_message below, which the shell's window procedure handles.
// Not supported: non-client clicks and the modal move/size loop (the window system runs none),
// scan codes other than SDL's.
#pragma once

#include <cstdint>

namespace platform {

struct gl_window;

enum class window_message_kind {
  None,
  Quit,         // the system asks the program to end
  Close,        // the user closed the window
  Size,         // x, y: new client size; size_state
  Move,         // x, y: outer top-left corner; maximized, minimized
  SetFocus,
  KillFocus,
  Paint,        // the window needs drawing
  MouseMove,    // x, y: client pixel, y down from the top; buttons
  ButtonDown,   // button, x, y, buttons
  ButtonUp,
  MouseWheel,   // wheel
  KeyDown,      // vk, scancode, extended, repeat, alt
  KeyUp,
  Char,         // text
  DeviceChange, // a game pad came or went
  Other,
};

constexpr int SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
// Button bits of `buttons`: held after the event.
constexpr uint32_t MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_MBUTTON = 0x10;
constexpr int WHEEL_DELTA = 120;

struct window_message {
  window_message_kind kind = window_message_kind::None;
  int x = 0, y = 0;
  int size_state = SIZE_RESTORED;
  bool maximized = false, minimized = false;
  int button = 0;          // VK_LBUTTON, VK_RBUTTON or VK_MBUTTON
  uint32_t buttons = 0;    // MK_* bits
  int wheel = 0;           // WHEEL_DELTA per notch, positive away from the user
  int vk = 0;              // virtual key (keys.h)
  int scancode = 0;
  bool extended = false;
  bool repeat = false;     // an auto-repeat of a held key
  bool alt = false;        // Alt was held (the system-key messages)
  char text[32] = {};      // UTF-8, NUL-terminated
};

// Turns the native event that PollWindowEvent handed out into a message; false for events that
// are not the game window's.
bool TranslateWindowEvent(const void* native_event, window_message* out);
// Queues a message as the window system would have delivered it (tests, input replays).
bool PushWindowMessage(gl_window* window, const window_message& message);

// Relative mouse motion since the last call, in mouse counts; false without a mouse.
bool ReadRelativeMouseMotion(int* dx, int* dy);
// On: the motion above comes from the device itself (the system cursor is hidden, kept in the
// window, and moving it, as the per-frame warp to the centre does, counts as no motion). Off: it
// follows the cursor. Where the window system has no device motion, nothing changes.
void SetDeviceMouseMotion(gl_window* window, bool on);
bool IsDeviceMouseMotion();

// The system cursor: shown or hidden; moved to a client pixel (y down from the top).
void ShowSystemCursor(bool show);
bool IsSystemCursorShown();
void WarpCursor(gl_window* window, int x, int y);

// A colour cursor from width x height RGBA pixels, top row first; null when it cannot be made.
struct cursor;
cursor* CreateColorCursor(const uint8_t* rgba, int width, int height, int hot_x, int hot_y);
void SetActiveCursor(cursor* c);  // null: the system's arrow
void DestroyCursor(cursor* c);
// The hot spot a cursor was made with (for checks).
bool CursorHotSpot(const cursor* c, int* x, int* y);
// The system's busy cursor while the game blocks (an update being installed); off puts back the
// cursor shown before. Without a video system only the state is kept.
void ShowWaitCursor(bool on);
bool IsWaitCursorShown();

// Keeps the display awake while the game runs (off: the screen saver may start again).
void KeepDisplayAwake(bool on);
bool IsDisplayKeptAwake();

// Whether the game window holds the keyboard focus.
bool WindowHasKeyboardFocus(gl_window* window);

}  // namespace platform
