#include "support/gl_context.h"

#include <GL/glew.h>

#include <cstdlib>

#include "base/gl/gl_utils.h"
#include "platform/gl_window.h"

bool EnsureTestGLContext(std::string* error) {
  static platform::gl_window* window = nullptr;
  static std::string failure;
  if (window) return platform::MakeGLWindowCurrent(window);
  if (!failure.empty()) {
    if (error) *error = failure;
    return false;
  }
  // The tests run with these set; a test started by hand gets the same headless context.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  platform::gl_window_options options;
  options.title = "velquist test";
  options.width = TEST_GL_WIDTH;
  options.height = TEST_GL_HEIGHT;
  options.visible = false;
  options.resizable = false;
  window = platform::CreateGLWindow(options, &failure);
  if (window && !InitGLExtensions(&failure)) {
    platform::DestroyGLWindow(window);
    window = nullptr;
  }
  if (!window) {
    if (failure.empty()) failure = "no GL context";
    if (error) *error = failure;
    return false;
  }
  return true;
}

std::vector<uint8_t> ReadPixelsRGBA(int x, int y, int width, int height) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

void VqGLTest::SetUp() {
  VqTest::SetUp();
  std::string error;
  ASSERT_TRUE(EnsureTestGLContext(&error)) << error;
  glViewport(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
  glReadBuffer(GL_BACK);
  glDrawBuffer(GL_BACK);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  while (glGetError() != GL_NO_ERROR) {
  }
}

void VqGLTest::TearDown() {
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "a GL error was left behind";
  VqTest::TearDown();
}
