// SDL events turned into the game window's messages; cursors, relative mouse motion, keep-awake.
#include "platform/events.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "platform/gl_window.h"
#include "platform/keys.h"

namespace platform {

// A colour cursor together with the picture it was made from. The record owns both pointers and
// DestroyCursor frees them. native stays null when there is no video system or SDL could not make
// the cursor, and the hot spot can still be read then.
struct cursor {
  SDL_Cursor* native = nullptr;
  SDL_Surface* surface = nullptr;
  int hot_x = 0, hot_y = 0;
};

namespace {

// Null for a null window, so callers test one pointer for both cases.
SDL_Window* Native(gl_window* window) { return window ? static_cast<SDL_Window*>(GLWindowHandle(window)) : nullptr; }

// Only the left, right and middle buttons have a bit here; with left and a side button held, the
// result is MK_LBUTTON alone.
uint32_t ButtonBits(uint32_t sdl_state) {
  uint32_t bits = 0;
  if (sdl_state & SDL_BUTTON_LMASK) bits |= MK_LBUTTON;
  if (sdl_state & SDL_BUTTON_RMASK) bits |= MK_RBUTTON;
  if (sdl_state & SDL_BUTTON_MMASK) bits |= MK_MBUTTON;
  return bits;
}

// Copies at most size - 1 bytes and ends the text with a zero: "hello" into 4 bytes becomes "hel".
// size must be at least 1, because the final zero is written regardless.
void CopyText(char* out, size_t size, const char* in) {
  size_t i = 0;
  for (; i + 1 < size && in[i]; ++i) out[i] = in[i];
  out[i] = 0;
}

// 0 means a button without a virtual key here, such as a side button; TranslateWindowEvent drops
// its events.
int ButtonVirtualKey(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return VK_LBUTTON;
    case SDL_BUTTON_RIGHT: return VK_RBUTTON;
    case SDL_BUTTON_MIDDLE: return VK_MBUTTON;
    default: return 0;
  }
}

// An id whose window is gone gives flags of 0 and so reads as restored. When both flags are set,
// minimized decides size_state.
void WindowStateOf(uint32_t window_id, window_message* out) {
  SDL_Window* w = SDL_GetWindowFromID(window_id);
  const uint32_t flags = w ? SDL_GetWindowFlags(w) : 0;
  out->maximized = flags & SDL_WINDOW_MAXIMIZED;
  out->minimized = flags & SDL_WINDOW_MINIMIZED;
  out->size_state = out->minimized ? SIZE_MINIMIZED : out->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
}

// Leaves x and y as they were when the window no longer exists.
void ClientSizeOf(uint32_t window_id, window_message* out) {
  if (SDL_Window* w = SDL_GetWindowFromID(window_id)) SDL_GetWindowSize(w, &out->x, &out->y);
}

bool TranslateWindow(const SDL_WindowEvent& e, window_message* out) {
  using k = window_message_kind;
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE: out->kind = k::Close; return true;
    case SDL_WINDOWEVENT_EXPOSED: out->kind = k::Paint; return true;
    case SDL_WINDOWEVENT_FOCUS_GAINED: out->kind = k::SetFocus; return true;
    case SDL_WINDOWEVENT_FOCUS_LOST: out->kind = k::KillFocus; return true;
    case SDL_WINDOWEVENT_MOVED: {
      out->kind = k::Move;
      WindowStateOf(e.windowID, out);
      int top = 0, left = 0;
      // SDL reports where the client area is, while this message carries the corner of the outer
      // frame. A client area at 108,130 with a left border of 8 and a top one of 30 gives 100,100.
      // The zeros stand when the window is gone.
      if (SDL_Window* w = SDL_GetWindowFromID(e.windowID)) SDL_GetWindowBordersSize(w, &top, &left, nullptr, nullptr);
      out->x = e.data1 - left;
      out->y = e.data2 - top;
      return true;
    }
    // SDL sends this for every change of size, by the user or by the program. The
    // SDL_WINDOWEVENT_RESIZED that may follow falls to the default case, so one change does not
    // give two Size messages.
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      out->kind = k::Size;
      WindowStateOf(e.windowID, out);
      out->x = e.data1;
      out->y = e.data2;
      if (out->minimized) out->x = out->y = 0;
      return true;
    case SDL_WINDOWEVENT_MINIMIZED:
      out->kind = k::Size;
      out->size_state = SIZE_MINIMIZED;
      out->minimized = true;
      return true;  // a minimised window has no client area: 0 x 0
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      out->kind = k::Size;
      out->size_state = e.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED;
      out->maximized = e.event == SDL_WINDOWEVENT_MAXIMIZED;
      // These two events carry no size of their own, so it is asked of the window.
      ClientSizeOf(e.windowID, out);
      return true;
    default: out->kind = k::Other; return true;
  }
}

}  // namespace

// False means there is nothing to deliver: a null argument, a mouse button without a virtual key,
// or a key that maps to none. *out may be partly filled by then. Events of no interest still
// answer true, with kind Other.
bool TranslateWindowEvent(const void* native_event, window_message* out) {
  using k = window_message_kind;
  if (!native_event || !out) return false;
  const SDL_Event& e = *static_cast<const SDL_Event*>(native_event);
  *out = window_message();
  switch (e.type) {
    case SDL_QUIT: out->kind = k::Quit; return true;
    case SDL_WINDOWEVENT: return TranslateWindow(e.window, out);
    case SDL_MOUSEMOTION:
      out->kind = k::MouseMove;
      out->x = e.motion.x;
      out->y = e.motion.y;
      out->buttons = ButtonBits(e.motion.state);
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      out->button = ButtonVirtualKey(e.button.button);
      if (!out->button) return false;
      out->kind = e.type == SDL_MOUSEBUTTONDOWN ? k::ButtonDown : k::ButtonUp;
      out->x = e.button.x;
      out->y = e.button.y;
      // The event names only the button that changed, so the set of held ones is SDL's state at
      // the time of this call.
      out->buttons = ButtonBits(SDL_GetMouseState(nullptr, nullptr));
      return true;
    case SDL_MOUSEWHEEL: {
      out->kind = k::MouseWheel;
      float notches = e.wheel.preciseY;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      // Fractions of a notch survive: with a WHEEL_DELTA of 120, half a notch becomes 60. Rounding
      // keeps float error from losing a unit.
      out->wheel = int(std::lround(notches * WHEEL_DELTA));
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out->kind = e.type == SDL_KEYDOWN ? k::KeyDown : k::KeyUp;
      out->vk = VirtualKeyFromKeycode(e.key.keysym.sym);
      out->scancode = e.key.keysym.scancode;
      out->repeat = e.key.repeat != 0;
      out->alt = (e.key.keysym.mod & KMOD_ALT) != 0;
      out->extended = e.key.keysym.sym == SDLK_KP_ENTER || e.key.keysym.sym == SDLK_RCTRL ||
                      e.key.keysym.sym == SDLK_RALT;
      return out->vk != 0;
    case SDL_TEXTINPUT:
      out->kind = k::Char;
      CopyText(out->text, sizeof out->text, e.text.text);
      return true;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      out->kind = k::DeviceChange;
      return true;
    default: out->kind = k::Other; return true;
  }
}

// The reverse of TranslateWindowEvent, for the kinds listed in the switch; Move, Size, focus and
// Other messages are refused with false. Without a window the event carries window id 0.
bool PushWindowMessage(gl_window* window, const window_message& m) {
  using k = window_message_kind;
  SDL_Window* w = Native(window);
  const uint32_t id = w ? SDL_GetWindowID(w) : 0;
  SDL_Event e;
  // Fields that a case leaves alone must read as zero; a wheel event, for one, then has the normal
  // direction and is not negated when translated back.
  memset(&e, 0, sizeof e);
  switch (m.kind) {
    case k::Quit: e.type = SDL_QUIT; break;
    case k::Close: e.type = SDL_WINDOWEVENT; e.window.windowID = id; e.window.event = SDL_WINDOWEVENT_CLOSE; break;
    case k::Paint: e.type = SDL_WINDOWEVENT; e.window.windowID = id; e.window.event = SDL_WINDOWEVENT_EXPOSED; break;
    case k::MouseMove:
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = id;
      e.motion.x = m.x;
      e.motion.y = m.y;
      e.motion.state = ((m.buttons & MK_LBUTTON) ? SDL_BUTTON_LMASK : 0) |
                       ((m.buttons & MK_RBUTTON) ? SDL_BUTTON_RMASK : 0) |
                       ((m.buttons & MK_MBUTTON) ? SDL_BUTTON_MMASK : 0);
      break;
    case k::ButtonDown:
    case k::ButtonUp:
      e.type = m.kind == k::ButtonDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.windowID = id;
      e.button.button = m.button == VK_RBUTTON ? SDL_BUTTON_RIGHT : m.button == VK_MBUTTON ? SDL_BUTTON_MIDDLE
                                                                                         : SDL_BUTTON_LEFT;
      e.button.state = m.kind == k::ButtonDown ? SDL_PRESSED : SDL_RELEASED;
      e.button.x = m.x;
      e.button.y = m.y;
      break;
    case k::MouseWheel:
      e.type = SDL_MOUSEWHEEL;
      e.wheel.windowID = id;
      e.wheel.preciseY = float(m.wheel) / WHEEL_DELTA;
      // Whole notches only: with a WHEEL_DELTA of 120, a wheel of 60 gives y 0 and preciseY 0.5.
      // TranslateWindowEvent reads preciseY.
      e.wheel.y = m.wheel / WHEEL_DELTA;
      break;
    case k::KeyDown:
    case k::KeyUp:
      e.type = m.kind == k::KeyDown ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.windowID = id;
      e.key.state = m.kind == k::KeyDown ? SDL_PRESSED : SDL_RELEASED;
      e.key.repeat = m.repeat;
      e.key.keysym.sym = KeycodeFromVirtualKey(m.vk);
      // The scancode follows from the keycode under the current keyboard layout; the message's own
      // scancode is not used.
      e.key.keysym.scancode = SDL_GetScancodeFromKey(e.key.keysym.sym);
      e.key.keysym.mod = m.alt ? KMOD_LALT : KMOD_NONE;
      break;
    case k::Char:
      e.type = SDL_TEXTINPUT;
      e.text.windowID = id;
      CopyText(e.text.text, sizeof e.text.text, m.text);
      break;
    case k::DeviceChange: e.type = SDL_JOYDEVICEADDED; break;
    default: return false;
  }
  // SDL answers 1 when the event was queued, 0 when a filter dropped it and a negative number on
  // error.
  return SDL_PushEvent(&e) == 1;
}

// SDL returns the motion since the previous call and starts again from zero, so two readers would
// each get only part of it. Both pointers must be valid.
bool ReadRelativeMouseMotion(int* dx, int* dy) {
  *dx = *dy = 0;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  SDL_GetRelativeMouseState(dx, dy);
  return true;
}

// Does nothing when the mode is already as asked, so a repeated call does not warp the pointer
// again.
void SetDeviceMouseMotion(gl_window* window, bool on) {
  if (!SDL_WasInit(SDL_INIT_VIDEO) || IsDeviceMouseMotion() == on) return;
  SDL_Window* w = Native(window);
  // The pointer starts from the centre, where it has room to move every way; the motion of this
  // warp reaches the event queue after the switch and counts as none.
  if (on && w) {
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    SDL_WarpMouseInWindow(w, width / 2, height / 2);
  }
  SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

// Asks SDL instead of keeping a flag, so it still tells the truth when SDL refused the switch.
bool IsDeviceMouseMotion() { return SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetRelativeMouseMode(); }

void ShowSystemCursor(bool show) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool IsSystemCursorShown() { return SDL_WasInit(SDL_INIT_VIDEO) && SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

void WarpCursor(gl_window* window, int x, int y) {
  if (SDL_Window* w = Native(window)) SDL_WarpMouseInWindow(w, x, y);
}

// rgba holds height rows of width * 4 bytes without padding, and is copied. The caller releases
// the result with DestroyCursor. Null for a missing picture, a side outside 1 to 1024, or when SDL
// cannot make the surface.
cursor* CreateColorCursor(const uint8_t* rgba, int width, int height, int hot_x, int hot_y) {
  if (!rgba || width <= 0 || height <= 0 || width > 1024 || height > 1024) return nullptr;
  // RGBA32 means the byte order R, G, B, A on any processor, so rows can be copied unconverted.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return nullptr;
  // Row by row, because the surface's pitch may be larger than width * 4.
  for (int row = 0; row < height; ++row)
    memcpy(static_cast<uint8_t*>(surface->pixels) + size_t(row) * surface->pitch, rgba + size_t(row) * width * 4,
           size_t(width) * 4);
  auto* c = new cursor;
  c->surface = surface;
  c->hot_x = hot_x;
  c->hot_y = hot_y;
  // Without a video system (or a driver that has no cursors) the record still keeps the picture.
  if (SDL_WasInit(SDL_INIT_VIDEO)) c->native = SDL_CreateColorCursor(surface, hot_x, hot_y);
  return c;
}

// Null, or a record without a native cursor, selects the system's default cursor.
void SetActiveCursor(cursor* c) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (c && c->native)
    SDL_SetCursor(c->native);
  else
    SDL_SetCursor(SDL_GetDefaultCursor());
}

void DestroyCursor(cursor* c) {
  if (!c) return;
  // If this cursor is the active one, SDL switches to its default before freeing it.
  if (c->native) SDL_FreeCursor(c->native);
  if (c->surface) SDL_FreeSurface(c->surface);
  delete c;
}

bool CursorHotSpot(const cursor* c, int* x, int* y) {
  if (!c) return false;
  *x = c->hot_x;
  *y = c->hot_y;
  return true;
}

namespace {
bool WaitCursorShown = false;
SDL_Cursor* WaitCursor = nullptr;
// Borrowed from SDL while the wait cursor shows, and not freed here.
SDL_Cursor* CursorBeforeWait = nullptr;
}  // namespace

void ShowWaitCursor(bool on) {
  // A second "on" must stop here: it would save the wait cursor as the one to return to, and "off"
  // could no longer restore the real one.
  if (on == WaitCursorShown) return;
  // Recorded before the video check, so IsWaitCursorShown answers with the last request even
  // without a video system.
  WaitCursorShown = on;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (on) {
    CursorBeforeWait = SDL_GetCursor();
    // Made on first use and kept for later waits.
    if (!WaitCursor) WaitCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    if (WaitCursor) SDL_SetCursor(WaitCursor);
  } else if (CursorBeforeWait) {
    SDL_SetCursor(CursorBeforeWait);
    CursorBeforeWait = nullptr;
  }
}

bool IsWaitCursorShown() { return WaitCursorShown; }

void KeepDisplayAwake(bool on) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (on)
    SDL_DisableScreenSaver();
  else
    SDL_EnableScreenSaver();
}

bool IsDisplayKeptAwake() { return SDL_WasInit(SDL_INIT_VIDEO) && !SDL_IsScreenSaverEnabled(); }

bool WindowHasKeyboardFocus(gl_window* window) {
  SDL_Window* w = Native(window);
  // The test of w matters: SDL answers null when no window has the focus, which would otherwise
  // equal a null window.
  return w && SDL_GetKeyboardFocus() == w;
}

}  // namespace platform
