// Preloaded into the game by startup_vs_7z.sh: the process ends as soon as its first frame has
// been presented, so the bench times start-up to that frame and not the shutdown after it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;

void SDL_GL_SwapWindow(SDL_Window* window) {
  void (*swap)(SDL_Window*) = (void (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  if (swap) swap(window);
  _exit(0);
}
