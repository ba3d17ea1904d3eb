// The video system on a driver that shows windows. Where no display can be opened, SDL falls
// back to a driver that draws nowhere (offscreen): a game started from an ssh shell or as a service
// would run unseen until killed. Without SDL_VIDEODRIVER only the window systems whose display the
// environment names (DISPLAY, WAYLAND_DISPLAY) are tried; a driver that draws nowhere is taken only
// when SDL_VIDEODRIVER names it, as the tests and headless tools do.
#pragma once

#include <string>

namespace platform {

// Starts SDL's video subsystem when needed. True when it runs on a display, or on a driver that
// SDL_VIDEODRIVER asked for by name; else false, with one line in *error: "no display could be
// opened: ", why and what to do.
bool StartVideoOnADisplay(std::string* error);

}  // namespace platform
