/*
 * Opens one hidden OpenGL window on demand and keeps it for the life of the process, so tests in
 * one program share a context and the state the previous test left in it. Set-up therefore makes
 * the context current and puts matrices, switches, colour and buffers back to known values, and
 * tear-down checks for errors and restores material and lighting. An offscreen picture diverts
 * drawing to its own framebuffer between construction and destruction.
 */
#include "support/gl_context.h"

#include <GL/glew.h>

#include <cstdlib>

#include "base/camera.h"
#include "base/gl/gl_utils.h"
#include "platform/gl_window.h"

// Both outcomes are remembered in statics: a window is made current again on later calls, and a
// failure is returned with its first reason without another attempt. error may be null.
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
    // The text must not stay empty, since the check at the top takes an empty one to mean that
    // nothing has failed yet.
    if (failure.empty()) failure = "no GL context";
    if (error) *error = failure;
    return false;
  }
  return true;
}

std::vector<uint8_t> ReadPixelsRGBA(int x, int y, int width, int height) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  // With an alignment of 8 left set, a row of 3 pixels (12 bytes) would be padded to 16 and
  // overrun the buffer.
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
  // Each call clears one recorded error, so an earlier test's errors are drained here and not
  // blamed on this one.
  while (glGetError() != GL_NO_ERROR) {
  }
}

void VqGLTest::TearDown() {
  // Checked before the resets below, so what it reports comes from the test.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "a GL error was left behind";
  // The game's drawing leaves the lighting of the last thing it drew (a character's material,
  // lighting on, its last normal); every frame of the game sets its own, and so must the next
  // test of the runner find the context's defaults, whether or not it sets up as this fixture does.
  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1}, diffuse[4] = {0.8f, 0.8f, 0.8f, 1}, none[4] = {0, 0, 0, 1};
  glDisable(GL_LIGHTING);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, none);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0);
  glNormal3f(0, 0, 1);
  glColor4f(1, 1, 1, 1);
  VqTest::TearDown();
}

OffscreenPicture::OffscreenPicture(int width, int height) : w_(width), h_(height) {
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glGenRenderbuffers(2, rb_);
  glBindRenderbuffer(GL_RENDERBUFFER, rb_[0]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_[0]);
  glBindRenderbuffer(GL_RENDERBUFFER, rb_[1]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb_[1]);
  ok_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glViewport(0, 0, width, height);
}

OffscreenPicture::~OffscreenPicture() {
  // Binds the window's framebuffer, not the one bound before, so the lifetimes of two pictures
  // must not overlap.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(2, rb_);
  glDeleteFramebuffers(1, &fbo_);
  glViewport(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
}

std::vector<uint8_t> OffscreenPicture::Read() const {
  std::vector<uint8_t> rgba(size_t(w_) * size_t(h_) * 4);
  glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba;
}

void PlaceTestCamera(const vector_3& target, float pitch, float distance, int width, int height, bool load_modelview) {
  Camera.SetViewport(width, height);
  Camera.Target = target;
  Camera.Velocity = vector_3(0, 0, 0);
  Camera.YawRate = Camera.PitchRate = Camera.ZoomRate = 0;
  Camera.Yaw = 0;
  Camera.Pitch = pitch;
  Camera.Distance = distance;
  const float dt = 0;
  Camera.Update(nullptr, nullptr, &dt);
  glMatrixMode(GL_PROJECTION);
  Camera.LoadProjection();
  // Selected even without load_modelview, so the caller's next matrix calls leave the projection
  // alone.
  glMatrixMode(GL_MODELVIEW);
  if (load_modelview) Camera.LoadModelView(&dt);
}
