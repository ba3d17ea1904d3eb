// What start-up needs of the game window beyond creating it (gl_window.h): placement against the
// displays' work areas, borders, showing it once start-up is through, and the window system's
// event queue. Stands in for MonitorFromRect/GetMonitorInfo, SetWindowPos, ShowWindow and
// PeekMessage. Not supported: window frame metrics before the window exists (taken as 0).
#pragma once

#include <cstdint>

#include "platform/gl_window.h"

namespace platform {

struct screen_rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The usable area of the display that the rectangle overlaps most; false when it lies off every
// display.
bool FindWorkAreaOfRect(const screen_rect& rect, screen_rect* work_area);
// The usable area of the primary display; false without a video system.
bool PrimaryWorkArea(screen_rect* work_area);

void SetWindowPlacement(gl_window* window, int x, int y);
// Moves a shown window so that the top-left corner of its frame is at (x, y), as the position
// stored of it is.
void SetWindowOuterPlacement(gl_window* window, int x, int y);
void SetWindowClientSize(gl_window* window, int width, int height);
void SetWindowBorderless(gl_window* window, bool borderless);
bool IsWindowBorderless(gl_window* window);
void ShowGameWindow(gl_window* window, bool maximize);
// Flashes the window's taskbar entry until the window comes to the front (FlashWindowEx with
// FLASHW_ALL | FLASHW_TIMERNOFG).
void FlashWindowUntilFocused(gl_window* window);

// Raises the window of this process with that title and gives it the keyboard focus; false when
// no such window exists.
bool FocusWindowWithTitle(const char* title);
// The window manager's frame around the client area (left + right, top + bottom); 0 where there is
// no window manager or the window is not mapped yet.
void GetWindowFrameSize(gl_window* window, int* frame_width, int* frame_height);
// pixels: width x height, four bytes B, G, R, A each, top row first. False when the window system
// refuses the picture.
bool SetWindowIcon(gl_window* window, const uint8_t* pixels, int width, int height);
// The system's arrow pointer over the game's windows.
void UseArrowCursor();

enum class window_event_kind { None, Quit, Close, Other };
struct window_event {
  window_event_kind kind = window_event_kind::None;
  const void* native = nullptr;  // the system's own event record, valid until the next poll
};
// Takes the next queued event without waiting; false when the queue is empty.
bool PollWindowEvent(window_event* event);

}  // namespace platform
