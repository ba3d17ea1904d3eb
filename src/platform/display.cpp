#include "platform/display.h"

#include <SDL.h>

#include <cstdlib>

namespace platform {

namespace {

std::string Variable(const char* name) {
  const char* v = getenv(name);
  return v && v[0] ? std::string(name) + "=\"" + v + "\"" : std::string();
}

}  // namespace

bool StartVideoOnADisplay(std::string* error) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  const char* named = getenv("SDL_VIDEODRIVER");
  const std::string x = Variable("DISPLAY"), wayland = Variable("WAYLAND_DISPLAY");
  std::string why;
  if (named && named[0]) {
    // Asked for by name: SDL tries only those.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    why = std::string("SDL_VIDEODRIVER=\"") + named + "\" cannot be used (" + SDL_GetError() + ")";
  } else if (x.empty() && wayland.empty()) {
    // Not probed: SDL would end on a driver that draws nowhere.
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  } else {
    // Only the window systems whose display is named: the other ones' libraries complain on
    // standard error, and after them SDL would fall back to a driver that draws nowhere.
    const std::string drivers = x.empty() ? "wayland" : wayland.empty() ? "x11" : "x11,wayland";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!started) why = (x.empty() ? wayland : wayland.empty() ? x : x + " and " + wayland) + " cannot be reached (" +
                        SDL_GetError() + ")";
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (started) return true;
  }
  if (error)
    *error = "no display could be opened: " + why +
             ". Start the game in a desktop session, or set SDL_VIDEODRIVER=offscreen to run it without a display.";
  return false;
}

}  // namespace platform
