// Stands in for window placement, showing and the message queue with SDL2.
#include "platform/window.h"

#include <SDL.h>

#include <cstring>

namespace platform {

namespace {

SDL_Window* Native(gl_window* window) { return window ? static_cast<SDL_Window*>(GLWindowHandle(window)) : nullptr; }

bool VideoReady() { return SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }

}  // namespace

bool FindWorkAreaOfRect(const screen_rect& rect, screen_rect* work_area) {
  if (!VideoReady()) return false;
  long best = 0;
  int best_index = -1;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    SDL_Rect r = {rect.x, rect.y, rect.width, rect.height}, overlap;
    if (SDL_IntersectRect(&bounds, &r, &overlap) && long(overlap.w) * overlap.h > best) {
      best = long(overlap.w) * overlap.h;
      best_index = i;
    }
  }
  if (best_index < 0) return false;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(best_index, &usable) != 0 && SDL_GetDisplayBounds(best_index, &usable) != 0)
    return false;
  *work_area = {usable.x, usable.y, usable.w, usable.h};
  return true;
}

bool PrimaryWorkArea(screen_rect* work_area) {
  if (!VideoReady() || SDL_GetNumVideoDisplays() < 1) return false;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 && SDL_GetDisplayBounds(0, &usable) != 0) return false;
  *work_area = {usable.x, usable.y, usable.w, usable.h};
  return true;
}

void SetWindowPlacement(gl_window* window, int x, int y) {
  if (SDL_Window* w = Native(window)) SDL_SetWindowPosition(w, x, y);
}

void SetWindowOuterPlacement(gl_window* window, int x, int y) {
  SDL_Window* w = Native(window);
  if (!w) return;
  int top = 0, left = 0;
  if (SDL_GetWindowBordersSize(w, &top, &left, nullptr, nullptr) != 0) top = left = 0;
  SDL_SetWindowPosition(w, x + left, y + top);
}

void SetWindowClientSize(gl_window* window, int width, int height) {
  if (SDL_Window* w = Native(window)) SDL_SetWindowSize(w, width, height);
}

void SetWindowBorderless(gl_window* window, bool borderless) {
  if (SDL_Window* w = Native(window)) SDL_SetWindowBordered(w, borderless ? SDL_FALSE : SDL_TRUE);
}
bool IsWindowBorderless(gl_window* window) {
  SDL_Window* w = Native(window);
  return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS) != 0;
}

void ShowGameWindow(gl_window* window, bool maximize) {
  SDL_Window* w = Native(window);
  if (!w) return;
  SDL_ShowWindow(w);
  if (maximize) SDL_MaximizeWindow(w);
  SDL_RaiseWindow(w);
}

void FlashWindowUntilFocused(gl_window* window) {
  if (SDL_Window* w = Native(window)) SDL_FlashWindow(w, SDL_FLASH_UNTIL_FOCUSED);
}

bool FocusWindowWithTitle(const char* title) {
  if (!title || !SDL_WasInit(SDL_INIT_VIDEO)) return false;
  // SDL hands out window ids in order from 1 and has no list of its windows; a game has a few.
  for (Uint32 id = 1; id < 1024; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (!w || strcmp(SDL_GetWindowTitle(w), title) != 0) continue;
    SDL_RaiseWindow(w);
    // Without a window manager (or on Wayland) focus cannot be taken; raising is what is left.
    SDL_SetWindowInputFocus(w);
    return true;
  }
  return false;
}

void GetWindowFrameSize(gl_window* window, int* frame_width, int* frame_height) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_Window* w = Native(window)) {
    if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  }
  if (frame_width) *frame_width = left + right;
  if (frame_height) *frame_height = top + bottom;
}

bool SetWindowIcon(gl_window* window, const uint8_t* pixels, int width, int height) {
  SDL_Window* w = Native(window);
  if (!w || !pixels || width <= 0 || height <= 0) return false;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels), width, height, 32,
                                                            width * 4, SDL_PIXELFORMAT_BGRA32);
  if (!surface) return false;
  SDL_SetWindowIcon(w, surface);  // SDL copies the pixels
  SDL_FreeSurface(surface);
  return true;
}

void UseArrowCursor() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  static SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  if (arrow) SDL_SetCursor(arrow);
}

bool PollWindowEvent(window_event* event) {
  static SDL_Event e;
  if (!SDL_WasInit(SDL_INIT_EVENTS) || !SDL_PollEvent(&e)) return false;
  event->native = &e;
  if (e.type == SDL_QUIT)
    event->kind = window_event_kind::Quit;
  else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)
    event->kind = window_event_kind::Close;
  else
    event->kind = window_event_kind::Other;
  return true;
}

}  // namespace platform
