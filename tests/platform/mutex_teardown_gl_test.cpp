// The GL driver tears its mutexes down through the program's own function: Mesa's software
// renderer makes a fence for each scene it hands to its rasteriser threads and frees it when the
// scene is used again, and each of those frees waits for a rasteriser still letting go of it
// (platform/mutex_teardown.h).
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <string>

#include "platform/gl_window.h"
#include "platform/mutex_teardown.h"

namespace {

TEST(GLDriverTeardown, TheRenderersFencesGoThroughTheProgramsTeardown) {
  platform::gl_window_options options;
  options.visible = false;
  std::string error;
  platform::gl_window* window = platform::CreateGLWindow(options, &error);
  ASSERT_NE(window, nullptr) << error;
  ASSERT_TRUE(platform::MakeGLWindowCurrent(window));
  const auto clear = reinterpret_cast<void (*)(GLbitfield)>(platform::GetGLProcAddress("glClear"));
  const auto finish = reinterpret_cast<void (*)()>(platform::GetGLProcAddress("glFinish"));
  const auto begin = reinterpret_cast<void (*)(GLenum)>(platform::GetGLProcAddress("glBegin"));
  const auto vertex = reinterpret_cast<void (*)(GLfloat, GLfloat)>(platform::GetGLProcAddress("glVertex2f"));
  const auto end = reinterpret_cast<void (*)()>(platform::GetGLProcAddress("glEnd"));
  ASSERT_TRUE(clear && finish && begin && vertex && end);
  finish();

  // Each frame's scene goes to the rasteriser; the next frame takes a finished one again, whose
  // fence goes first.
  constexpr unsigned SCENES = 20;
  const unsigned before = platform::MutexTeardowns();
  for (unsigned i = 0; i < SCENES; ++i) {
    clear(GL_COLOR_BUFFER_BIT);
    begin(GL_TRIANGLES);
    vertex(-1, -1), vertex(1, -1), vertex(0, 1);
    end();
    finish();
  }
  finish();
  const unsigned torn_down = platform::MutexTeardowns() - before;
  platform::DestroyGLWindow(window);
  RecordProperty("teardowns", int(torn_down));
  EXPECT_GE(torn_down, SCENES / 2) << "the driver's fences do not go through the program's teardown";
}

}  // namespace
