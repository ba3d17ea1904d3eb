// The splash picture's window: stands in for the layered splash window and its thread. A thread
// of its own with a connection of its own to the X display shows a borderless window centred on
// the given work area, shaped by the picture's alpha (pixels of alpha 0 are not part of the
// window: what lies below shows through, and clicks pass), with the busy ("watch") pointer. The X
// server paints the picture itself whenever the window is exposed, and the thread serves the
// window, so it stays drawn and closable however long the caller is busy.
// Not supported: translucency without a compositing manager (partly transparent pixels show the
// picture premultiplied, over black); a splash where the game's video system is not X11 (no
// DISPLAY, or SDL_VIDEODRIVER naming another driver such as offscreen): there is none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct splash_picture {
  // width x height, four bytes B, G, R, A each, top row first; colour premultiplied by alpha.
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
};

struct splash_area {
  int x = 0, y = 0, width = 0, height = 0;
};

struct splash_window;

// Whether a splash can be shown at all (an X display the game's video system uses).
bool SplashDisplayAvailable();
// Starts the splash thread and returns at once; null (nothing started) when there is no display.
// `load` runs on the splash thread: false (nothing to show) ends it. `note` (may be empty) hears,
// on the splash thread, why no window came up.
splash_window* StartSplashWindow(std::function<bool(splash_picture*)> load, const splash_area& work_area,
                                 const std::string& title, std::function<void(const char*)> note);
// The window is on the display (made, mapped and given its picture).
bool SplashWindowShown(const splash_window* window);
// The user asked to close it (the window manager's close request); the thread has then taken it
// down already.
bool SplashWindowClosedByUser(const splash_window* window);
// Takes the window down and waits for the thread; when this returns the window is off the display.
// True when the user had closed it.
bool StopSplashWindow(splash_window* window);

}  // namespace platform
