// What start-up needs of the game window beyond creating it (gl_window.h): placement against the
// displays' work areas, borders, showing it once start-up is through, and the window system's
// event queue. Stands in for MonitorFromRect/GetMonitorInfo, SetWindowPos, ShowWindow and
// PeekMessage. Not supported: window frame metrics before the window exists (taken as 0).
#pragma once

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
void SetWindowClientSize(gl_window* window, int width, int height);
void SetWindowBorderless(gl_window* window, bool borderless);
void ShowGameWindow(gl_window* window, bool maximize);

enum class window_event_kind { None, Quit, Close, Other };
struct window_event {
  window_event_kind kind = window_event_kind::None;
  const void* native = nullptr;  // the system's own event record, valid until the next poll
};
// Takes the next queued event without waiting; false when the queue is empty.
bool PollWindowEvent(window_event* event);

}  // namespace platform
