// Stands in for window placement, showing and the message queue with SDL2.
#include "platform/window.h"

#include <SDL.h>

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

void SetWindowClientSize(gl_window* window, int width, int height) {
  if (SDL_Window* w = Native(window)) SDL_SetWindowSize(w, width, height);
}

void SetWindowBorderless(gl_window* window, bool borderless) {
  if (SDL_Window* w = Native(window)) SDL_SetWindowBordered(w, borderless ? SDL_FALSE : SDL_TRUE);
}

void ShowGameWindow(gl_window* window, bool maximize) {
  SDL_Window* w = Native(window);
  if (!w) return;
  SDL_ShowWindow(w);
  if (maximize) SDL_MaximizeWindow(w);
  SDL_RaiseWindow(w);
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
