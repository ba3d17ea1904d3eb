// The window with its OpenGL context: stands in for the Win32 window with a WGL context. One
// SDL2 window and one compatibility-profile context (RGBA8, depth 24, stencil 8, double-buffered)
// on whatever GL the system has; with SDL_VIDEODRIVER=offscreen that is Mesa's software renderer
// with no display, which the tests use. Not supported: pixel-format enumeration, multisampling.
#pragma once

#include <string>

namespace platform {

struct gl_window;  // opaque; owns the SDL window and its context

struct gl_window_options {
  const char* title = "";
  int width = 640;   // client area, pixels
  int height = 480;
  bool visible = true;
  bool resizable = true;
  bool fullscreen = false;  // desktop-sized borderless full screen
  int swap_interval = 0;    // 0: no vertical sync, 1: sync
};

// Starts SDL's video subsystem when needed, opens the window and makes its context current.
// Null on failure, with the reason in *error (when given).
gl_window* CreateGLWindow(const gl_window_options& options, std::string* error);
void DestroyGLWindow(gl_window* window);

bool MakeGLWindowCurrent(gl_window* window);
void SwapGLWindow(gl_window* window);
// Size of the drawable in pixels.
void GetGLWindowSize(gl_window* window, int* width, int* height);
void SetGLWindowTitle(gl_window* window, const char* title);
// The SDL_Window* behind it, for the event and input layer of this folder.
void* GLWindowHandle(gl_window* window);

// True when this thread has a GL context current (GL calls are safe to make).
bool HasCurrentGLContext();

// Address of a GL (or window-system) entry point of the current context; null when unknown.
void* GetGLProcAddress(const char* name);

// The window-system binding's extension list of the current context, as the WGL extension
// string was on Windows: *api is "EGL" or "GLX", the result the blank-separated list. Empty when
// neither binding answers.
std::string GLBindingExtensions(std::string* api);

}  // namespace platform

namespace platform {

// Keyboard modifiers held now: bit 1 Shift, bit 2 Control, bit 4 Alt.
int HeldModifierKeys();

}  // namespace platform
