// The splash picture's window: stands in for the layered splash window. A borderless SDL window
// centred on the primary display's work area, showing a picture already premultiplied by its
// alpha, opaque over black (no per-pixel transparency: that needs a compositor). It is drawn and
// served from the main thread between start-up steps, since SDL windows belong to the thread that
// made the video system.
#pragma once

#include <cstdint>

namespace platform {

struct splash_window;

// pixels: width x height, four bytes B, G, R, A each, top row first. Null when no window can be
// made (no video system).
splash_window* CreateSplashWindow(const uint8_t* pixels, int width, int height, const char* title);
// Serves the window's events and redraws it; false once the user has closed it. Events of other
// windows that arrive meanwhile are dropped: nothing else is on screen yet.
bool PumpSplashWindow(splash_window* window);
void DestroySplashWindow(splash_window* window);

}  // namespace platform
