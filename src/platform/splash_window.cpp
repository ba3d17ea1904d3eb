// Stands in for the layered splash window with an SDL2 borderless window drawn through its
// software surface, so it needs no GL context of its own.
#include "platform/splash_window.h"

#include <SDL.h>

#include <cstring>

namespace platform {

struct splash_window {
  SDL_Window* window = nullptr;
  SDL_Surface* picture = nullptr;
  bool closed = false;
};

namespace {

void Draw(splash_window* s) {
  // SDL may present a window surface through a GL context of its own; the game's context must
  // stay current across it, or the game's GL calls land in SDL's context and state.
  SDL_Window* gl_window = SDL_GL_GetCurrentWindow();
  SDL_GLContext gl_context = SDL_GL_GetCurrentContext();
  SDL_Surface* target = SDL_GetWindowSurface(s->window);
  if (target) {
    SDL_BlitSurface(s->picture, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(s->window);
  }
  if (gl_window && gl_context && (SDL_GL_GetCurrentContext() != gl_context || SDL_GL_GetCurrentWindow() != gl_window))
    SDL_GL_MakeCurrent(gl_window, gl_context);
}

}  // namespace

splash_window* CreateSplashWindow(const uint8_t* pixels, int width, int height, const char* title) {
  if (!pixels || width <= 0 || height <= 0) return nullptr;
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  SDL_Rect work = {0, 0, width, height};
  if (SDL_GetDisplayUsableBounds(0, &work) != 0) SDL_GetDisplayBounds(0, &work);
  // Integer division towards zero: a picture larger than the work area starts left of or above it.
  const int x = work.x + (work.w - width) / 2;
  const int y = work.y + (work.h - height) / 2;

  auto* s = new splash_window();
  s->picture = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!s->picture) {
    delete s;
    return nullptr;
  }
  // ARGB8888 is B, G, R, A in memory on a little-endian machine; copy row by row for the pitch.
  SDL_LockSurface(s->picture);
  for (int row = 0; row < height; ++row)
    memcpy(static_cast<uint8_t*>(s->picture->pixels) + size_t(row) * size_t(s->picture->pitch),
           pixels + size_t(row) * size_t(width) * 4, size_t(width) * 4);
  SDL_UnlockSurface(s->picture);
  SDL_SetSurfaceBlendMode(s->picture, SDL_BLENDMODE_NONE);

  // The system's own framebuffer where there is one: no GL context is needed for a still picture.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  s->window = SDL_CreateWindow(title ? title : "", x, y, width, height, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
  if (!s->window) {
    SDL_FreeSurface(s->picture);
    delete s;
    return nullptr;
  }
  Draw(s);
  return s;
}

bool PumpSplashWindow(splash_window* s) {
  if (!s) return false;
  if (s->closed) return false;
  const Uint32 id = SDL_GetWindowID(s->window);
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.windowID == id &&
                               e.window.event == SDL_WINDOWEVENT_CLOSE))
      s->closed = true;
  }
  if (!s->closed) Draw(s);
  return !s->closed;
}

void DestroySplashWindow(splash_window* s) {
  if (!s) return;
  if (s->window) SDL_DestroyWindow(s->window);
  if (s->picture) SDL_FreeSurface(s->picture);
  delete s;
}

}  // namespace platform
