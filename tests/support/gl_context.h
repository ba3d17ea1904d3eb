// A real OpenGL context for the drawing tests: one hidden window per test program on SDL's
// offscreen driver (Mesa's software renderer, no display), with the extension loader started.
// GL tests derive from VqGLTest, which opens the context once and resets the state each test
// touches the most: viewport, matrices, colour, clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/math3d.h"
#include "support/test_fixture.h"

constexpr int TEST_GL_WIDTH = 320;
constexpr int TEST_GL_HEIGHT = 240;

// Opens the window on first use; true while a context is current. *error says why not.
bool EnsureTestGLContext(std::string* error);

// Reads an area of the back buffer as RGBA bytes, bottom row first.
std::vector<uint8_t> ReadPixelsRGBA(int x, int y, int width, int height);

// Puts the global orbit camera at rest looking at target from yaw 0 (pitch in radians, distance in
// metres) over a width x height viewport, and loads its projection; its modelview too when asked.
void PlaceTestCamera(const vector_3& target, float pitch, float distance, int width = TEST_GL_WIDTH,
                     int height = TEST_GL_HEIGHT, bool load_modelview = true);

class VqGLTest : public VqTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// An offscreen picture (colour, depth and stencil) that may be larger than the test window;
// drawing goes to it while it lives, and the window's framebuffer and viewport come back after.
class OffscreenPicture {
 public:
  OffscreenPicture(int width, int height);
  ~OffscreenPicture();
  OffscreenPicture(const OffscreenPicture&) = delete;
  OffscreenPicture& operator=(const OffscreenPicture&) = delete;
  bool ok() const { return ok_; }
  // RGBA rows, bottom row first.
  std::vector<uint8_t> Read() const;

 private:
  int w_, h_;
  unsigned fbo_ = 0, rb_[2] = {0, 0};
  bool ok_ = false;
};
