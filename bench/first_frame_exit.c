// Preloaded into the game by startup_vs_7z.sh: the process ends as soon as its first frame is in
// the window, so the bench times start-up to the first drawn pixels and not the shutdown after
// them. The swap hands the picture to the X server; the round trip after it returns once the
// server has drawn it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;
typedef struct _XDisplay Display;

void SDL_GL_SwapWindow(SDL_Window* window) {
  void (*swap)(SDL_Window*) = (void (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  if (swap) swap(window);
  Display* (*current_display)(void) = (Display * (*)(void)) dlsym(RTLD_DEFAULT, "glXGetCurrentDisplay");
  int (*sync)(Display*, int) = (int (*)(Display*, int))dlsym(RTLD_DEFAULT, "XSync");
  Display* display = current_display ? current_display() : 0;
  if (display && sync) sync(display, 0);
  _exit(0);
}
