// Shared OpenGL 1.x helpers: textures from images, ARB programs, the driver report, screenshots
// and picking through the GL selection buffer. Main thread only, with the context current; the
// extension entry points come from the loader started by InitGLExtensions.
#pragma once

#include <cstdint>
#include <string>

struct image;

// Starts the extension loader for the current context. A loader built for GLX reports a missing
// GLX display when the context is EGL (offscreen, Wayland); the GL entry points are loaded all
// the same, so that case counts as success.
bool InitGLExtensions(std::string* error);

// The texture target for a width x height picture: GL_TEXTURE_2D, the rectangle target 0x84F5
// when sizes that are not powers of two need it and it is offered, or 0 when it cannot be held.
uint32_t ChooseTextureTarget(uint32_t width, uint32_t height, bool non_power_of_two, bool rectangle);

// Uploads a packed, bottom-row-first picture of 1 (luminance), 2 (luminance + alpha), 3 (BGR)
// or 4 (BGRA) channels into a new RGBA texture. 0 for a picture it cannot take (its size needs a
// missing extension, an empty or inconsistent record, an unknown channel count).
uint32_t CreateTextureFromImage(const image& img, uint32_t* target_out);
uint32_t LoadTexture(const char* filename, int* width_out, int* height_out, int* bits_out,
                     uint32_t* target_out, bool premultiply);
// Pictures shown only later (a character's skin, first drawn in a round or a portrait) need not
// be uploaded during start-up. With deferral on, LoadTextureLater reads the picture and makes the
// texture's name at once (0 for a missing file or one that is no picture it can read, as
// LoadTexture gives) and LoadDeferredTextures uploads every waiting picture into its name, the
// same texture LoadTexture would have made; with deferral off it is LoadTexture.
void SetTextureDeferral(bool on);
uint32_t LoadTextureLater(const char* filename);
void LoadDeferredTextures();
// Drops the waiting pictures (their names stay with whoever holds them).
void ForgetDeferredTextures();
// Loads an ARB vertex or fragment program from a text file; 0 on failure (the program object is
// deleted again). The program stays bound to target.
uint32_t LoadARBProgram(uint32_t target, const char* filename);

using gl_info_printer = int (*)(const char* format, ...);
// Vendor, version, renderer, the GL extensions, the window-system binding's extensions and the
// ARB program limits.
void PrintGLInfo(gl_info_printer out);

// Raises the game's window with that title and gives it the keyboard; reports when there is none.
void FocusGLUTWindow(const char* title);
// One "\t%s\n" line per blank-separated word; "\tnone.\n" for a null list.
void PrintGLWordList(gl_info_printer out, const char* list);

// Reads width x height pixels at (x, y) of the read buffer and writes them as an image file whose
// extension picks the format.
bool SaveScreenshot(const char* filename, int x, int y, int width, int height, bool with_alpha);

// Picks with the GL selection buffer: draw(1, user) draws the scene with GL names. Returns the
// innermost name of the nearest hit, ~0 for none (also when the selection buffer overflowed or a
// pick is already running). point_out, when given and something was hit, receives the world
// point under the pixel. Matrices are column-major float[16].
using pick_draw_callback = void (*)(int selecting, void* user);
uint32_t PickNameAtPixel(int x, int y, const float* projection, const float* modelview,
                         pick_draw_callback draw, void* user, float* point_out);

// The nearest hit of a selection buffer: hits records of {name count, min depth, max depth,
// names...} in words [0, size). ~0 when there is none or a record runs past the buffer.
uint32_t NearestSelectionHit(const uint32_t* buffer, uint32_t size, int hits, uint32_t* depth_out);

// Bit 1 Shift, bit 2 Control, bit 4 Alt, each while held down.
int GetModifierKeys();

// The GL objects alive in the current context, for a test that compares what the game holds at
// two moments: textures, display lists and buffer objects among the names up to well past the
// highest one handed out so far. All zero without a current context. Slow: one query a name.
struct gl_object_counts {
  uint32_t textures = 0, lists = 0, buffers = 0;
};
gl_object_counts CountLiveGLObjects();
