// A real OpenGL context for the drawing tests: one hidden window per test program on SDL's
// offscreen driver (Mesa's software renderer, no display), with the extension loader started.
// GL tests derive from VqGLTest, which opens the context once and resets the state each test
// touches the most: viewport, matrices, colour, clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_fixture.h"

constexpr int TEST_GL_WIDTH = 320;
constexpr int TEST_GL_HEIGHT = 240;

// Opens the window on first use; true while a context is current. *error says why not.
bool EnsureTestGLContext(std::string* error);

// Reads an area of the back buffer as RGBA bytes, bottom row first.
std::vector<uint8_t> ReadPixelsRGBA(int x, int y, int width, int height);

class VqGLTest : public VqTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};
