// SDL2 stands in for the Win32 window and WGL: the window, its compatibility GL context, the
// buffer swap and the window-system extension list (EGL or GLX, looked up at run time so that
// neither library is linked here).
#include "platform/gl_window.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdint>

#include "platform/display.h"
#include "platform/thread_affinity.h"

namespace platform {

struct gl_window {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

namespace {

void SetError(std::string* error, const char* what) {
  if (error) *error = std::string(what) + ": " + SDL_GetError();
}

}  // namespace

gl_window* CreateGLWindow(const gl_window_options& options, std::string* error) {
  if (!StartVideoOnADisplay(error)) return nullptr;
  // The driver loads below (with the window under X11, with the context offscreen).
  const affinity_hold driver_load;
  // The GL driver stays loaded for the process's life, as a linked GL library does: SDL unloads
  // it with the last GL window otherwise, and what the driver keeps for the whole process (its
  // screen, its option strings) would then be reported lost by a leak check at exit.
  static bool driver_held = false;
  if (!driver_held) driver_held = SDL_GL_LoadLibrary(nullptr) == 0;
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

  Uint32 flags = SDL_WINDOW_OPENGL;
  flags |= options.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  auto* result = new gl_window;
  result->window = SDL_CreateWindow(options.title ? options.title : "", SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
  if (!result->window) {
    SetError(error, "cannot open the window");
    delete result;
    return nullptr;
  }
  result->context = SDL_GL_CreateContext(result->window);
  if (!result->context) {
    SetError(error, "cannot create the OpenGL context");
    SDL_DestroyWindow(result->window);
    delete result;
    return nullptr;
  }
  SDL_GL_MakeCurrent(result->window, result->context);
  SDL_GL_SetSwapInterval(options.swap_interval);
  return result;
}

void DestroyGLWindow(gl_window* window) {
  if (!window) return;
  if (SDL_GL_GetCurrentContext() == window->context) SDL_GL_MakeCurrent(nullptr, nullptr);
  SDL_GL_DeleteContext(window->context);
  SDL_DestroyWindow(window->window);
  delete window;
}

bool MakeGLWindowCurrent(gl_window* window) {
  return window && SDL_GL_MakeCurrent(window->window, window->context) == 0;
}

void SwapGLWindow(gl_window* window) {
  if (window) SDL_GL_SwapWindow(window->window);
}

void GetGLWindowSize(gl_window* window, int* width, int* height) {
  int w = 0, h = 0;
  if (window) SDL_GL_GetDrawableSize(window->window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

void SetGLWindowTitle(gl_window* window, const char* title) {
  if (window) SDL_SetWindowTitle(window->window, title ? title : "");
}

void* GLWindowHandle(gl_window* window) { return window ? window->window : nullptr; }

bool HasCurrentGLContext() { return SDL_WasInit(SDL_INIT_VIDEO) && SDL_GL_GetCurrentContext() != nullptr; }

void* GetGLProcAddress(const char* name) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  return SDL_GL_GetProcAddress(name);
}

namespace {

// A function of a window-system library the process has already loaded, or null. The GL
// loader's own lookup cannot be used here: under GLX it hands out a stub for any name, and
// calling an EGL stub there returns garbage.
void* LoadedLibraryFunction(const char* const* libraries, const char* name) {
  for (const char* const* library = libraries; *library; ++library) {
    void* handle = dlopen(*library, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) continue;
    void* function = dlsym(handle, name);
    dlclose(handle);
    if (function) return function;
  }
  return nullptr;
}

}  // namespace

std::string GLBindingExtensions(std::string* api) {
  // Whichever binding holds the current context: EGL (offscreen, Wayland, X11 with EGL) or GLX.
  static const char* const egl_libraries[] = {"libEGL.so.1", "libEGL.so", nullptr};
  static const char* const glx_libraries[] = {"libGLX.so.0", "libGL.so.1", "libGL.so", nullptr};
  using egl_get_current = void* (*)();
  using egl_query_string = const char* (*)(void*, int32_t);
  constexpr int32_t EGL_EXTENSIONS_NAME = 0x3055;
  auto egl_context = reinterpret_cast<egl_get_current>(LoadedLibraryFunction(egl_libraries, "eglGetCurrentContext"));
  auto egl_display = reinterpret_cast<egl_get_current>(LoadedLibraryFunction(egl_libraries, "eglGetCurrentDisplay"));
  auto egl_query = reinterpret_cast<egl_query_string>(LoadedLibraryFunction(egl_libraries, "eglQueryString"));
  if (egl_context && egl_display && egl_query && egl_context()) {
    if (void* display = egl_display()) {
      const char* list = egl_query(display, EGL_EXTENSIONS_NAME);
      if (api) *api = "EGL";
      return list ? list : "";
    }
  }
  using glx_get_current = void* (*)();
  using glx_query_extensions = const char* (*)(void*, int);
  auto glx_context = reinterpret_cast<glx_get_current>(LoadedLibraryFunction(glx_libraries, "glXGetCurrentContext"));
  auto glx_display = reinterpret_cast<glx_get_current>(LoadedLibraryFunction(glx_libraries, "glXGetCurrentDisplay"));
  auto glx_query = reinterpret_cast<glx_query_extensions>(LoadedLibraryFunction(glx_libraries, "glXQueryExtensionsString"));
  if (glx_context && glx_display && glx_query && glx_context()) {
    if (void* display = glx_display()) {
      // The screen of the current drawable is not at hand without Xlib; screen 0 is what a
      // single-screen desktop has.
      const char* list = glx_query(display, 0);
      if (api) *api = "GLX";
      return list ? list : "";
    }
  }
  if (api) api->clear();
  return "";
}

}  // namespace platform

namespace platform {

int HeldModifierKeys() {
  SDL_Keymod mod = SDL_GetModState();
  int keys = 0;
  if (mod & KMOD_SHIFT) keys |= 1;
  if (mod & KMOD_CTRL) keys |= 2;
  if (mod & KMOD_ALT) keys |= 4;
  return keys;
}

}  // namespace platform
