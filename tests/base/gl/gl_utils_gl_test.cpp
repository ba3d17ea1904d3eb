#include <GL/glew.h>

#include "base/gl/gl_utils.h"
#include "support/gl_context.h"

class GLUtils : public VqGLTest {};

TEST_F(GLUtils, ContextClearsToTheRequestedColour) {
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  auto px = ReadPixelsRGBA(10, 10, 1, 1);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[3], 255);
  GLint depth = 0, stencil = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depth);
  glGetIntegerv(GL_STENCIL_BITS, &stencil);
  EXPECT_EQ(depth, 24);
  EXPECT_EQ(stencil, 8);
}
